/*
 * Checks how records of edits are merged and then turned into work for the next render frame.
 * Edits produce FrameDirtyMarks, which are joined with |= in the order they were made, and
 * applyFrameDirtyMarks then folds the result into a FrameState that may already hold pending work.
 * The tables pin both halves separately, with plain values and no GL context. The rule running
 * through them is that merging may widen the work, from one channel to a whole set or from one set
 * to every set, but must not narrow it.
 */
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tsln::render;

namespace {

struct MarkCase
{
    std::string name;
    FrameDirtyMarks marks;
    // Frame state afterwards, starting from one with stale leftovers (set 9 dirty, light marks on).
    bool compositeDirty;
    std::set<int> dirtySets;
    // Expected to hold just the marked sets, without the leftover 9; it stays empty where
    // allCachesStale covers every set.
    std::set<int> staleCacheSets;
    bool skipMaskEvaluation;
    bool allCachesStale;
    bool lightDirtyMarks;
};

// Builds a composite mark directly from its fields. Composite is on even when sets is empty and
// all is false, which gives the table its "no index" case.
FrameDirtyMarks mark(std::set<int> sets, bool all, bool masks, bool structural)
{
    FrameDirtyMarks m;
    m.composite = true;
    m.sets = std::move(sets);
    m.allSets = all;
    m.reevaluateMasks = masks;
    m.structural = structural;
    return m;
}

} // namespace

TEST(FrameDirtyMarksTest, MarksBecomeFrameWorkAndLeaveTheMaskChangeCountersAlone)
{
    // A mark that names no set and one with allSets both end as every set: dirtySets is emptied,
    // so even the leftover 9 goes, and allCachesStale comes on. Named sets join the leftover
    // instead, {1} giving {1, 9}. Index -1 inside the set list is dropped, leaving {9}, and does
    // not widen the work.
    const std::vector<MarkCase> cases = {
        {"nothing recorded", FrameDirtyMarks{}, false, {9}, {}, false, false, true},
        {"all sets, masks", mark({1}, true, true, false), true, {}, {}, false, true, false},
        {"no index, light", mark({}, false, false, false), true, {}, {}, false, true, false},
        {"one set, light", mark({1}, false, false, false), true, {1, 9}, {1}, true, false, true},
        {"one set, structural", mark({2}, false, false, true), true, {2, 9}, {2}, true, false, true},
        {"two sets, masks", mark({0, 2}, false, true, false), true, {0, 2, 9}, {0, 2}, false, false, false},
        {"masks win over structural", mark({1}, false, true, true), true, {1, 9}, {1}, false, false, false},
        {"negative index, masks", mark({-1}, false, true, false), true, {9}, {}, false, false, false},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameState frame;
        // compositeDirty is still off here, so these leftovers do not count as pending work and a
        // light mark may still switch mask evaluation off.
        frame.dirtySets = {9};
        frame.lightDirtyMarks = true;
        frame.changeCounters = {{0, 5}, {1, 5}, {2, 5}};
        applyFrameDirtyMarks(frame, c.marks);
        EXPECT_EQ(frame.compositeDirty, c.compositeDirty);
        EXPECT_EQ(frame.dirtySets, c.dirtySets);
        EXPECT_EQ(frame.staleCacheSets, c.staleCacheSets);
        EXPECT_EQ(frame.skipMaskEvaluation, c.skipMaskEvaluation);
        EXPECT_EQ(frame.allCachesStale, c.allCachesStale);
        EXPECT_EQ(frame.lightDirtyMarks, c.lightDirtyMarks);
        // A mark says what to evaluate again, not that painted mask pixels or bakes changed.
        const std::map<int, uint64_t> counters(frame.changeCounters.begin(), frame.changeCounters.end());
        EXPECT_EQ(counters, (std::map<int, uint64_t>{{0, 5}, {1, 5}, {2, 5}}));
        EXPECT_FALSE(frame.layersDirty);
    }
}

TEST(FrameDirtyMarksTest, LayerEditsMarkLayersDirtyWithoutAComposite)
{
    FrameState frame;
    FrameDirtyMarks marks;
    marks.layersDirty = true;
    applyFrameDirtyMarks(frame, marks);
    EXPECT_TRUE(frame.layersDirty);
    EXPECT_FALSE(frame.compositeDirty);
    EXPECT_TRUE(frame.changeCounters.empty());
}

TEST(FrameDirtyMarksTest, ALaterLightMarkNeverNarrowsPendingWork)
{
    // Pending work of every set with mask evaluation (a project change or an upload batch), then a
    // blend-mode edit of one set before the frame runs: still every set, masks evaluated, no reuse.
    FrameState everySet;
    // With compositeDirty on, an empty dirtySets means every set. Inserting 1 here would shrink
    // the frame to that set alone, so the list has to stay empty.
    everySet.compositeDirty = true;
    everySet.allCachesStale = true;
    applyFrameDirtyMarks(everySet, mark({1}, false, false, false));
    EXPECT_TRUE(everySet.dirtySets.empty());
    EXPECT_FALSE(everySet.skipMaskEvaluation);
    EXPECT_FALSE(everySet.lightDirtyMarks);
    EXPECT_TRUE(everySet.allCachesStale);
    EXPECT_EQ(everySet.staleCacheSets, std::set<int>({1}));

    // Pending written pixels of set 0, then a structural mark of set 2: both sets, masks still evaluated.
    FrameState written;
    // On a frame with nothing pending, the same structural mark of set 2 turns skipMaskEvaluation
    // on, as the first table shows. Here set 0 still waits for its masks, so the flag must stay
    // off.
    written.compositeDirty = true;
    written.dirtySets = {0};
    written.staleCacheSets = {0};
    applyFrameDirtyMarks(written, mark({2}, false, false, true));
    EXPECT_EQ(written.dirtySets, std::set<int>({0, 2}));
    EXPECT_FALSE(written.skipMaskEvaluation);
    EXPECT_FALSE(written.lightDirtyMarks);
}

TEST(FrameDirtyMarksTest, MarksAccumulateAsTheEditsMadeThemUntilTheFrameTakesThem)
{
    using M = FrameDirtyMarks;
    struct Case
    {
        // The expected values follow the joined marks; the composite flag has no column because
        // the loop derives it from allSets and sets.
        std::string name;
        std::vector<FrameDirtyMarks> marks; // in the order the edits made them
        bool layersDirty;
        bool allSets;
        std::set<int> sets;
        std::map<int, std::uint32_t> channels;
        bool reevaluateMasks;
        bool structural;
    };
    // A set listed in sets but absent from channels is composited whole; an entry in channels
    // limits it to those bits, so 0b01 and 0b10 join to 0b11. That is why a whole mark erases the
    // limit in either order. A negative set turns on allSets and both flags even when passed
    // false, keeps what was recorded before it, and makes later limits pointless, so those are not
    // recorded.
    const std::vector<Case> cases = {
        {"layers alone", {M::layers(), M{}}, true, false, {}, {}, false, false},
        {"limits of one set add up", {M::compositeChannels(1, 0b01), M::compositeChannels(1, 0b10)},
         false, false, {1}, {{1, 0b11}}, false, false},
        {"a set marked whole stays whole", {M::compositeOf(1, false, false), M::compositeChannels(1, 0b01)},
         false, false, {1}, {}, false, false},
        {"a whole mark drops the limit", {M::compositeChannels(1, 0b01), M::compositeOf(1, false, false)},
         false, false, {1}, {}, false, false},
        {"limits stay per set", {M::compositeChannels(1, 0b01), M::compositeOf(2, false, true)},
         false, false, {1, 2}, {{1, 0b01}}, false, true},
        {"flags add up over sets", {M::compositeOf(0, true, false), M::compositeOf(2, false, true)},
         false, false, {0, 2}, {}, true, true},
        {"a negative set names every set", {M::compositeChannels(1, 0b01), M::compositeOf(-1, false, false)},
         false, true, {1}, {{1, 0b01}}, true, true},
        {"a limit after every set is none", {M::compositeOf(-1, true, true), M::compositeChannels(1, 0b01)},
         false, true, {}, {}, true, true},
        {"a negative channel mark names every set", {M::compositeChannels(-1, 0b01)}, false, true, {}, {}, true, true},
        {"layers and a composite", {M::layers() | M::compositeOf(3, true, true)}, true, false, {3}, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDirtyMarks marks;
        for (const FrameDirtyMarks& m : c.marks)
            marks |= m;
        EXPECT_EQ(marks.layersDirty, c.layersDirty);
        // False just for the "layers alone" case, where a layer edit asks for no composite.
        EXPECT_EQ(marks.composite, c.allSets || !c.sets.empty());
        EXPECT_EQ(marks.allSets, c.allSets);
        EXPECT_EQ(marks.sets, c.sets);
        EXPECT_EQ(marks.channels, c.channels);
        EXPECT_EQ(marks.reevaluateMasks, c.reevaluateMasks);
        EXPECT_EQ(marks.structural, c.structural);
        EXPECT_FALSE(marks.empty());
    }
    EXPECT_TRUE(FrameDirtyMarks{}.empty());
}
