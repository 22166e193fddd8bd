#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace tsln::render {

struct FrameState;

// What an edit marks for the next frame, and what the edits of the document marked since the last
// frame: one type from the command or panel that makes the edit, through the session that gathers
// the marks, to the renderer's frame that turns them into work. It holds layer edits, and composite
// requests with the texture sets they name (a negative index names every set, as does an empty
// list) and the flags of the marks. Plain data, no GL: commands build it without the renderer.
struct FrameDirtyMarks
{
    bool layersDirty = false;     // the layer set changed: the store is reconciled with the project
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

    // The layer set changed; no composite by itself.
    static FrameDirtyMarks layers()
    {
        FrameDirtyMarks m;
        m.layersDirty = true;
        return m;
    }
    // The composite of `set`, every set when negative (which always re-evaluates masks and
    // regenerates content).
    static FrameDirtyMarks compositeOf(int set, bool masksChanged, bool contentChanged)
    {
        FrameDirtyMarks m;
        m.composite = true;
        if (set < 0) {
            m.allSets = true;
            masksChanged = contentChanged = true;
        } else {
            m.sets.insert(set);
        }
        m.reevaluateMasks = masksChanged;
        m.structural = contentChanged;
        return m;
    }
    // The light composite mark of `set` limited to `channels`; every set in full when negative.
    static FrameDirtyMarks compositeChannels(int set, std::uint32_t channels)
    {
        if (set < 0)
            return compositeOf(set, false, false);
        FrameDirtyMarks m;
        m.composite = true;
        m.sets.insert(set);
        m.channels[set] = channels;
        return m;
    }

    bool empty() const { return !layersDirty && !composite; }

    // Adds `other`: marks accumulate until the frame takes them and never take back what an earlier
    // one asked for. A negative or every-set mark names every set whatever was listed before; a set
    // already marked on every channel stays whole, and a limit is dropped by a whole mark of its set.
    FrameDirtyMarks& operator|=(const FrameDirtyMarks& other)
    {
        layersDirty = layersDirty || other.layersDirty;
        if (!other.composite)
            return *this;
        reevaluateMasks = reevaluateMasks || other.reevaluateMasks;
        structural = structural || other.structural;
        for (int set : other.sets) {
            const auto limit = other.channels.find(set);
            if (limit == other.channels.end()) {
                channels.erase(set);
            } else {
                const bool markedWhole =
                    composite && (allSets || sets.empty() || (sets.count(set) != 0 && channels.count(set) == 0));
                if (!markedWhole)
                    channels[set] |= limit->second;
            }
            if (!allSets)
                sets.insert(set);
        }
        if (other.allSets || other.sets.empty())
            allSets = true;
        composite = true;
        return *this;
    }
    friend FrameDirtyMarks operator|(FrameDirtyMarks a, const FrameDirtyMarks& b) { return a |= b; }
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
