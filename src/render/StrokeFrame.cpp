#include "render/StrokeFrame.h"

#include "render/FrameState.h"

#include <utility>

namespace tsln::render {

void beginStroke(FrameState& state, StrokeContext context)
{
    state.dirtyTiles.clear();
    state.strokeKeepsMasksLive = !context.maskTarget;
    state.paintIntoSelection = context.selectionStroke;
    state.ignoreBrushTip = context.fillStroke;
    state.throughStencil = context.stencilStroke;
    state.filterParamDragActive = false;
    if (!context.maskedTextures.empty() && context.resolution > 0) {
        state.maskingTargets = std::move(context.maskedTextures);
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

void clearStrokeTargetFlags(FrameState& state)
{
    state.paintIntoSelection = false;
    state.ignoreBrushTip = false;
    state.throughStencil = false;
}

void enqueuePaintOperations(FrameState& state, const std::vector<PaintOperation>& ops)
{
    state.paintOps.insert(state.paintOps.end(), ops.begin(), ops.end());
}

} // namespace tsln::render
