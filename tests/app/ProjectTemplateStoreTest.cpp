/*
 * Checks how user templates travel between the settings and memory. Some tests put raw JSON under
 * the settings key and read it through loadUserProjectTemplates; others save templates and inspect
 * the text written before loading it again. Saving writes the list nearly as given, while loading
 * cleans it up, so a round trip can return fewer templates or kinds than were saved. Each test
 * works inside its own SettingsSandbox.
 */
#include "app/ProjectTemplateStore.h"

#include "AppTestSupport.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tsln;
using K = ChannelKind;

namespace {

// Raw access to this key lets the tests store text that saving would not produce and see exactly
// what saving wrote.
const QString kKey = QStringLiteral("project/userTemplates");

// Has no built-in flag, because expectTemplates requires it to be false on every loaded template.
struct Expected
{
    std::string name;
    std::vector<ChannelKind> kinds;
};

// The size check comes first so that the loop cannot index past the end of expected. A failed
// ASSERT leaves only this function, and the calling test goes on.
void expectTemplates(const std::vector<ProjectTemplate>& actual, const std::vector<Expected>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].kinds, expected[i].kinds);
        EXPECT_FALSE(actual[i].builtIn);
    }
}

} // namespace

TEST(ProjectTemplateStoreTest, StoredTextReadsAsTemplates)
{
    struct Case
    {
        const char* what;
        const char* stored;
        std::vector<Expected> expected;
    };
    // Unknown spellings and non-strings turn into BaseColor before repeats are dropped. So
    // "roughness", "Metallic", "Ambient Occlusion", "Base Color", 7, "BaseColor" becomes
    // BaseColor, Metallic, and then four more BaseColor that vanish. A missing, empty or non-array
    // channel list gives BaseColor alone. The name " " is kept, as loading does not trim.
    const Case cases[] = {
        {"empty text", "", {}},
        {"empty array", "[]", {}},
        {"text that is not JSON", "[{\"name\": \"A\", ", {}},
        {"a top-level object", R"({"name":"A","channels":["Roughness"]})", {}},
        {"missing and empty channel lists", R"([{"name":"A"},{"name":"B","channels":[]},{"name":"C","channels":"AO"}])",
         {{"A", {K::BaseColor}}, {"B", {K::BaseColor}}, {"C", {K::BaseColor}}}},
        {"duplicates keep their first position", R"([{"name":"A","channels":["Roughness","Roughness","AO","Roughness"]}])",
         {{"A", {K::Roughness, K::AmbientOcclusion}}}},
        {"other spellings are the base colour",
         R"([{"name":"A","channels":["roughness","Metallic","Ambient Occlusion","Base Color",7,"BaseColor"]}])",
         {{"A", {K::BaseColor, K::Metallic}}}},
        {"every store name", R"([{"name":"All","channels":["AO","Opacity","Emissive","Height","Normal","Metallic","Roughness","BaseColor"]}])",
         {{"All",
           {K::AmbientOcclusion, K::Opacity, K::Emissive, K::Height, K::Normal, K::Metallic, K::Roughness,
            K::BaseColor}}}},
        {"nameless, non-string names and non-objects are dropped",
         R"([{"name":"","channels":["Height"]},{"channels":["Height"]},{"name":5,"channels":["Height"]},3,"x",null,
             {"name":" ","channels":["Height"]}])",
         {{" ", {K::Height}}}},
        {"any key order and white space", "[ {\n \"channels\" : [ \"Normal\" ] ,\t\"name\" : \"Spaced \" } ]",
         {{"Spaced ", {K::Normal}}}},
        {"non-ASCII names", "[{\"name\":\"Ünïcødé 名前 ✓\",\"channels\":[\"Emissive\"]}]",
         {{"Ünïcødé 名前 ✓", {K::Emissive}}}},
        {"same names twice", R"([{"name":"Twin","channels":["Height"]},{"name":"Twin","channels":["Opacity"]}])",
         {{"Twin", {K::Height}}, {"Twin", {K::Opacity}}}},
    };
    test::SettingsSandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SettingsSandbox::setValue(kKey, QString::fromUtf8(c.stored));
        expectTemplates(loadUserProjectTemplates(), c.expected);

        const std::vector<ProjectTemplate> all = allProjectTemplates();
        const std::vector<ProjectTemplate> builtins = builtinProjectTemplates();
        // Has to hold before std::equal runs, which reads as many elements from all as there are
        // built-in templates. Those come first in the list, with the user templates behind them.
        ASSERT_EQ(all.size(), builtins.size() + c.expected.size());
        EXPECT_TRUE(std::equal(builtins.begin(), builtins.end(), all.begin()));
    }
}

TEST(ProjectTemplateStoreTest, NoStoredKeyListsTheBuiltInTemplatesOnly)
{
    test::SettingsSandbox sandbox;
    // Here the key does not exist at all, unlike the empty text and empty array tried above.
    EXPECT_TRUE(loadUserProjectTemplates().empty());
    EXPECT_EQ(allProjectTemplates(), builtinProjectTemplates());
}

TEST(ProjectTemplateStoreTest, SavingWritesCompactJsonAndReadingNormalisesIt)
{
    test::SettingsSandbox sandbox;
    // Every entry but the last is irregular: repeated and out-of-range kinds with the built-in
    // flag set, an empty name, and no channels.
    const std::vector<ProjectTemplate> saved = {
        {"Mix", {K::Height, K::BaseColor, K::Height, static_cast<ChannelKind>(42)}, true},
        {"", {K::Metallic}, false},
        {"Bare", {}, false},
        {"Ünï 名", {K::AmbientOcclusion, K::Opacity}, false},
    };
    saveUserProjectTemplates(saved);

    // Kinds as given (duplicates and all), out-of-range kinds as the base colour, keys sorted, no
    // built-in flag, no white space.
    EXPECT_EQ(test::SettingsSandbox::value(kKey).toString(),
              QString::fromUtf8(R"([{"channels":["Height","BaseColor","Height","BaseColor"],"name":"Mix"},)"
                                R"({"channels":["Metallic"],"name":""},{"channels":[],"name":"Bare"},)"
                                R"({"channels":["AO","Opacity"],"name":"Ünï 名"}])"));

    // "Mix" was written as Height, BaseColor, Height, BaseColor and loses its repeats; the
    // nameless entry is dropped, and "Bare" gains BaseColor. "Mix" also comes back as a user
    // template, although it was saved with the flag set.
    expectTemplates(loadUserProjectTemplates(), {{"Mix", {K::Height, K::BaseColor}},
                                                 {"Bare", {K::BaseColor}},
                                                 {"Ünï 名", {K::AmbientOcclusion, K::Opacity}}});

    // Saving no templates overwrites the old list with an empty array and does not remove the key.
    saveUserProjectTemplates({});
    EXPECT_EQ(test::SettingsSandbox::value(kKey).toString(), QStringLiteral("[]"));
    EXPECT_TRUE(loadUserProjectTemplates().empty());
}

TEST(ProjectTemplateStoreTest, AFailedSettingsWriteIsWarnedAbout)
{
    test::SettingsSandbox sandbox;
    // A folder below a regular file cannot be created, by root either.
    const QString blocker = sandbox.folder() + QStringLiteral("/blocker");
    QFile file(blocker);
    // Opening for writing creates the regular file that stands in the way of the folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    test::LogCapture log;
    // A save that works comes first and must not warn. The count is cumulative, so the 1 expected
    // at the end belongs to the second save alone.
    saveUserProjectTemplates({{"Kept", {K::Height}, false}});
    EXPECT_EQ(log.warningCount(QStringLiteral("ProjectTemplateStore:")), 0);

    // Moves the settings to a path below the regular file, where they cannot be written.
    test::SettingsSandbox::pointAt(blocker + QStringLiteral("/settings"));
    saveUserProjectTemplates({{"Lost", {K::Height}, false}});
    EXPECT_EQ(log.warningCount(QStringLiteral("ProjectTemplateStore:")), 1);
}
