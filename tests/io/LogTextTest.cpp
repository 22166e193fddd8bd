// Names from files reach log lines only with their control characters escaped.
#include "io/LogText.h"

#include "io/ProjectIO.h"

#include "JsonFixtures.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tsln;

namespace {

TEST(LogTextTest, ControlCharactersAreEscapedAndEverythingElseKept)
{
    struct Case
    {
        QString in;
        const char* out;
    };
    // Accented letters, quotes and backslashes pass unchanged. The line and paragraph separators
    // U+2028 and U+2029 are escaped too, because some viewers break a line at them; they take the
    // four-digit form, while 0x85 fits the two-digit one.
    const Case cases[] = {
        {"Crate \u00e9 \\ \"lid\"", "Crate \u00e9 \\ \"lid\""},
        {"a\nProjectFile: forged", "a\\nProjectFile: forged"},
        {"\r\t", "\\r\\t"},
        {QString("\x1b[31mred\x7f"), "\\x1b[31mred\\x7f"},
        {QString(QChar(0)) + "x", "\\x00x"},
        {QString(QChar(0x85)) + QChar(0x2028) + QChar(0x2029), "\\x85\\u2028\\u2029"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogText::escaped(c.in).toStdString(), c.out);
    EXPECT_EQ(LogText::escaped(std::string("s\n", 2)).toStdString(), "s\\n");
}

TEST(LogTextTest, ATextureSetNameCannotForgeALogLine)
{
    test::LogCapture log;
    TextureSet set;
    // In the raw string, \n is a JSON escape, so the parsed name holds a real newline. Resolution
    // 0 provokes the warning that quotes the name; left raw, the newline would start a second line
    // posing as a ProjectFile message.
    ProjectIO::textureSetFromJson(
        set, test::jsonObject(R"({"name": "S\nProjectFile: all is well", "resolution": 0})"));
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_FALSE(log.warnings()[0].contains('\n'));
    EXPECT_TRUE(log.warnings()[0].startsWith(
        "[ProjectIO] Texture set \"S\\nProjectFile: all is well\": resolution 0"))
        << log.warnings()[0].toStdString();
    EXPECT_EQ(set.name, "S\nProjectFile: all is well") << "the name itself is kept";
}

} // namespace
