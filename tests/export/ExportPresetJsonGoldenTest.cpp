// The stored text of export presets, compared byte for byte with what the settings store holds:
// the five built-ins and a preset with every field of every output and source away from its
// default.
#include "export/ExportPresetJson.h"

#include "support/FileTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tsln;

namespace {

const char* const kPresetGoldenPath = TSLN_EXPORT_GOLDEN_DIR "/presets.json";

// Derives the values from the output index i and the channel index c, so that swapped fields or
// outputs show in the text. The kinds run 0 to 3, 4 to 7, then 8, 9, 0, 1, which covers ten
// values; formats are 1, 3, 5 and qualities 40, 41, 42. Constants such as 0.225 (i = 1, c = 0)
// have no exact float, so their printed digits are tested too.
ExportPreset everyPresetField()
{
    ExportPreset preset;
    preset.name = "Every \"field\" \xc3\xa9";
    preset.description = "Off its default in every field";
    for (int i = 0; i < 3; ++i) {
        ExportOutput out;
        out.filenameStem = "$mesh_$textureSet_" + std::to_string(i);
        for (int c = 0; c < 4; ++c) {
            ExportSource& s = out.channels[size_t(c)];
            s.kind = ExportSourceKind((i * 4 + c) % 10);
            s.channelIndex = c - 1 + i;
            s.bakedMapIndex = 6 - c - i;
            s.constant = 0.125f * float(c + 1) + 0.1f * float(i);
        }
        out.colorSpace = uint8_t(i == 1 ? 1 : 0);
        out.flipNormalY = i != 1;
        out.writeAlpha = i == 2;
        out.enabled = i != 0;
        out.format = ExportFormat(2 * i + 1);
        out.bitDepth = ExportBitDepth(i + 2);
        out.jpegQuality = 40 + i;
        preset.outputs.push_back(out);
    }
    return preset;
}

// The order is part of the golden text: built-ins first, then the filled preset, then a default
// one. Changing a built-in therefore changes the golden file as well.
std::vector<ExportPreset> storedPresets()
{
    std::vector<ExportPreset> presets = ExportPresets::allBuiltins();
    presets.push_back(everyPresetField());
    presets.push_back(ExportPreset{});
    return presets;
}

TEST(ExportPresetJsonGoldenTest, PresetsWriteTheStoredText)
{
    const QByteArray written = exportPresetsToText(storedPresets()).toUtf8();
    const QByteArray golden = test::fileBytes(QString::fromUtf8(kPresetGoldenPath));
    // A file that cannot be read must fail here as missing, not as a difference in the text.
    ASSERT_FALSE(golden.isEmpty()) << "missing golden presets " << kPresetGoldenPath;
    EXPECT_EQ(written, golden) << "the stored text of the presets changed; written:\n" << written.toStdString();
}

TEST(ExportPresetJsonGoldenTest, TheGoldenTextReadsBackToTheSamePresets)
{
    std::vector<ExportPreset> read;
    ASSERT_TRUE(exportPresetsFromText(QString::fromUtf8(test::fileBytes(QString::fromUtf8(kPresetGoldenPath))), read));
    EXPECT_EQ(read, storedPresets());
}

} // namespace
