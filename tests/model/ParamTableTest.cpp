// The parameter tables: each names every member of its record exactly once, with the record's
// defaults, unique keys and ranges that hold them; the small helpers read, write and find rows.
#include "model/Layer.h"
#include "model/Project.h"

#include "support/ParamTableChecks.h"
#include "support/ParamTableFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

using namespace tsln;

namespace {

// The counting itself, on records whose members are known.
struct ThreeMembers
{
    // The array counts as one member, not as three floats, and the nested reference is not taken
    // apart either, which is how the total comes to 3.
    std::array<float, 3> a;
    std::vector<int> b;
    TextureRef c;
};
static_assert(test::memberCount<ThreeMembers>() == 3);
static_assert(test::memberCount<Brush>() == 41); // with a set, a string and nested records
static_assert(test::memberCount<Layer>() == 17); // with optional stacks and a list of itself

// The lambda has no argument from which to deduce R, so each supplies the record type explicitly.
// Coverage follows ParamRecords: a table is checked here only if its record is in that list.
TEST(ParamTableTest, EveryTableNamesEachMemberOfItsRecordExactlyOnce)
{
    test::ParamRecords::each([]<typename R>() { test::expectEachMemberNamedOnce<R>(); });
}

TEST(ParamTableTest, DefaultsAreThoseOfANewRecord)
{
    test::ParamRecords::each([]<typename R>() { test::expectDefaultsOfANewRecord<R>(); });
}

TEST(ParamTableTest, KeysAreUniqueAndRangesHoldTheDefaults)
{
    test::ParamRecords::each([]<typename R>() { test::expectUniqueKeysAndRangesHoldingTheDefaults<R>(); });
}

// Runs numbers through setParamValue for an integer, a float, a flag and an enumeration, then
// through rows that do not hold a single number. Each case starts from a new record so that
// earlier writes cannot hide a missing one.
TEST(ParamTableTest, SetParamValueClampsRoundsAndLeavesOthersAlone)
{
    struct Case
    {
        const char* what;
        double value;
        double expected;
    };
    const ParamField<SymmetrySettings>& count = *paramField<&SymmetrySettings::radialCount>();
    const ParamField<SymmetrySettings>& size = *paramField<&SymmetrySettings::manipulatorSize>();
    const ParamField<SymmetrySettings>& plane = *paramField<&SymmetrySettings::showPlane>();
    const ParamField<SymmetrySettings>& axis = *paramField<&SymmetrySettings::axis>();
    // Limits are 1 and 64. The 2.5 row is the telling one: rounding to even would give 2, while
    // 1.5 gives 2 under both rules.
    const Case countCases[] = {{"inside", 7.0, 7.0},   {"half rounds away", 2.5, 3.0}, {"below", -4.0, 1.0},
                               {"above", 1000.0, 64.0}, {"negative half", 1.5, 2.0}};
    for (const Case& c : countCases) {
        SymmetrySettings s;
        setParamValue(count, s, c.value);
        EXPECT_EQ(s.radialCount, int(c.expected)) << c.what;
        EXPECT_EQ(paramValue(count, s), c.expected) << c.what;
    }
    const Case sizeCases[] = {{"inside", 2.25, 2.25}, {"below", 0.0, 0.1f}, {"above", 9.0, 4.0}};
    for (const Case& c : sizeCases) {
        SymmetrySettings s;
        setParamValue(size, s, c.value);
        EXPECT_EQ(s.manipulatorSize, float(c.expected)) << c.what;
    }
    SymmetrySettings s;
    // A flag turns on from one half upwards, so 0.5 sets it and 0.49 clears it.
    setParamValue(plane, s, 0.5);
    EXPECT_TRUE(s.showPlane);
    setParamValue(plane, s, 0.49);
    EXPECT_FALSE(s.showPlane);
    setParamValue(axis, s, 5.0);
    EXPECT_EQ(s.axis, 2);
    // 3 is neither the default nor a limit, so a NaN that reset or clamped the member would be
    // noticed.
    s.manipulatorSize = 3.0f;
    setParamValue(size, s, std::nan(""));
    EXPECT_EQ(s.manipulatorSize, 3.0f) << "a NaN writes nothing";

    // Enumerations by number; vectors and Other members are not numbers.
    Brush b;
    setParamValue(*paramField<&Brush::strokeMode>(), b, 4.0);
    EXPECT_EQ(b.strokeMode, StrokeMode::Droplet);
    // White has to survive a write of 0: a vector row ignores the call, and reading an Other row
    // gives 0.
    setParamValue(*paramField<&Brush::color>(), b, 0.0);
    EXPECT_EQ(b.color, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(paramValue(*paramField<&Brush::dynamics>(), b), 0.0);
    setParamValue(*paramField<&Brush::angleSnapDegrees>(), b, 200.0);
    EXPECT_EQ(b.angleSnapDegrees, 90);
}

TEST(ParamTableTest, RowsAreFoundByTheirMember)
{
    EXPECT_STREQ(paramField<&GenSlopeParams::falloff>()->label, "Softness");
    EXPECT_STREQ(paramKey<&GenSlopeParams::falloff>(), "falloff");
    EXPECT_STREQ(paramKey<&ContentFillParams::blendMode>(), "blendMode");
    EXPECT_STREQ(paramKey<&GenTextureSampleParams::sample>(), "sample");
    // A row may exist without a key, as its range below shows, so callers must expect null from
    // paramKey.
    EXPECT_EQ(paramKey<&Brush::rotation>(), nullptr);
    EXPECT_EQ(paramField<&Brush::rotation>()->range.maximum, 360.0);
    // Comparing addresses shows that the lookup returns the table's own row and not a copy.
    EXPECT_EQ(paramField<&SampleParams::triHardness>(), &kSampleParamsFields[7]);

    BrushDynamics d = BrushDynamics::makeDefault();
    const ParamField<BrushDynamics>& size = kParamTable<BrushDynamics>[0];
    // The caller names the member's type and gets its address only if that type matches; otherwise
    // the answer is null.
    EXPECT_EQ(otherField<CurveOption>(size, d), &d.size);
    EXPECT_EQ(otherField<int>(size, d), nullptr) << "a member is reached only as its own type";
    const ParamField<PreLitDiffuseParams>& seed = *paramField<&PreLitDiffuseParams::seed>();
    PreLitDiffuseParams p;
    EXPECT_EQ(otherField<uint32_t>(seed, p), nullptr) << "plain rows are not Other rows";
}

} // namespace
