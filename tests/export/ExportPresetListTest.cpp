/*
 * Checks how the preset list keeps user presets in the settings store as one JSON text. The
 * fixture points QSettings at a temporary folder, and its helpers write a raw value, read it back,
 * or load it through a fresh list. Tests change a list or plant a stored text, then compare what a
 * second list reads, so nothing passes merely because it is still in memory. The later tests cover
 * values that cannot be parsed, which are copied to a backup key before being replaced, and writes
 * that fail.
 */
#include "export/ExportPresetList.h"

#include "support/LogCapture.h"
#include "support/SettingsPaths.h"
#include "ExportSourceFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using test::src;

// The tests plant and read raw values under these keys, so they have to match the ones the list
// uses.
const QString kKey = QStringLiteral("export/userPresets");
const QString kBackupKey = QStringLiteral("export/userPresets.unreadable");

// Every test gets an empty settings store in a private folder; the user's own settings are never
// read or written.
class ExportPresetListTest : public ::testing::Test
{
protected:
    // A default-constructed QSettings picks its file from the organisation and application names,
    // so both are set before any test opens one.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
        QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
        test::pointSettingsAt(dir.path());
    }
    // Runs before `dir` is destroyed, so the settings no longer point into the folder when it is
    // removed.
    void TearDown() override { test::pointSettingsNowhere(); }
    static QVariant stored(const QString& key = kKey) { return QSettings().value(key); }
    static void store(const QVariant& value, const QString& key = kKey)
    {
        // The local object writes its changes out when it is destroyed at the end of the call, so
        // a list created afterwards finds the value.
        QSettings settings;
        settings.setValue(key, value);
    }
    // The user presets a fresh list reads from the store.
    static std::vector<ExportPreset> reload()
    {
        // Built-ins stand at the front of `presets`, so skipping builtinCount entries leaves the
        // user presets: seven entries with five built-ins give two.
        ExportPresetList list;
        list.loadUserPresets();
        return {list.presets.begin() + list.builtinCount, list.presets.end()};
    }

    QTemporaryDir dir;
};

// Holds values an editor would hardly produce: quotes, a tab, a backslash, multi-byte UTF-8,
// enumeration numbers given by cast, and qualities of -5 and 100000. They must come back as they
// are, so a clamp or range check added to the reader or writer would break the round trip. The
// second output also keeps its empty file name stem.
ExportPreset oddPreset()
{
    ExportPreset p;
    p.name = "Odd \"preset\" \xc3\xa9\xe2\x82\xac";
    p.description = "line\twith\\escapes";
    ExportOutput a;
    a.filenameStem = "$mesh_odd_$resolution";
    a.channels = {src(K::Constant, -1, -1, 0.5f), src(K::Constant, -1, -1, 1.0f),
                  src(K::Constant, -1, -1, 1e-7f), src(K::Constant, -1, -1, -2.0f)};
    a.colorSpace = 1;
    a.flipNormalY = true;
    a.writeAlpha = false;
    a.enabled = false;
    a.format = static_cast<ExportFormat>(6);
    a.bitDepth = static_cast<ExportBitDepth>(3);
    a.jpegQuality = -5;
    ExportOutput b;
    b.channels = {src(static_cast<K>(200), 7, 6, 0.1f), src(K::BakedMapR, -1, 2, 0.0f),
                  src(K::OneMinusChannelR, 1, -1, 0.0f), src(K::FinalNormalB, -1, -1, 3.25f)};
    b.format = ExportFormat::TGA;
    b.jpegQuality = 100000;
    p.outputs = {a, b};
    return p;
}

// Adds the five built-ins and the odd preset as user presets, which makes six entries at indices 5
// to 10. Each add has to report that index, make it the active one and write the store at once, as
// no separate save follows. Built-in names are accepted again, so names need not be unique.
TEST_F(ExportPresetListTest, UserPresetsRoundTripFieldForField)
{
    ExportPresetList list;
    ASSERT_EQ(list.builtinCount, 5);
    EXPECT_EQ(list.activePresetIndex, -1);
    std::vector<ExportPreset> added = ExportPresets::allBuiltins();
    added.push_back(oddPreset());
    for (size_t i = 0; i < added.size(); ++i) {
        bool persisted = false;
        EXPECT_EQ(list.addUserPreset(added[i], &persisted), static_cast<int>(5 + i));
        EXPECT_TRUE(persisted);
        EXPECT_EQ(list.activePresetIndex, static_cast<int>(5 + i));
    }

    const std::vector<ExportPreset> back = reload();
    ASSERT_EQ(back.size(), added.size());
    for (size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(back[i], added[i]) << added[i].name;

    // Only 1 counts as sRGB; any other colour-space value is stored as linear.
    ExportPreset other;
    ExportOutput out;
    // 7 is written as "sRGB": false and so reads back as 0, which is why this preset cannot be
    // part of the field-for-field comparison above.
    out.colorSpace = 7;
    other.outputs = {out};
    list.addUserPreset(other);
    EXPECT_EQ(reload().back().outputs.at(0).colorSpace, 0);
}

TEST_F(ExportPresetListTest, StoredTextIsCompactWithNumbersForEnumerations)
{
    ExportPreset p;
    p.name = "n";
    p.description = "d";
    ExportOutput out;
    out.filenameStem = "s";
    out.channels = {src(K::ChannelR, 0, -1, 0.0f), src(K::BakedMapR, -1, 2, 0.0f),
                    src(K::Constant, -1, -1, 0.5f), src(K::FinalNormalG, -1, -1, 0.0f)};
    out.colorSpace = 1;
    out.format = ExportFormat::TGA;
    out.bitDepth = ExportBitDepth::Bit16;
    p.outputs = {out};
    ExportPresetList list;
    list.addUserPreset(p);
    // QJsonObject keeps its keys sorted, so the order is alphabetical and not that of the fields.
    // The colour space 1 becomes the boolean sRGB, TGA is written as 5 and Bit16 as 2. Renumbering
    // an enumeration would change the meaning of presets already stored, and this text would show
    // it.
    EXPECT_EQ(stored().toString().toStdString(),
              "[{\"description\":\"d\",\"name\":\"n\",\"outputs\":[{\"bitDepth\":2,\"channels\":["
              "{\"bakedMapIndex\":-1,\"channelIndex\":0,\"constant\":0,\"kind\":1},"
              "{\"bakedMapIndex\":2,\"channelIndex\":-1,\"constant\":0,\"kind\":5},"
              "{\"bakedMapIndex\":-1,\"channelIndex\":-1,\"constant\":0.5,\"kind\":0},"
              "{\"bakedMapIndex\":-1,\"channelIndex\":-1,\"constant\":0,\"kind\":8}],"
              "\"enabled\":true,\"filenameStem\":\"s\",\"flipNormalY\":false,\"format\":5,\"jpegQuality\":95,"
              "\"sRGB\":true,\"writeAlpha\":true}]}]");
}

// An output as the reader builds it from missing fields. Alpha defaults to false here although a
// fresh ExportOutput has it on, so expected values must start from this helper and not from
// ExportOutput{}.
ExportOutput readOutput(std::array<ExportSource, 4> channels = {}, bool writeAlpha = false)
{
    ExportOutput out;
    out.channels = channels;
    out.writeAlpha = writeAlpha;
    return out;
}

// Stored texts against the presets they read as, the built-ins aside.
TEST_F(ExportPresetListTest, StoredTextsReadLeniently)
{
    // What a channel slot reads as when its element is missing or is not an object.
    const ExportSource none = src(K::Constant, -1, -1, 0.0f);
    ExportPreset named;
    named.name = "a";
    ExportPreset oneOutput;
    oneOutput.outputs = {readOutput()};
    const auto withOutput = [](ExportOutput out) {
        ExportPreset p;
        p.outputs = {out};
        return p;
    };
    ExportOutput formats = readOutput();
    formats.bitDepth = ExportBitDepth::Bit16; // 258 keeps its low eight bits
    // In the first source kind -1 keeps its low eight bits, 255; 1e300 is beyond float and becomes
    // infinity; the index 1.5 and the index `true` are no integers and read -1. In the second,
    // kind 258 becomes 2, which is ChannelG. The lowest index is written as a subtraction because
    // 2147483648 does not fit an int literal.
    ExportOutput numbers =
        readOutput({src(static_cast<K>(255), -1, -1, std::numeric_limits<float>::infinity()),
                    src(K::ChannelG, -2147483647 - 1, 2147483647, -0.25f), none, none});
    ExportOutput flags = readOutput();
    flags.colorSpace = 1;
    flags.flipNormalY = true;
    flags.writeAlpha = true;
    flags.enabled = false;
    flags.jpegQuality = 12;
    flags.filenameStem = "T_$mesh";

    // `name` labels a failure, and a null `text` stands for a key that is absent from the store.
    struct Case
    {
        const char* name;
        QString text;
        std::vector<ExportPreset> expected;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), {}},
        {"not JSON", QStringLiteral("[{\"name\":"), {}},
        {"an object instead of an array", QStringLiteral("{\"name\":\"a\"}"), {}},
        {"elements that are not objects",
         QStringLiteral("[1,\"x\",null]"),
         {ExportPreset(), ExportPreset(), ExportPreset()}},
        {"two presets of one name",
         QStringLiteral("[{\"name\":\"a\"},{\"name\":\"a\",\"outputs\":7}]"),
         {named, named}},
        {"an output of defaults: alpha off, enabled, quality 95",
         QStringLiteral("[{\"outputs\":[{}]}]"),
         {oneOutput}},
        {"an output element that is not an object", QStringLiteral("[{\"outputs\":[[]]}]"), {oneOutput}},
        {"every flag and field set",
         QStringLiteral(
             "[{\"outputs\":[{\"sRGB\":true,\"flipNormalY\":true,\"writeAlpha\":true,\"enabled\":false,"
             "\"jpegQuality\":12,\"filenameStem\":\"T_$mesh\"}]}]"),
         {withOutput(flags)}},
        {"values of other JSON types take the defaults",
         QStringLiteral(
             "[{\"name\":5,\"description\":[],\"outputs\":[{\"sRGB\":1,\"writeAlpha\":\"true\",\"enabled\":0,"
             "\"filenameStem\":3,\"jpegQuality\":\"12\",\"channels\":{}}]}]"),
         {oneOutput}},
        {"format 2.5 and \"2\" read 0; bit depth 258 reads 2; quality beyond 32 bits reads 95",
         QStringLiteral("[{\"outputs\":[{\"format\":2.5,\"bitDepth\":258,\"jpegQuality\":3000000000},{"
                        "\"format\":\"2\"}]}]"),
         {[&] {
             // The first output keeps just its bit depth: 2.5 is not an integer, and 3000000000
             // exceeds 2147483647, so the quality falls back to 95. The second has a string for
             // its format and ends up all defaults.
             ExportPreset p = withOutput(formats);
             p.outputs.push_back(readOutput());
             return p;
         }()}},
        {"two channels fill R and G",
         QStringLiteral("[{\"outputs\":[{\"channels\":[{\"kind\":1,\"channelIndex\":3},{\"kind\":5,"
                        "\"bakedMapIndex\":2}]}]}]"),
         {withOutput(
             readOutput({src(K::ChannelR, 3, -1, 0.0f), src(K::BakedMapR, -1, 2, 0.0f), none, none}))}},
        {"six channels use the first four",
         QStringLiteral(
             "[{\"outputs\":[{\"channels\":[{\"constant\":0.1},{\"constant\":0.2},7,{\"constant\":0.4},"
             "{\"constant\":0.5},{\"constant\":0.6}]}]}]"),
         {withOutput(readOutput({src(K::Constant, -1, -1, 0.1f), src(K::Constant, -1, -1, 0.2f), none,
                                 src(K::Constant, -1, -1, 0.4f)}))}},
        {"low eight bits of kinds, 32-bit indices, constants narrowed",
         QStringLiteral(
             "[{\"outputs\":[{\"channels\":[{\"kind\":-1,\"channelIndex\":1.5,\"bakedMapIndex\":true,"
             "\"constant\":1e300},{\"kind\":258,\"channelIndex\":-2147483648,\"bakedMapIndex\":2147483647,"
             "\"constant\":-0.25}]}]}]"),
         {withOutput(numbers)}},
    };
    for (const Case& c : cases) {
        // isNull() and not isEmpty(): a null text removes the key, so the text of the previous
        // case cannot leak into this one.
        if (c.text.isNull())
            QSettings().remove(kKey);
        else
            store(c.text);
        const std::vector<ExportPreset> back = reload();
        // Stops on a different count, since the loop below indexes both vectors by the same i.
        ASSERT_EQ(back.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], c.expected[i]) << c.name << ", preset " << i;
    }
}

TEST_F(ExportPresetListTest, RemovingTheLastUserPresetStoresAnEmptyArray)
{
    ExportPresetList list;
    list.addUserPreset(oddPreset());
    ASSERT_EQ(reload().size(), 1u);
    // `presets` is edited directly, which does not touch the store, so the explicit persist call
    // has to follow.
    list.presets.pop_back();
    EXPECT_TRUE(list.persistUserPresets());
    EXPECT_EQ(stored().toString(), QStringLiteral("[]"));
    EXPECT_TRUE(reload().empty());

    // Edits of built-in presets never reach the store.
    store(QStringLiteral("sentinel"));
    // A built-in index reports success without writing, since there is nothing to save. 0 and
    // builtinCount - 1 are the two ends of that range. The sentinel is not JSON, so an actual
    // write would both replace it and leave a backup, and the two checks after this look for each.
    EXPECT_TRUE(list.persistIfUser(0));
    EXPECT_TRUE(list.persistIfUser(list.builtinCount - 1));
    EXPECT_EQ(stored().toString(), QStringLiteral("sentinel"));
    EXPECT_FALSE(QSettings().contains(kBackupKey));
}

// A stored value that cannot be read is kept under a backup key before the first write replaces
// it, with one warning; readable values are replaced as they are.
TEST_F(ExportPresetListTest, UnreadableStoredValuesAreBackedUpOnce)
{
    // Covers three ways to be unreadable: broken JSON, valid JSON that is not an array, and a
    // value that is not a string. Joined by a comma, the two strings of the list would form a
    // valid array, yet the list is backed up as it is and not pieced together.
    const std::vector<QVariant> unreadable = {
        QStringLiteral("[{\"name\":\"from a newer build\"") /* cut short */,
        QStringLiteral("{\"presets\":[]}"),
        QStringList{QStringLiteral("[{\"name\":\"a\"}"), QStringLiteral("{\"name\":\"b\"}]")},
    };
    for (const QVariant& value : unreadable) {
        // The backup of the previous round would otherwise satisfy the check below.
        QSettings().remove(kBackupKey);
        store(value);
        ExportPresetList list;
        list.loadUserPresets();
        EXPECT_EQ(list.presets.size(), 5u);
        EXPECT_EQ(stored(), value) << "reading changes nothing";

        // Capturing starts after loading, so the single warning counted below belongs to the
        // write.
        test::LogCapture log;
        EXPECT_GE(list.addUserPreset(oddPreset()), 5);
        EXPECT_EQ(stored(kBackupKey), value);
        EXPECT_EQ(log.warningCount(QStringLiteral("export/userPresets.unreadable")), 1);
        EXPECT_EQ(reload(), std::vector<ExportPreset>{oddPreset()});

        // The store now holds the text just written, which is readable. A second write must
        // therefore leave the backup with the original value and log nothing; otherwise the backup
        // would be overwritten by ordinary saves.
        log.clear();
        EXPECT_TRUE(list.persistUserPresets());
        EXPECT_EQ(stored(kBackupKey), value);
        EXPECT_TRUE(log.warnings().isEmpty());
    }

    // Readable values, an empty array among them, are replaced without a backup.
    QSettings().remove(kBackupKey);
    // "[7]" counts as readable although its element is no object, because such an element loads as
    // a default preset. The null string covers a stored value without text.
    for (const QString& readable : {QStringLiteral("[]"), QStringLiteral("[7]"), QString()}) {
        store(readable);
        ExportPresetList list;
        list.loadUserPresets();
        test::LogCapture log;
        EXPECT_TRUE(list.persistUserPresets());
        EXPECT_FALSE(QSettings().contains(kBackupKey)) << readable.toStdString();
        EXPECT_TRUE(log.warnings().isEmpty());
    }
}

// The settings file lies under a regular file, so nothing can be written, also not by root.
TEST_F(ExportPresetListTest, AFailedWriteIsReportedAndLogged)
{
    // A path below a regular file cannot be created whatever the permissions are, unlike a
    // read-only folder, which root may still write to.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::pointSettingsAt(blocker.fileName());
    const QString settingsFile = QSettings().fileName();
    // Confirms that the settings path really lies below the blocker; without that the writes could
    // succeed and the test would prove nothing.
    ASSERT_TRUE(settingsFile.startsWith(blocker.fileName() + QStringLiteral("/")));

    test::LogCapture log;
    ExportPresetList list;
    // Starts as true so that the false checked below must come from the call.
    bool persisted = true;
    // The preset still joins the list at index 5 when the write fails; the loss is reported
    // through `persisted` alone.
    EXPECT_EQ(list.addUserPreset(oddPreset(), &persisted), 5);
    EXPECT_FALSE(persisted);
    EXPECT_FALSE(list.persistUserPresets());
    // 5 is the first index after the built-ins, so this call does attempt a write.
    EXPECT_FALSE(list.persistIfUser(5));
    int ours = 0;
    for (const QString& w : log.warnings()) {
        // Other code may log warnings about the same failed write, so only those with the list's
        // prefix count. Three are expected, one for each of the three attempts above, and each has
        // to name the settings file.
        if (w.startsWith(QStringLiteral("ExportPresetList: "))) {
            ++ours;
            EXPECT_TRUE(w.contains(settingsFile)) << w.toStdString();
        }
    }
    EXPECT_EQ(ours, 3);
}

} // namespace
