#pragma once

#include "model/PaintOperation.h"
#include "render/FrameState.h"
#include "render/RecordCamera.h"
#include "render/StrokeContext.h"

#include <vector>

namespace tsln::render {

// The stroke bookkeeping the renderer does on the frame state between frames, and the CPU half of
// applying it at the frame. A stroke's start and end are queued with its dabs: the paint
// coordinator applies each where it falls among them, so the dabs of a stroke that ended are
// painted with its own settings even when the next stroke began before their frame.

// Queues the stroke's start with what its dabs paint with (a context without masked textures or
// without a resolution masks nothing; one without island bytes clips nothing), notes whether the
// stroke can change mask inputs and clears the filter-drag flag.
void beginStroke(FrameState& state, StrokeContext context);

// Queues the stroke's end; when the stroke painted a mask, the end advances the mask change counter
// of `activeSet` where it is applied (finishStroke). Two ends with no start between are one end. The end's ticket: the paint coordinator
// tells by it when the end was applied and what the stroke reached.
uint64_t endStroke(FrameState& state, int activeSet);

// Whether a stroke's end is queued that the paint coordinator has not applied yet.
bool strokeEndQueued(const FrameState& state);

// The settings of the stroke handed over last: its queued start, else the one applied.
const FrameState::StrokeSettings& latestStrokeSettings(const FrameState& state);

// The frame-side bookkeeping of a start: the last stroke's tiles go with the new stroke's when the
// last one still waits for their composite, else they are emptied. The GPU state is the paint
// coordinator's.
void startStrokeTiles(FrameState& state);

// The frame-side bookkeeping of an end: a composite request for the stroke's tiles (or its whole
// set) and the release of its GPU state at the next frame. `active` is the active set, -1 for none;
// `localOnly` whether the set's composite changes outside the stroke's tiles only through them.
void finishStroke(FrameState& state, const FrameState::StrokeEvent& end, int active, bool localOnly);

// Gives up the tile composite an ended stroke still waits for: its set is composited in full
// instead, and the dirty tiles are emptied.
void dropEndedStrokeTiles(FrameState& state);

// Appends the operations to the frame's paint queue as one group: no draw joins them to dabs
// queued before. They are painted with `camera`, the one their records keep; null paints them with
// the camera of the frame that paints them.
void enqueuePaintOperations(FrameState& state, const std::vector<PaintOperation>& ops,
                            const RecordCamera* camera = nullptr);

// Empties the paint queue; queued starts and ends stay, in their order.
void dropQueuedPaintOperations(FrameState& state);

} // namespace tsln::render
