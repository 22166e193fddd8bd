// The tables of export sources, outputs and presets: each names every member once with sound
// defaults and ranges, and every saved field comes back through the stored text at its minimum,
// maximum and a middle value.
#include "export/ExportPresetJson.h"

#include "support/ParamTableChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using namespace tsln;

namespace {

using ExportRecords = test::RecordList<ExportSource, ExportOutput, ExportPreset>;

TEST(ExportPresetTableTest, EveryTableIsSound)
{
    ExportRecords::each([]<typename R>() { test::expectSoundTable<R>(); });
}

// A preset of one output whose first source is `source`.
ExportPreset presetOf(const ExportOutput& output)
{
    ExportPreset preset;
    preset.name = "P";
    preset.outputs = {output};
    return preset;
}

ExportOutput throughText(const ExportOutput& output)
{
    std::vector<ExportPreset> read;
    const std::vector<ExportPreset> written = {presetOf(output)};
    EXPECT_TRUE(exportPresetsFromText(exportPresetsToText(written), read));
    return read.size() == 1 && read[0].outputs.size() == 1 ? read[0].outputs[0] : ExportOutput{};
}

template <typename R>
void sweep(int& checked, ExportOutput (*wrap)(const R&), R (*unwrap)(const ExportOutput&))
{
    for (const ParamField<R>& f : kParamTable<R>) {
        if (!f.key || f.type() == ParamType::Other)
            continue;
        const double middle = f.range.minimum + (f.range.maximum - f.range.minimum) * 0.375;
        for (const double value : {f.range.minimum, f.range.maximum, middle}) {
            SCOPED_TRACE(std::string(typeid(R).name()) + " " + f.key + " = " + std::to_string(value));
            R record{};
            test::setParamComponents(f, record, value);
            const R back = unwrap(throughText(wrap(record)));
            EXPECT_EQ(test::paramComponents(f, back), test::paramComponents(f, record));
            EXPECT_TRUE(back == record) << "another field moved";
            ++checked;
        }
    }
}

TEST(ExportPresetTableTest, EverySavedFieldComesBackThroughTheStoredText)
{
    int checked = 0;
    sweep<ExportOutput>(checked, [](const ExportOutput& o) { return o; }, [](const ExportOutput& o) { return o; });
    sweep<ExportSource>(
        checked,
        [](const ExportSource& s) {
            ExportOutput o;
            o.channels[2] = s;
            return o;
        },
        [](const ExportOutput& o) { return o.channels[2]; });
    EXPECT_EQ(checked, 3 * (6 + 4));
}

} // namespace
