#pragma once

#include "model/PaintOperation.h"
#include "model/StrokeRecord.h"
#include "render/FrameState.h"
#include "render/PaintReach.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tsln::render {

// Whether two queued operations can share one draw: same stroke, target and uniform settings. The
// colour is compared as floats, so a NaN component never matches.
bool sameLiveBatch(const PaintOperation& first, const PaintOperation& next);

// The end of the live draw that begins at `begin` in a group of queued operations ending at
// `groupEnd`: the operations after it that share its batch. The recorder and the live path split a
// group by this one rule, so each record knows whether its dab began a draw.
size_t liveBatchEnd(const std::vector<PaintOperation>& ops, size_t begin, size_t groupEnd);

// The live draws of a paint queue in order, as [begin, end) ranges: each group (`groups` ascending,
// as the queue keeps them; none means one group) split by liveBatchEnd.
std::vector<std::pair<size_t, size_t>> liveDraws(const std::vector<PaintOperation>& ops,
                                                 const std::vector<FrameState::PaintOpGroup>& groups);

// Whether a record may join the replay batch that `first` opened: same target and every setting
// that reaches the paint program, the camera bytewise; never a record that began a live draw.
bool sameReplayBatch(const StrokeRecord& first, const StrokeRecord& next);

// The order in which a layer's records are replayed: `indices` (into `records`, ascending) as they
// are when every record shares the first one's target, else stable-sorted by target (channels
// before the mask, then mask entry id, then channel index; a mask record's channel is no part of
// its target).
std::vector<size_t> replayOrder(const std::vector<StrokeRecord>& records, std::vector<size_t> indices);

// The pieces a costly brush-path dab is drawn in where it may spread over calls: the cells of a
// grid of `side` texels that meet what it can reach (`reach`; null: all of the target), row by row
// from the first, each clipped to the target of `size` texels. Every texel the dab can write lies in
// one of them, so the dab drawn a piece at a time writes each texel once, as drawn whole.
std::vector<TexelRect> dabPieces(const std::vector<TexelRect>* reach, int32_t size, int32_t side);
// What each piece costs, by the texels of `reach` (null: all of the piece) it holds, 1 at least.
std::vector<int64_t> pieceWeights(const std::vector<TexelRect>& pieces, const std::vector<TexelRect>* reach);

// Live painting and replay draw a box-smoothing dab so from this canvas side on, in pieces of this
// side: each texel of a box smooth averages up to 17 x 17 of the snapshot's, which each piece reads
// from the averages its cell keeps for the stroke (taken per dab, one dab at 4096 costs a second or
// more on a software rasteriser), and a long dab is cut between pieces.
constexpr int32_t kDabPiecesFrom = 2048;
constexpr int32_t kDabPieceSide = 256;

// The smoothing radius of a dab at resolution r: `radius`, or r x `relative` rounded and clamped to
// 1..64 when `relative` is above 0.
int32_t smoothRadiusFor(int32_t radius, float relative, int32_t resolution);

} // namespace tsln::render
