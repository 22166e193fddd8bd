#pragma once

#include "model/PaintOperation.h"
#include "render/StrokeContext.h"

#include <vector>

namespace tsln::render {

struct FrameState;

// The stroke bookkeeping the renderer does on the frame state between frames. The paint
// coordinator serves what these leave pending at the next frame.

// Empties the stroke's dirty tiles (keeps those an ended stroke still waits for), copies the stroke flags, clears the filter-drag flag and moves
// the masked-texture list and the island mask into the frame state, raising their begin flags. A
// context without masked textures (or without a resolution) or without island bytes leaves that
// part alone.
void beginStroke(FrameState& state, StrokeContext context);

// Raises the stroke-ended flag, saves the skip-mask-evaluation value for the stroke end, advances
// the mask change counter of `activeSet` when the stroke painted a mask, and clears the stroke flags.
// Dabs already queued belong to the ending stroke: while any wait, the flags that say where and how
// they paint (selection, tip, stencil) stay until the paint coordinator has painted them.
void endStroke(FrameState& state, int activeSet);

// Gives up the tile composite an ended stroke still waits for: its set is composited in full
// instead, and the dirty tiles are emptied.
void dropEndedStrokeTiles(FrameState& state);

// Clears the flags that say where and how a stroke's dabs paint.
void clearStrokeTargetFlags(FrameState& state);

// Appends the operations to the frame's paint queue as one group: no draw joins them to dabs
// queued before.
void enqueuePaintOperations(FrameState& state, const std::vector<PaintOperation>& ops);

} // namespace tsln::render
