// The parameter tables: each names every member of its record exactly once, with the record's
// defaults, unique keys and ranges that hold them; the small helpers read, write and find rows.
#include "model/Layer.h"
#include "model/Project.h"

#include "support/ParamTableFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

using namespace tsln;

namespace {

// Converts to any member type, so that counting the initialisers a record accepts counts its
// members (nested records and arrays take one each: the conversion needs no brace elision).
struct AnyMember
{
    template <typename T>
    operator T() const;
};

template <typename R, std::size_t... I>
constexpr bool acceptsInitialisers(std::index_sequence<I...>)
{
    return requires { R{(void(I), AnyMember{})...}; };
}

template <typename R, std::size_t N = 0>
constexpr std::size_t memberCount()
{
    if constexpr (N > 100 || !acceptsInitialisers<R>(std::make_index_sequence<N + 1>{}))
        return N;
    else
        return memberCount<R, N + 1>();
}

// The counting itself, on records whose members are known.
struct ThreeMembers
{
    std::array<float, 3> a;
    std::vector<int> b;
    TextureRef c;
};
static_assert(memberCount<ThreeMembers>() == 3);
static_assert(memberCount<Brush>() == 41); // with a set, a string and nested records

template <typename R>
std::string recordName()
{
    return typeid(R).name();
}

template <typename R>
const char* rowName(const ParamField<R>& f)
{
    return f.key ? f.key : f.label ? f.label : "(unnamed)";
}

TEST(ParamTableTest, EveryTableNamesEachMemberOfItsRecordExactlyOnce)
{
    test::ParamRecords::each([]<typename R>() {
        SCOPED_TRACE(recordName<R>());
        const ParamTable<R> table = kParamTable<R>;
        // A member added to the record without a row, or a row too many, changes the count.
        EXPECT_EQ(table.size(), memberCount<R>());
        const R record{};
        const auto* begin = reinterpret_cast<const char*>(&record);
        std::set<const void*> seen;
        for (const ParamField<R>& f : table) {
            SCOPED_TRACE(rowName(f));
            const auto* at = static_cast<const char*>(paramAddress(f, record));
            EXPECT_GE(at, begin);
            EXPECT_LT(at, begin + sizeof(R));
            EXPECT_TRUE(seen.insert(at).second) << "a member named twice";
        }
    });
}

TEST(ParamTableTest, DefaultsAreThoseOfANewRecord)
{
    test::ParamRecords::each([]<typename R>() {
        SCOPED_TRACE(recordName<R>());
        const R record{};
        for (const ParamField<R>& f : kParamTable<R>) {
            if (f.type() == ParamType::Other)
                continue;
            SCOPED_TRACE(rowName(f));
            const std::vector<double> actual = test::paramComponents(f, record);
            for (size_t i = 0; i < actual.size(); ++i)
                EXPECT_EQ(float(actual[i]), f.initial.v[i]) << "component " << i;
        }
    });
}

TEST(ParamTableTest, KeysAreUniqueAndRangesHoldTheDefaults)
{
    test::ParamRecords::each([]<typename R>() {
        SCOPED_TRACE(recordName<R>());
        const R record{};
        std::set<std::string> keys;
        for (const ParamField<R>& f : kParamTable<R>) {
            SCOPED_TRACE(rowName(f));
            if (f.key) {
                EXPECT_TRUE(keys.insert(f.key).second) << "a key used twice";
            }
            if (f.type() == ParamType::Other)
                continue;
            EXPECT_LT(f.range.minimum, f.range.maximum);
            EXPECT_GE(f.range.step, 0.0);
            for (double v : test::paramComponents(f, record)) {
                EXPECT_GE(v, f.range.minimum);
                EXPECT_LE(v, f.range.maximum);
            }
            const bool whole = f.type() == ParamType::Integer || f.type() == ParamType::Byte
                || f.type() == ParamType::Id || f.type() == ParamType::Flag || f.type() == ParamType::Choice;
            if (whole) {
                EXPECT_GE(f.range.step, 1.0);
                EXPECT_EQ(f.range.step, std::floor(f.range.step));
            }
            if (f.type() == ParamType::Choice) {
                // Every value an editor offers has a saved name.
                EXPECT_GE(f.range.minimum, 0.0);
                EXPECT_LT(f.range.maximum, double(f.names.size()));
            } else {
                EXPECT_TRUE(f.names.empty());
            }
        }
    });
}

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
    setParamValue(plane, s, 0.5);
    EXPECT_TRUE(s.showPlane);
    setParamValue(plane, s, 0.49);
    EXPECT_FALSE(s.showPlane);
    setParamValue(axis, s, 5.0);
    EXPECT_EQ(s.axis, 2);
    s.manipulatorSize = 3.0f;
    setParamValue(size, s, std::nan(""));
    EXPECT_EQ(s.manipulatorSize, 3.0f) << "a NaN writes nothing";

    // Enumerations by number; vectors and Other members are not numbers.
    Brush b;
    setParamValue(*paramField<&Brush::strokeMode>(), b, 4.0);
    EXPECT_EQ(b.strokeMode, StrokeMode::Droplet);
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
    EXPECT_EQ(paramKey<&Brush::rotation>(), nullptr);
    EXPECT_EQ(paramField<&Brush::rotation>()->range.maximum, 360.0);
    EXPECT_EQ(paramField<&SampleParams::triHardness>(), &kSampleParamsFields[7]);

    BrushDynamics d = BrushDynamics::makeDefault();
    const ParamField<BrushDynamics>& size = kParamTable<BrushDynamics>[0];
    EXPECT_EQ(otherField<CurveOption>(size, d), &d.size);
    EXPECT_EQ(otherField<int>(size, d), nullptr) << "a member is reached only as its own type";
    const ParamField<PreLitDiffuseParams>& seed = *paramField<&PreLitDiffuseParams::seed>();
    PreLitDiffuseParams p;
    EXPECT_EQ(otherField<uint32_t>(seed, p), nullptr) << "plain rows are not Other rows";
}

} // namespace
