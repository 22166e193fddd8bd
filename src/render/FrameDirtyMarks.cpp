/*
 * Merges edit marks and single-set requests into the frame's pending composite work, so that a
 * request widens what is pending and does not narrow it. Both functions read compositeDirty
 * together with dirtySets, since an empty list means every set only while the flag is on. Pending
 * state is therefore read before either field is written.
 */
#include "render/FrameDirtyMarks.h"

#include "render/FrameState.h"

namespace tsln::render {

void applyFrameDirtyMarks(FrameState& frame, const FrameDirtyMarks& marks)
{
    if (marks.layersDirty)
        frame.layersDirty = true;
    // Without this return, a mark of layers alone, whose set list is empty, would count as every
    // set below.
    if (!marks.composite)
        return;

    // A mark adds work and never takes back work already pending from an earlier mark or write:
    // every set, mask evaluation and no reuse stay asked for until the frame runs.
    const bool wasPending = frame.compositeDirty;
    // Taken before the loop, whose inserts would make the list look like named sets.
    const bool everySetPending = wasPending && frame.dirtySets.empty();
    const bool masksPending = wasPending && !frame.skipMaskEvaluation;
    const bool noReusePending = wasPending && !frame.lightDirtyMarks;

    bool namesEverySet = marks.allSets || marks.sets.empty();
    if (namesEverySet) {
        frame.compositeDirty = true;
        frame.dirtySets.clear();
        frame.compositeChannels.clear();
        frame.skipMaskEvaluation = false;
        frame.allCachesStale = true;
        frame.lightDirtyMarks = false;
    } else {
        for (int set : marks.sets) {
            frame.compositeDirty = true;
            if (set >= 0) {
                const bool setPending = everySetPending || (wasPending && frame.dirtySets.count(set) != 0);
                const bool setLimited = frame.compositeChannels.count(set) != 0;
                const auto limit = marks.channels.find(set);
                // A limit joins a pending one: bits 0b01 and 0b10 give 0b11. A set pending without
                // a limit is already whole and gets none.
                if (limit == marks.channels.end() || marks.reevaluateMasks || marks.structural)
                    frame.compositeChannels.erase(set);
                else if (!setPending || setLimited)
                    frame.compositeChannels[set] |= limit->second;
                frame.dirtySets.insert(set);
                frame.staleCacheSets.insert(set);
            } else {
                namesEverySet = true;
            }
            if (marks.reevaluateMasks) {
                frame.skipMaskEvaluation = false;
                frame.lightDirtyMarks = false;
            } else if (marks.structural) {
                frame.skipMaskEvaluation = true;
            } else {
                frame.skipMaskEvaluation = true;
                frame.lightDirtyMarks = true;
            }
        }
        // Emptying the list undoes the loop's inserts, which would shrink a pending every-set
        // request to the named sets.
        if (everySetPending)
            frame.dirtySets.clear();
        if (namesEverySet || everySetPending)
            frame.compositeChannels.clear();
        if (masksPending)
            frame.skipMaskEvaluation = false;
        if (noReusePending)
            frame.lightDirtyMarks = false;
    }
}

void requestSetComposite(FrameState& frame, int set)
{
    // An empty dirty list means every set.
    if (!frame.compositeDirty)
        frame.dirtySets = {set};
    else if (!frame.dirtySets.empty())
        frame.dirtySets.insert(set);
    frame.compositeDirty = true;
    // A limit left here would keep the set's composite to a few channels.
    frame.compositeChannels.erase(set);
}

} // namespace tsln::render
