#include "render/FrameDirtyMarks.h"

#include "render/FrameState.h"

namespace tsln::render {

void applyFrameDirtyMarks(FrameState& frame, const FrameDirtyMarks& marks, int setCount)
{
    if (marks.layersDirty)
        frame.layersDirty = true;
    if (!marks.composite)
        return;

    bool namesEverySet = marks.allSets || marks.sets.empty();
    if (namesEverySet) {
        frame.compositeDirty = true;
        frame.dirtySets.clear();
        frame.skipMaskEvaluation = false;
        frame.allCachesStale = true;
        frame.lightDirtyMarks = false;
    } else {
        for (int set : marks.sets) {
            frame.compositeDirty = true;
            if (set >= 0) {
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
    }

    if (!marks.reevaluateMasks)
        return;
    if (namesEverySet) {
        for (int set = 0; set < setCount; ++set)
            ++frame.changeCounters[set];
    } else {
        for (int set : marks.sets)
            ++frame.changeCounters[set];
    }
}

} // namespace tsln::render
