// A record edited as a whole: each step brings back its own snapshots at every undo and redo, and
// two steps never merge, whatever they edit.
#include "commands/SnapshotEditCommand.h"

#include "model/ChannelLayerState.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tsln;

namespace {

TEST(SnapshotEditCommandTest, EachStepBringsBackItsOwnSnapshotsAndNeverMerges)
{
    ChannelLayerState state;
    int writes = 0;
    UndoStack stack;
    // The snapshot before the edit is the state at the moment of the call, so each command must be
    // built after the previous one was pushed.
    auto bind = [&](uint32_t image) {
        ChannelLayerState next = state;
        next.source = ChannelLayerState::Texture;
        next.texture.kind = TextureRef::Kind::Image;
        next.texture.imageAssetId = image;
        return std::make_unique<SnapshotEditCommand<ChannelLayerState>>("Set Channel Source", state, next,
                                                                        [&](const ChannelLayerState& chosen) {
                                                                            // Undo and redo both go through this one callback,
                                                                            // with the snapshot chosen for them as its argument.
                                                                            state = chosen;
                                                                            ++writes;
                                                                        });
    };
    stack.push(bind(4));
    stack.push(bind(9));
    ASSERT_EQ(stack.undoCommands.size(), 2u) << "two edits of one record are two steps";
    EXPECT_STREQ(stack.undoCommands.back()->name(), "Set Channel Source");
    EXPECT_EQ(state.texture.imageAssetId, 9u);

    stack.undo();
    EXPECT_EQ(state.texture.imageAssetId, 4u);
    EXPECT_EQ(state.source, ChannelLayerState::Texture);
    stack.redo();
    EXPECT_EQ(state.texture.imageAssetId, 9u);
    stack.undo();
    stack.undo();
    // With both steps undone, the record equals the default it started from.
    EXPECT_EQ(state, ChannelLayerState{});
    stack.redo();
    EXPECT_EQ(state.texture.imageAssetId, 4u);
    // Two pushes, three undos and two redos make seven, so each step writes the record exactly
    // once.
    EXPECT_EQ(writes, 7);
}

} // namespace
