#pragma once

#include "model/PaintOperation.h"
#include "model/StrokeRecord.h"
#include "render/RecordCamera.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace tsln {

class Project;

// A paint target of one stroke. The whole triple is the key, so no two targets can share one.
struct RecordedTarget
{
    bool toMask = false;
    uint32_t maskEntryId = 0;
    int32_t channel = 0;

    auto operator<=>(const RecordedTarget&) const = default;
};

// The targets whose first record of the running stroke already carries the clip mask; the viewport
// empties it when a stroke begins.
using RecordedTargets = std::set<RecordedTarget>;

// What the viewport knows about the running stroke when it records a frame's dabs.
struct StrokeRecordingInputs
{
    const RecordCamera* camera = nullptr;       // null: no camera data this frame
    const std::vector<uint8_t>* clipMask = nullptr; // the stroke's clip mask; null or empty = none
    int32_t clipMaskSize = 0;                   // its side
    bool fillStroke = false;                    // Fill-tool stroke: procedural circles, no stamp
    bool paintSelectStroke = false;             // paint-select strokes are painted, never recorded
    std::string_view tipId;                     // the stroke brush's tip id
};

// Stamp kind of a brush tip id: 1 square, 2 hexagon, 3 an "alpha/" or "image/" reference, else 0.
int32_t stampKindForTip(std::string_view tipId);

// The record replay turns back into the same dab. Marks the target in `recorded` when this record
// is the one that carries the clip mask.
StrokeRecord makeStrokeRecord(const PaintOperation& op, const StrokeRecordingInputs& in, RecordedTargets& recorded);

// Appends one record per operation, in queue order, to its layer in the active texture set (the
// operations are the group the renderer gets next: the records that begin its draws say so), and
// writes a record-write block to the paint-dispatch log when that is on. Operations of a
// paint-select stroke, without a project or whose layer is not in the active set are not recorded
// (they are still painted). Returns the number of records appended.
size_t recordPaintOperations(Project* project, const std::vector<PaintOperation>& ops,
                             const StrokeRecordingInputs& in, RecordedTargets& recorded);

} // namespace tsln
