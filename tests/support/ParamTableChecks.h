#pragma once

// The checks every parameter table passes, for the tests of each library that keeps tables: the
// table names each member of its record exactly once, with the defaults of a new record, unique
// keys, ranges that hold the defaults, codes that are 0 or 1 and no empty tooltip.

#include "model/ParamTable.h"

#include "support/ParamTableFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tsln::test {

namespace param_checks {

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

template <typename R>
const char* rowName(const ParamField<R>& f)
{
    return f.key ? f.key : f.label ? f.label : "(unnamed)";
}

} // namespace param_checks

template <typename R, std::size_t N = 0>
constexpr std::size_t memberCount()
{
    if constexpr (N > 100 || !param_checks::acceptsInitialisers<R>(std::make_index_sequence<N + 1>{}))
        return N;
    else
        return memberCount<R, N + 1>();
}

template <typename R>
void expectEachMemberNamedOnce()
{
    SCOPED_TRACE(typeid(R).name());
    const ParamTable<R> table = kParamTable<R>;
    // A member added to the record without a row, or a row too many, changes the count.
    EXPECT_EQ(table.size(), memberCount<R>());
    const R record{};
    const auto* begin = reinterpret_cast<const char*>(&record);
    std::set<const void*> seen;
    for (const ParamField<R>& f : table) {
        SCOPED_TRACE(param_checks::rowName(f));
        const auto* at = static_cast<const char*>(paramAddress(f, record));
        EXPECT_GE(at, begin);
        EXPECT_LT(at, begin + sizeof(R));
        EXPECT_TRUE(seen.insert(at).second) << "a member named twice";
    }
}

template <typename R>
void expectDefaultsOfANewRecord()
{
    SCOPED_TRACE(typeid(R).name());
    const R record{};
    for (const ParamField<R>& f : kParamTable<R>) {
        if (f.type() == ParamType::Other)
            continue;
        SCOPED_TRACE(param_checks::rowName(f));
        const std::vector<double> actual = paramComponents(f, record);
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_EQ(float(actual[i]), f.initial.v[i]) << "component " << i;
    }
}

template <typename R>
void expectUniqueKeysAndRangesHoldingTheDefaults()
{
    SCOPED_TRACE(typeid(R).name());
    const R record{};
    std::set<std::string> keys;
    for (const ParamField<R>& f : kParamTable<R>) {
        SCOPED_TRACE(param_checks::rowName(f));
        if (f.key) {
            EXPECT_TRUE(keys.insert(f.key).second) << "a key used twice";
        }
        if (f.type() == ParamType::Other)
            continue;
        EXPECT_LT(f.range.minimum, f.range.maximum);
        EXPECT_GE(f.range.step, 0.0);
        for (double v : paramComponents(f, record)) {
            EXPECT_GE(v, f.range.minimum);
            EXPECT_LE(v, f.range.maximum);
        }
        const bool whole = f.type() == ParamType::Integer || f.type() == ParamType::Byte
            || f.type() == ParamType::Id || f.type() == ParamType::Flag || f.type() == ParamType::Choice;
        if (whole) {
            EXPECT_GE(f.range.step, 1.0);
            EXPECT_EQ(f.range.step, std::floor(f.range.step));
        }
        if (f.flags & kParamSavedAsCode) {
            // A code is a whole number that is 0 or 1.
            EXPECT_TRUE(f.type() == ParamType::Integer || f.type() == ParamType::Byte);
            EXPECT_EQ(f.range.minimum, 0.0);
            EXPECT_EQ(f.range.maximum, 1.0);
        }
        if (f.tooltip) {
            EXPECT_NE(f.tooltip[0], '\0') << "an empty tooltip: leave it null";
        }
        if (f.type() == ParamType::Choice) {
            // Every value an editor offers has a name.
            EXPECT_GE(f.range.minimum, 0.0);
            EXPECT_LT(f.range.maximum, double(f.names.size()));
        } else {
            EXPECT_TRUE(f.names.empty());
        }
    }
}

// All three checks.
template <typename R>
void expectSoundTable()
{
    expectEachMemberNamedOnce<R>();
    expectDefaultsOfANewRecord<R>();
    expectUniqueKeysAndRangesHoldingTheDefaults<R>();
}

} // namespace tsln::test
