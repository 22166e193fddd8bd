// The selection step without a GPU: what it hands the view on undo and redo, checked against an
// encoder written here that splits runs at random lengths.
#include "FakeCommandView.h"

#include "commands/SelectionEditCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tsln::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs of random lengths (1..300, splitting runs of equal bytes too) over `texels`.
Bytes randomlySplitRuns(const Bytes& texels, std::mt19937& rng)
{
    // A run is three bytes: the length's low byte, its high byte, then the value. A run of 300
    // texels is written as 44, 1 and the value, since 300 = 1 * 256 + 44, so lengths above 255
    // exercise the high byte.
    Bytes runs;
    size_t i = 0;
    while (i < texels.size()) {
        size_t length = 1 + rng() % 300;
        size_t same = 1;
        // The bounds test comes before the read, so a run that reaches the end of the texels stops
        // there. As same starts at 1, the outer loop always advances.
        while (same < length && i + same < texels.size() && texels[i + same] == texels[i])
            ++same;
        runs.insert(runs.end(), {std::uint8_t(same & 0xFF), std::uint8_t(same >> 8), texels[i]});
        i += same;
    }
    return runs;
}

// Values fall from 255 to 0 between half and one and a half times the radius of 0.3 * size. For
// size 37 that is full within 5.55 texels of the centre (18.5, 14.8) and zero from 16.65 on. The
// centre differs in x and y, so swapped axes would show.
Bytes featheredDisc(int size)
{
    Bytes texels(size_t(size) * size_t(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float d = std::hypot(float(x) - size * 0.5f, float(y) - size * 0.4f) / (size * 0.3f);
            texels[size_t(y) * size_t(size) + size_t(x)] = std::uint8_t(std::clamp(1.5f - d, 0.0f, 1.0f) * 255.0f);
        }
    return texels;
}

TEST(SelectionEditCommandTest, UndoAndRedoHandTheViewTheDecodedSnapshotsPaddedOrCut)
{
    // A fixed seed gives the same run lengths on each execution, so a failure can be repeated.
    std::mt19937 rng(3);
    const int size = 37;
    const Bytes before = featheredDisc(size);
    Bytes after(before.size(), 255);
    after[5] = 0;
    Bytes tooShort = before;
    tooShort.resize(before.size() - 100); // padded with unselected texels
    Bytes padded = tooShort;
    padded.resize(before.size(), 0);
    // The mask holds 37 * 37 = 1369 texels and this one 1869. The value 77 occurs nowhere in the
    // expected mask, so a missed cut is visible.
    Bytes tooLong = after;
    tooLong.resize(after.size() + 500, 77); // cut at size x size

    struct Case
    {
        const char* what;
        Bytes beforeTexels, afterTexels, expectedBefore, expectedAfter;
    };
    for (const Case& c : {Case{"exact", before, after, before, after},
                          Case{"too short and too long", tooShort, tooLong, padded, after}}) {
        FakeCommandView view;
        SelectionEditCommand command(&view, 1, "Selection", true, randomlySplitRuns(c.beforeTexels, rng), size, true,
                                     randomlySplitRuns(c.afterTexels, rng), size);
        command.redo(); // the first redo: the view already shows the edit
        EXPECT_TRUE(view.selectionWrites.empty()) << c.what;
        command.undo();
        command.redo();
        ASSERT_EQ(view.selectionWrites.size(), 2u) << c.what;
        EXPECT_EQ(view.selectionWrites[0].setIndex, 1);
        EXPECT_TRUE(view.selectionWrites[0].active);
        EXPECT_EQ(view.selectionWrites[0].size, size);
        EXPECT_EQ(view.selectionWrites[0].mask, c.expectedBefore) << c.what;
        EXPECT_EQ(view.selectionWrites[1].mask, c.expectedAfter) << c.what;
        EXPECT_EQ(view.projectMutatedCount, 0) << "the selection is not part of the document";
    }
}

TEST(SelectionEditCommandTest, InactiveOrOutOfRangeSnapshotsClearAndNoRendererOrViewDoesNothing)
{
    FakeCommandView view;
    const Bytes runs = {4, 0, 255};
    // The runs are valid and the snapshot is marked active, so the size alone, outside 1 to 8192,
    // makes the undo clear the selection.
    for (int size : {0, -3, 8193}) {
        SelectionEditCommand command(&view, 0, "Select All", true, runs, size, true, runs, 2);
        command.undo();
    }
    SelectionEditCommand inactive(&view, 0, "Deselect", false, runs, 2, true, runs, 2);
    inactive.undo();
    // Three undos from the sizes above and one from the inactive snapshot.
    ASSERT_EQ(view.selectionWrites.size(), 4u);
    for (const auto& write : view.selectionWrites) {
        EXPECT_FALSE(write.active);
        EXPECT_TRUE(write.mask.empty());
        EXPECT_EQ(write.size, 0);
    }

    FakeCommandView noRenderer;
    noRenderer.renderer = false;
    SelectionEditCommand command(&noRenderer, 0, "Select All", false, {}, 0, true, runs, 2);
    command.redo();
    command.undo();
    // The first redo never writes, so a second one is needed to reach the path that checks for a
    // renderer.
    command.redo();
    EXPECT_TRUE(noRenderer.calls.empty());
    SelectionEditCommand noView(nullptr, 0, "Select All", false, {}, 0, true, runs, 2);
    noView.undo();
    noView.redo();
    EXPECT_STREQ(noView.name(), "Select All");
    // The snapshot before is empty and the one after is a single run of 3 bytes.
    EXPECT_EQ(noView.approxBytes(), 3u);
}

} // namespace
} // namespace tsln::test
