/*
 * Keeps stroke starts and ends as events beside the paint queue, each holding the queue length at
 * the moment it was added, which places it among the dabs. beginStroke() and endStroke() only
 * queue; startStrokeTiles() and finishStroke() change the tile and composite state when an event
 * is applied. The two halves meet in endedStrokeSet: finishStroke() sets it while the last tiles
 * await their composite, and the next start or dropEndedStrokeTiles() resolves it.
 */
#include "render/StrokeFrame.h"

#include "render/FrameDirtyMarks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tsln::render {

void beginStroke(FrameState& state, StrokeContext context)
{
    state.strokeKeepsMasksLive = !context.maskTarget;
    state.filterParamDragActive = false;
    FrameState::StrokeEvent start;
    // With 5 operations queued the start lands at 5: operations 0 to 4 come before it, and
    // operation 5 is the first it governs.
    start.at = state.paintOps.size();
    start.start = true;
    FrameState::StrokeSettings& s = start.settings;
    s.intoSelection = context.selectionStroke;
    s.ignoreBrushTip = context.fillStroke;
    s.throughStencil = context.stencilStroke;
    s.keepsMasks = !context.maskTarget;
    s.brushTip = std::move(context.brushTip);
    if (!context.maskedTextures.empty() && context.resolution > 0) {
        s.maskedTextures = std::move(context.maskedTextures);
        s.maskingResolution = context.resolution;
    }
    if (context.hasIslandMask && context.islandMaskSize > 0 && !context.islandMask.empty()) {
        s.islandMask = std::move(context.islandMask);
        s.islandMaskSize = context.islandMaskSize;
    }
    state.strokeEvents.push_back(std::move(start));
}

uint64_t endStroke(FrameState& state, int activeSet)
{
    const bool keepsMasks = state.strokeKeepsMasksLive;
    // -1 tells finishStroke() to leave the change counters alone.
    const int maskSet = keepsMasks ? -1 : activeSet;
    state.strokeKeepsMasksLive = false;
    // The newest event is already an end: it keeps its position and ticket, and only its mask
    // values are replaced.
    if (!state.strokeEvents.empty() && !state.strokeEvents.back().start) {
        state.strokeEvents.back().keepsMasks = keepsMasks;
        state.strokeEvents.back().maskSet = maskSet;
        return state.strokeEvents.back().ticket;
    }
    FrameState::StrokeEvent end;
    end.at = state.paintOps.size();
    end.keepsMasks = keepsMasks;
    end.maskSet = maskSet;
    end.ticket = ++state.strokeEndsQueued;
    const uint64_t ticket = end.ticket;
    state.strokeEvents.push_back(std::move(end));
    return ticket;
}

bool strokeEndQueued(const FrameState& state)
{
    return std::any_of(state.strokeEvents.begin(), state.strokeEvents.end(),
                       [](const FrameState::StrokeEvent& e) { return !e.start; });
}

const FrameState::StrokeSettings& latestStrokeSettings(const FrameState& state)
{
    // Searched from the back, so an end queued after the start does not hide it. The returned
    // reference points into the state and must not outlive a change to it.
    for (auto it = state.strokeEvents.rbegin(); it != state.strokeEvents.rend(); ++it)
        if (it->start)
            return it->settings;
    return state.stroke;
}

void startStrokeTiles(FrameState& state)
{
    if (state.endedStrokeSet >= 0) {
        // The last stroke's tiles were not composited yet: they go with this stroke's tiles, and
        // their set is composited in full when this stroke paints another one.
        state.staleCacheSets.insert(state.endedStrokeSet);
        state.endedStrokeSet = -1;
    } else {
        state.dirtyTiles.clear();
    }
}

void finishStroke(FrameState& state, const FrameState::StrokeEvent& end, int active, bool localOnly)
{
    // The counter moves only once the stroke's last dabs are in the mask: moved at the release, a
    // filter evaluated before them would be kept under the new key and never see them.
    if (end.maskSet >= 0)
        ++state.changeCounters[end.maskSet];
    state.compositeDirty = true;
    state.skipMaskEvaluation = end.keepsMasks;
    state.lightDirtyMarks = false;
    // The cheap path needs an active set, a stroke that painted no mask, tiles to work on and a
    // composite confined to them; otherwise the whole set is marked dirty.
    if (active >= 0 && end.keepsMasks && !state.dirtyTiles.empty() && localOnly) {
        // The stroke's tiles are composited once more (its last dabs) and dilated; nothing else moved.
        state.endedStrokeSet = active;
    } else {
        state.dirtyTiles.clear();
        if (active >= 0) {
            state.dirtySets.insert(active);
            state.compositeChannels.erase(active);
        }
    }
    // From here latestStrokeSettings() gives defaults unless another start is queued.
    state.stroke = FrameState::StrokeSettings();
    state.strokeReleasePending = true;
}

void dropEndedStrokeTiles(FrameState& state)
{
    if (state.endedStrokeSet < 0)
        return;
    requestSetComposite(state, state.endedStrokeSet);
    state.endedStrokeSet = -1;
    state.dirtyTiles.clear();
}

void enqueuePaintOperations(FrameState& state, const std::vector<PaintOperation>& ops, const RecordCamera* camera)
{
    if (ops.empty())
        return;
    FrameState::PaintOpGroup group;
    // Taken before the append: 3 operations added to 12 form a group beginning at 12.
    group.begin = state.paintOps.size();
    if (camera)
        group.camera = *camera;
    state.paintOpGroups.push_back(std::move(group));
    state.paintOps.insert(state.paintOps.end(), ops.begin(), ops.end());
}

void dropQueuedPaintOperations(FrameState& state)
{
    state.paintOps.clear();
    state.paintOpGroups.clear();
    state.paintOpsWaiting = false;
    state.paintOpsBeforeReplay = false;
    // The positions counted operations that are gone; an event left at 40 would lie beyond the
    // emptied queue.
    for (FrameState::StrokeEvent& event : state.strokeEvents)
        event.at = 0;
}

} // namespace tsln::render
