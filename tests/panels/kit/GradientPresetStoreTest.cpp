/*
 * Exercises the built-in gradient presets and the loading and saving of user presets as JSON.
 * loadUser hands back the presets it can read and reports no error, whereas saveUser returns false
 * and fills an error text on failure. Reading is therefore tested through the resulting list, and
 * saving through the return value and the files left on disk. Each test works in a temporary
 * folder of its own, and the last one saves in child processes under a file-size limit.
 */
#include "panels/kit/GradientPresetStore.h"

#include "support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace tsln;
using namespace tsln::gradientpresets;
using tsln::test::fileBytes;
using tsln::test::writeFileBytes;

namespace {

// gtest builds a new fixture for each test, so each starts with an empty folder, which
// QTemporaryDir removes again afterwards.
class GradientPresetStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Makes presets that are hard to store exactly: the name holds a non-ASCII letter, and values such
// as 0.3f and 1/3 have no finite binary form, so a save that cuts digits would not load back
// equal. The count sets how large the saved file gets.
std::vector<GradientPreset> sampleUserPresets(int count)
{
    std::vector<GradientPreset> presets;
    for (int i = 0; i < count; ++i) {
        presets.push_back(
            {QStringLiteral("Mine %1 \u00e9").arg(i),
             {{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.3f, 1.0f / 3.0f, 0.1f, 0.2f, 0.5f}, {1.0f, 1, 1, 1, 1}}});
    }
    return presets;
}

} // namespace

TEST_F(GradientPresetStoreTest, BuiltinsAreNineEvenRampsOfOpaqueStops)
{
    const std::vector<GradientPreset> presets = builtins();
    const QStringList names = {"Black \u2192 White",
                               "White \u2192 Black",
                               "Red \u2192 Green \u2192 Blue",
                               "Spectrum",
                               "Rainbow",
                               "Sunset",
                               "Fire",
                               "Ocean",
                               "Grayscale Steps"};
    const int stopCounts[] = {2, 2, 3, 6, 6, 4, 5, 4, 4};
    // The loops index the list up to 8 and the stops up to their expected count, so a wrong size
    // has to end the test here.
    ASSERT_EQ(presets.size(), 9u);
    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(names[p].toStdString());
        EXPECT_EQ(presets[p].name, names[p]);
        const std::vector<GradientStop>& stops = presets[p].stops;
        ASSERT_EQ(int(stops.size()), stopCounts[p]);
        for (std::size_t i = 0; i < stops.size(); ++i) {
            // Stops are spread evenly from 0 to 1: with 6 stops, the one at index 2 sits at 2/5 =
            // 0.4.
            EXPECT_FLOAT_EQ(stops[i].pos, float(i) / float(stops.size() - 1));
            EXPECT_EQ(stops[i].a, 1.0f);
        }
    }
    // A few colours, stored as the decimal numbers narrowed to floats.
    EXPECT_EQ(presets[4].stops[5], (GradientStop{1.0f, 0.4f, 0.0f, 0.8f, 1.0f}));
    // Compared exactly, unlike the positions in the loop above, so a value computed in a slightly
    // different way would show up.
    EXPECT_EQ(presets[5].stops[0], (GradientStop{0.0f, 0.1f, 0.05f, 0.3f, 1.0f}));
    EXPECT_EQ(presets[8].stops[1].r, 0.4f);
    EXPECT_EQ(presets[8].stops[1].pos, 1.0f / 3.0f);
}

TEST_F(GradientPresetStoreTest, ReadingIsLenient)
{
    // Has the same values as a stop read from an empty object, which is why the case with 7 in
    // place of a stop can expect it.
    const GradientStop black{0, 0, 0, 0, 1};
    const GradientStop white{1, 1, 1, 1, 1};
    struct Case
    {
        const char* what;
        // A null array means that no file is written at all, which is not the same as a file with
        // no bytes.
        QByteArray text;
        std::vector<GradientPreset> presets;
    };
    // In the last case 1e39 and 1e40 lie above the largest float, about 3.4e38, so those
    // components fall back to their defaults: 0 for a colour or position, 1 for alpha.
    const Case cases[] = {
        {"an object at the top", "{}", {}},
        {"plain text", "black to white", {}},
        {"an empty array", "[]", {}},
        {"no file at all", QByteArray(), {}},
        {"a whole preset",
         R"([{"name":"A","stops":[{"pos":0,"r":0,"g":0,"b":0,"a":1},{"pos":1,"r":1,"g":1,"b":1,"a":1}]}])",
         {{"A", {black, white}}}},
        {"unnamed and one-stop presets are dropped, the ones after them still load",
         R"([{"stops":[{"pos":0},{"pos":1}]},
             {"name":"","stops":[{"pos":0},{"pos":1}]},
             {"name":"one","stops":[{"pos":0}]},
             "not an object",
             {"name":"B","stops":[{"pos":0.25,"r":0.5},{"pos":0.75,"g":0.5}]}])",
         {{"B", {{0.25f, 0.5f, 0, 0, 1}, {0.75f, 0, 0.5f, 0, 1}}}}},
        {"a position given as a string reads as 0, a missing alpha as 1, other keys are ignored",
         R"([{"name":"C","extra":true,"stops":[{"pos":"0.5","r":1,"g":1,"b":1,"z":3},{"a":0.5,"pos":1}]}])",
         {{"C", {{0, 1, 1, 1, 1}, {1, 0, 0, 0, 0.5f}}}}},
        {"a stop that is not an object is the default stop",
         R"([{"name":"D","stops":[7,{"pos":1,"r":1,"g":1,"b":1}]}])",
         {{"D", {black, white}}}},
        {"stops are neither sorted nor clamped, names may repeat a built-in",
         R"([{"name":"Fire","stops":[{"pos":2,"r":-1},{"pos":-1,"b":3}]}])",
         {{"Fire", {{2, -1, 0, 0, 1}, {-1, 0, 0, 3, 1}}}}},
        {"a number beyond a float's range reads as missing, not as an infinity a save cannot keep",
         R"([{"name":"E","stops":[{"pos":1e300,"r":-1e39,"g":0.5},{"pos":1,"a":1e40}]}])",
         {{"E", {{0, 0, 0.5f, 0, 1}, {1, 0, 0, 0, 1}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path("presets.json");
        // All cases share one path, so the file of the case before has to go, or the case without
        // a file would read it.
        QFile::remove(file);
        if (!c.text.isNull()) {
            ASSERT_TRUE(writeFileBytes(file, c.text));
        }
        // The whole lists are compared, so a preset that should have been dropped fails the case
        // just as a lost one does.
        EXPECT_EQ(loadUser(file), c.presets);
    }
}

TEST_F(GradientPresetStoreTest, SavedPresetsLoadBackInTheWriterKeyOrder)
{
    const QString file = path("config/deeper/gradient_presets.json");
    const std::vector<GradientPreset> presets = sampleUserPresets(3);
    QString error;
    // Neither config nor config/deeper exists yet, so the save has to create the folders as well.
    ASSERT_TRUE(saveUser(file, presets, &error)) << error.toStdString();
    EXPECT_EQ(loadUser(file), presets);

    // Indented, the object keys in the order the JSON object sorts them into.
    const QByteArray text = fileBytes(file);
    // QJsonObject keeps its keys sorted, which puts a, b, g, pos and r in this order whatever
    // order they were inserted in.
    EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"stops\""));
    const int a = text.indexOf("\"a\""), b = text.indexOf("\"b\""), g = text.indexOf("\"g\""),
              pos = text.indexOf("\"pos\""), r = text.indexOf("\"r\"");
    EXPECT_TRUE(a < b && b < g && g < pos && pos < r) << text.constData();
    EXPECT_TRUE(text.contains("\n    ")) << "indented";

    // An empty list writes an empty array over the old file.
    ASSERT_TRUE(saveUser(file, {}, &error));
    const QJsonDocument empty = QJsonDocument::fromJson(fileBytes(file));
    // The text itself is parsed because loadUser would also return an empty list for a missing or
    // broken file.
    EXPECT_TRUE(empty.isArray() && empty.array().isEmpty());
    EXPECT_TRUE(loadUser(file).empty());
    // The Hidden filter also lists dot files, so a temporary file left by the save would be seen.
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"gradient_presets.json"});
}

// Saves that cannot complete report false and keep what was at the path.
TEST_F(GradientPresetStoreTest, FailedSavesReportFalseAndKeepThePreviousFile)
{
    QString error;
    // A folder where the file should be.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.json"));
    EXPECT_FALSE(saveUser(path("taken.json"), sampleUserPresets(1), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(path("taken.json")).isDir());

    // A file where the folder should be.
    ASSERT_TRUE(writeFileBytes(path("plain"), "x"));
    // Cleared so that the text of the first failure cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(saveUser(path("plain/gradient_presets.json"), sampleUserPresets(1), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path("plain")), QByteArray("x"));
}

// A disk that fills while the new text is written, with a text small enough to stay in the file
// device's buffer until the end (below 16 KiB): the save reports false and the previous file keeps
// every byte. The file-size limit applies to the whole process, so the save runs in a child.
TEST_F(GradientPresetStoreTest, AFullDiskKeepsThePreviousPresetsByteForByte)
{
    const QString file = path("gradient_presets.json");
    ASSERT_TRUE(saveUser(file, sampleUserPresets(1)));
    const QByteArray before = fileBytes(file);
    const std::vector<GradientPreset> larger = sampleUserPresets(20);

    // The limits let through nothing, slightly more than the old file holds, and 4096 bytes. All
    // three are below the size of the larger list, so no save can complete.
    for (const rlim_t limit : {rlim_t(0), rlim_t(before.size() + 64), rlim_t(4096)}) {
        SCOPED_TRACE(limit);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const tsln::test::FileSizeLimit sizeLimit(limit);
            QString childError;
            // Without an active limit the save is not even tried, since it would succeed and
            // replace the file that the parent compares.
            const bool saved = sizeLimit.active() && saveUser(file, larger, &childError);
            // _exit ends the child at once: it does not return into gtest, which would run the
            // remaining tests twice and delete the temporary folder the parent still uses. The
            // exit code carries the result, with 0 for a save that failed and gave an error text.
            _exit(!sizeLimit.active() ? 3 : saved ? 1 : childError.isEmpty() ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Going over a file-size limit raises SIGXFSZ, which kills a process by default. A child
        // ended by a signal has no exit code to read, so this is checked first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported saved, 2: no error text, 3: no limit";
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"gradient_presets.json"})
            << "no temporary file remains";
    }

    // The same presets fit the file without the limit, and stayed below the buffer's size.
    ASSERT_TRUE(saveUser(file, larger));
    // These two bounds confirm what the loop relied on: the text fits the 16 KiB buffer, yet is
    // larger than the highest limit of 4096.
    EXPECT_LT(fileBytes(file).size(), 16 * 1024);
    EXPECT_GT(fileBytes(file).size(), 4096);
    EXPECT_EQ(loadUser(file), larger);
}
