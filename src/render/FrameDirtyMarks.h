#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace tsln::render {

struct FrameState;

// What the edits of the document marked since the last frame, as the session records them and the
// frame takes them: layer edits, and composite requests with the texture sets they name (a negative
// index names every set, as does an empty list) and the flags of the marks.
struct FrameDirtyMarks
{
    bool layersDirty = false;
    bool composite = false;       // at least one composite mark was recorded
    std::set<int> sets;
    bool allSets = false;
    bool reevaluateMasks = false; // mask inputs changed: masks must be evaluated again
    // The content changed (the stack's shape, a fill, an image): no cached pre-lit or effect result
    // is reused. With reevaluateMasks the masks are evaluated as well.
    bool structural = false;
    // Named sets whose mark reaches only these channels (bit c = channel c); a named set without an
    // entry is marked on every channel. Only light marks (no mask or content change) carry limits.
    std::map<int, std::uint32_t> channels;
};

// Turns the marks into the frame's pending work. A mark leaves the mask
// change counters alone: it says what to evaluate again, not that painted mask pixels or bakes
// changed. Those advance the counter where they are written (a mask stroke's end, an upload or a
// dropped texture, a replay, a bake run, a change of which bakes a set has), so cached surface
// filters survive edits that leave their inputs as they were.
void applyFrameDirtyMarks(FrameState& frame, const FrameDirtyMarks& marks);

// Asks for the composite of `set` in every channel: the frame's request narrows to that set when
// nothing else is pending, adds it to the named sets, and a pending request for every set stays.
void requestSetComposite(FrameState& frame, int set);

} // namespace tsln::render
