// Include expansion of embedded shader sources (no GL needed).
#include "render/GlShaderUtil.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace tsln::render::glutil {
namespace {

// Has to match the fixture piece byte for byte, its final line break included.
const QByteArray kPiece = "float pieceValue() { return 0.25; }\n";

// Builds the expected text of one spliced include. A break is added after the body even when the
// body ends in one, so kPiece is followed by a blank line before the END marker. The name is the
// one written in the include line, without the ":/shaders/" prefix.
QByteArray block(const QByteArray& name, const QByteArray& body)
{
    return "// === BEGIN include: " + name + " ===\n" + body + "\n// === END include: " + name + " ===\n";
}

TEST(GlShaderUtilTest, BuiltInShadersAreEmbeddedInProgramsThatLinkTheLibrary)
{
    const QByteArray text = loadResourceText(QStringLiteral(":/shaders/bake_fullscreen.vert"));
    EXPECT_TRUE(text.startsWith("#version 450 core")) << text.constData();
}

TEST(GlShaderUtilTest, SourceWithoutIncludesComesBackUnchanged)
{
    test::LogCapture log;
    const QString path = QStringLiteral(":/shaders/fixtures/plain.comp");
    const QByteArray raw = loadResourceText(path);
    // Without this, two failed loads would compare equal as empty bytes and the test would pass.
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_EQ(loadResourceTextWithIncludes(path), raw);
    EXPECT_TRUE(log.warnings().isEmpty());
}

// Each fixture against its exact expansion: splicing, markers, the line break left after the
// include line, nesting, and a file included twice in sequence (which is no cycle).
TEST(GlShaderUtilTest, IncludesAreSplicedBetweenMarkersInSourceOrder)
{
    struct Case {
        const char* path;
        QByteArray expected;
    };
    const QByteArray piece = "fixtures/piece.glsl";
    // Each block ends in its own break and the include line's break follows it, hence the extra
    // "\n" after each block. In the nested case the piece appears inside the middle file and again
    // after it, which must not count as a cycle because the first use has ended by then.
    const Case cases[] = {
        {":/shaders/fixtures/twice.glsl", "first\n" + block(piece, kPiece) + "\n" + block(piece, kPiece) + "\nlast\n"},
        {":/shaders/fixtures/nested.glsl",
         "outer\n" + block("fixtures/mid.glsl", "mid-start\n" + block(piece, kPiece) + "\nmid-end\n") + "\n" +
             block(piece, kPiece) + "\n"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(loadResourceTextWithIncludes(QString::fromUtf8(c.path)), c.expected) << c.path;
        EXPECT_TRUE(log.warnings().isEmpty()) << c.path << ": " << qPrintable(log.warnings().join('\n'));
    }
}

// The file is on its own chain when its include line is reached, so that line becomes a comment
// and expansion carries on with the text after it. The comment holds the name as included, the
// warning the full resource path.
TEST(GlShaderUtilTest, SelfIncludeIsACycleReportedOnceAndTheOuterTextSurvives)
{
    test::LogCapture log;
    EXPECT_EQ(loadResourceTextWithIncludes(QStringLiteral(":/shaders/fixtures/self.glsl")),
              QByteArray("before\n/* missing include: fixtures/self.glsl */\nafter\n"));
    EXPECT_EQ(log.warnings(), QStringList{QStringLiteral("Shader include cycle at: :/shaders/fixtures/self.glsl")});
}

TEST(GlShaderUtilTest, MissingIncludeWarnsEachTimeAndLeavesAComment)
{
    test::LogCapture log;
    const QByteArray comment = "/* missing include: fixtures/does_not_exist.glsl */";
    EXPECT_EQ(loadResourceTextWithIncludes(QStringLiteral(":/shaders/fixtures/missing.glsl")),
              "top\n" + comment + "\nmiddle\n" + comment + "\nbottom\n");
    EXPECT_EQ(log.warningCount(
                  QStringLiteral("Failed to open shader resource: :/shaders/fixtures/does_not_exist.glsl")),
              2);
    // The second include of the same absent file must fail as missing again. Had the first failure
    // left its path in the guard, it would be reported as a cycle.
    EXPECT_EQ(log.warningCount(QStringLiteral("cycle")), 0);
}

// A line that only resembles an include is passed through to the compiler untouched, and without a
// warning.
TEST(GlShaderUtilTest, IncludeLinesWithTrailingTextOrAngleBracketsStayVerbatim)
{
    test::LogCapture log;
    const QString path = QStringLiteral(":/shaders/fixtures/verbatim.glsl");
    const QByteArray expanded = loadResourceTextWithIncludes(path);
    EXPECT_EQ(expanded, loadResourceText(path));
    EXPECT_FALSE(expanded.contains("BEGIN include"));
    EXPECT_TRUE(log.warnings().isEmpty());
}

// The guard is the set of files being expanded at the moment, not of all files seen. A path that
// stayed in it after a return, whether normal, cyclic or failed, would turn a later include of
// that file into a false cycle.
TEST(GlShaderUtilTest, GuardHoldsOnlyTheCurrentChainAfterEveryLoad)
{
    test::LogCapture log;
    const char* paths[] = {":/shaders/fixtures/nested.glsl", ":/shaders/fixtures/self.glsl",
                           ":/shaders/fixtures/missing.glsl", ":/shaders/fixtures/no_such_file.glsl"};
    for (const char* path : paths) {
        QSet<QString> guard;
        expandIncludes(QString::fromUtf8(path), guard);
        EXPECT_TRUE(guard.isEmpty()) << path;
    }
    // A caller's chain is respected: a file already on it is a cycle.
    QSet<QString> chain{QStringLiteral(":/shaders/fixtures/piece.glsl")};
    // Drops the warnings the self-including and missing fixtures raised in the loop.
    log.clear();
    EXPECT_EQ(expandIncludes(QStringLiteral(":/shaders/fixtures/twice.glsl"), chain),
              QByteArray("first\n/* missing include: fixtures/piece.glsl */\n"
                         "/* missing include: fixtures/piece.glsl */\nlast\n"));
    EXPECT_EQ(log.warningCount(QStringLiteral("Shader include cycle at: :/shaders/fixtures/piece.glsl")), 2);
    // The caller's entry is still there: running into a cycle must not remove a path that an outer
    // level put on the chain.
    EXPECT_EQ(chain.size(), 1);
}

TEST(GlShaderUtilTest, UnreadableResourceGivesEmptyBytesAndAWarning)
{
    test::LogCapture log;
    const QString path = QStringLiteral(":/shaders/fixtures/no_such_file.glsl");
    EXPECT_TRUE(loadResourceText(path).isEmpty());
    EXPECT_TRUE(loadResourceTextWithIncludes(path).isEmpty());
    // Two calls, two warnings: the loader that expands includes reports an unreadable top file
    // once, not once per layer.
    EXPECT_EQ(log.warningCount(QStringLiteral("Failed to open shader resource: ") + path), 2);
}

} // namespace
} // namespace tsln::render::glutil
