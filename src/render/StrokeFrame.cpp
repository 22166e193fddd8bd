#include "render/StrokeFrame.h"

#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tsln::render {

void beginStroke(FrameState& state, StrokeContext context)
{
    if (state.endedStrokeSet >= 0) {
        // The last stroke's tiles were not composited yet: they go with this stroke's tiles, and
        // their set is composited in full when this stroke paints another one.
        state.staleCacheSets.insert(state.endedStrokeSet);
        state.endedStrokeSet = -1;
    } else {
        state.dirtyTiles.clear();
    }
    state.strokeKeepsMasksLive = !context.maskTarget;
    state.paintIntoSelection = context.selectionStroke;
    state.ignoreBrushTip = context.fillStroke;
    state.throughStencil = context.stencilStroke;
    state.filterParamDragActive = false;
    if (!context.maskedTextures.empty() && context.resolution > 0) {
        if (state.maskingPending && state.strokeEnded) {
            // The ended stroke's records are not made yet: they are made with this stroke's.
            for (uint32_t texture : context.maskedTextures)
                if (std::find(state.maskingTargets.begin(), state.maskingTargets.end(), texture) ==
                    state.maskingTargets.end())
                    state.maskingTargets.push_back(texture);
        } else {
            state.maskingTargets = std::move(context.maskedTextures);
        }
        state.maskingResolution = context.resolution;
        state.maskingPending = true;
    }
    if (context.hasIslandMask && context.islandMaskSize > 0 && !context.islandMask.empty()) {
        state.fillMaskBytes = std::move(context.islandMask);
        state.fillMaskResolution = context.islandMaskSize;
        state.fillMaskPending = true;
    }
}

void endStroke(FrameState& state, int activeSet)
{
    state.strokeEnded = true;
    state.strokeKeepsMasks = state.strokeKeepsMasksLive;
    if (!state.strokeKeepsMasksLive && activeSet >= 0)
        ++state.changeCounters[activeSet];
    state.strokeKeepsMasksLive = false;
    if (state.paintOps.empty())
        clearStrokeTargetFlags(state);
}

void dropEndedStrokeTiles(FrameState& state)
{
    if (state.endedStrokeSet < 0)
        return;
    requestSetComposite(state, state.endedStrokeSet);
    state.endedStrokeSet = -1;
    state.dirtyTiles.clear();
}

void clearStrokeTargetFlags(FrameState& state)
{
    state.paintIntoSelection = false;
    state.ignoreBrushTip = false;
    state.throughStencil = false;
}

void enqueuePaintOperations(FrameState& state, const std::vector<PaintOperation>& ops)
{
    if (ops.empty())
        return;
    state.paintOpGroups.push_back(state.paintOps.size());
    state.paintOps.insert(state.paintOps.end(), ops.begin(), ops.end());
}

} // namespace tsln::render
