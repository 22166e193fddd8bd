/*
 * Decides which neighbouring paint operations or stroke records can share one draw, in what order
 * stored records are replayed, and how a square target is cut into tiles with a cost for each.
 * Live operations are split greedily: a run grows while each operation matches the run's first
 * one, and a group start always ends it. Replay uses a stricter match on records, and sorting by
 * target brings records of one target next to each other. The functions hold no state and make no
 * GL calls; they work only on their arguments.
 */
#include "render/PaintBatching.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace tsln::render {

namespace {

bool sameColor(const std::array<float, 4>& a, const std::array<float, 4>& b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Compares bit patterns, so unlike the float comparison above, 0.0 and -0.0 differ here while
// identical NaNs match.
template <typename T, size_t N>
bool sameBytes(const std::array<T, N>& a, const std::array<T, N>& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}

bool sameRecordTarget(const StrokeRecord& a, const StrokeRecord& b)
{
    if (a.toMask != b.toMask)
        return false;
    return a.toMask ? a.maskEntryId == b.maskEntryId : a.channel == b.channel;
}

} // namespace

bool sameLiveBatch(const PaintOperation& f, const PaintOperation& n)
{
    if (f.strokeId != n.strokeId || f.toMask != n.toMask || f.layerId != n.layerId)
        return false;
    if (f.toMask ? f.maskEntryId != n.maskEntryId : f.channel != n.channel)
        return false;
    return sameColor(f.color, n.color) && f.hardness == n.hardness && f.falloff == n.falloff &&
           f.useUvDistance == n.useUvDistance && f.paintThrough == n.paintThrough;
}

// Returns an exclusive end that is at least begin + 1, so a caller stepping from end to end always
// advances.
size_t liveBatchEnd(const std::vector<PaintOperation>& ops, size_t begin, size_t groupEnd)
{
    const size_t last = std::min(groupEnd, ops.size());
    size_t end = begin + 1;
    while (end < last && sameLiveBatch(ops[begin], ops[end]))
        ++end;
    return end;
}

std::vector<std::pair<size_t, size_t>> liveDraws(const std::vector<PaintOperation>& ops,
                                                 const std::vector<FrameState::PaintOpGroup>& groups)
{
    std::vector<std::pair<size_t, size_t>> draws;
    auto nextGroup = groups.begin();
    for (size_t begin = 0; begin < ops.size();) {
        // Skips groups that start at or before this run, leaving the next boundary ahead; this
        // relies on groups being sorted by begin. With five matching operations and groups
        // starting at 0 and 3, the draws are (0, 3) and (3, 5).
        while (nextGroup != groups.end() && nextGroup->begin <= begin)
            ++nextGroup;
        const size_t end = liveBatchEnd(ops, begin, nextGroup != groups.end() ? nextGroup->begin : ops.size());
        draws.emplace_back(begin, end);
        begin = end;
    }
    return draws;
}

bool sameReplayBatch(const StrokeRecord& f, const StrokeRecord& n)
{
    // Only the later record's flag is tested: it marks a forced break before n, while f may itself
    // carry it as the start of the batch.
    if (n.liveBatchStart || !sameRecordTarget(f, n) || !sameColor(f.color, n.color))
        return false;
    if (f.hardness != n.hardness || f.doMasking != n.doMasking || f.erase != n.erase || f.smooth != n.smooth ||
        f.smudge != n.smudge || f.smudgeCarry != n.smudgeCarry || f.smoothRadius != n.smoothRadius ||
        f.smoothRadiusRel != n.smoothRadiusRel || f.smoothStrength != n.smoothStrength || f.falloff != n.falloff ||
        f.strokeId != n.strokeId || f.hasCamera != n.hasCamera || f.paintThrough != n.paintThrough)
        return false;
    // Both records agree on hasCamera by now; without a camera the matrices are ignored and cannot
    // split a batch.
    if (f.hasCamera && (!sameBytes(f.viewProj, n.viewProj) || !sameBytes(f.cameraPos, n.cameraPos)))
        return false;
    return f.stampKind == n.stampKind && f.useUvDistance == n.useUvDistance && f.viewportPxW == n.viewportPxW &&
           f.viewportPxH == n.viewportPxH && f.stampRef == n.stampRef;
}

std::vector<size_t> replayOrder(const std::vector<StrokeRecord>& records, std::vector<size_t> indices)
{
    std::vector<size_t> order = std::move(indices);
    if (order.empty())
        return order;
    // The target only: a mask record's channel is the channel that happened to be active, and must
    // not reorder the strokes of one mask target.
    const auto key = [&](size_t i) {
        const StrokeRecord& r = records[i];
        return r.toMask ? std::make_tuple(true, r.maskEntryId, int32_t(0)) : std::make_tuple(false, 0u, r.channel);
    };
    const auto firstKey = key(order.front());
    const bool mixed = std::any_of(order.begin(), order.end(), [&](size_t i) { return key(i) != firstKey; });
    // Stability keeps the stroke order within a target. Channel records sort before mask records,
    // so channels 2, 0, 2 at indices 4, 5, 6 give 5, 4, 6.
    if (mixed)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    return order;
}

// A null reach selects every tile, an empty one selects none. Each tile appears at most once, in
// row order, however many rectangles touch it.
std::vector<TexelRect> dabPieces(const std::vector<TexelRect>* reach, int32_t size, int32_t side)
{
    std::vector<TexelRect> pieces;
    if (size <= 0 || side <= 0)
        return pieces;
    // Rounds up so a partial last tile is kept: size 100 with side 40 gives 3 cells, the last
    // spanning 80 to 100.
    const int32_t cells = (size + side - 1) / side;
    std::vector<bool> met(size_t(cells) * size_t(cells), reach == nullptr);
    if (reach) {
        const TexelRect target{0, 0, size, size};
        for (const TexelRect& r : *reach) {
            const TexelRect in = r.intersected(target);
            if (in.empty())
                continue;
            // The far edges are exclusive, hence the - 1: a rectangle ending at x1 = 40 with side
            // 40 stays in cell 0.
            for (int32_t cy = in.y0 / side; cy <= (in.y1 - 1) / side; ++cy)
                for (int32_t cx = in.x0 / side; cx <= (in.x1 - 1) / side; ++cx)
                    met[size_t(cy) * size_t(cells) + size_t(cx)] = true;
        }
    }
    for (int32_t cy = 0; cy < cells; ++cy)
        for (int32_t cx = 0; cx < cells; ++cx)
            if (met[size_t(cy) * size_t(cells) + size_t(cx)])
                pieces.push_back({cx * side, cy * side, std::min(size, (cx + 1) * side), std::min(size, (cy + 1) * side)});
    return pieces;
}

std::vector<int64_t> pieceWeights(const std::vector<TexelRect>& pieces, const std::vector<TexelRect>* reach)
{
    std::vector<int64_t> weights;
    weights.reserve(pieces.size());
    for (const TexelRect& piece : pieces) {
        int64_t reached = 0;
        if (reach)
            for (const TexelRect& r : *reach)
                reached += r.intersected(piece).area();
        // Overlapping reach rectangles are counted repeatedly, so the sum is capped at the piece's
        // area: 2000 on a 40 x 40 piece becomes 1600. The inner max keeps the upper bound from
        // dropping below 1, which clamp requires.
        weights.push_back(std::clamp<int64_t>(reach ? reached : piece.area(), 1, std::max<int64_t>(1, piece.area())));
    }
    return weights;
}

int32_t smoothRadiusFor(int32_t radius, float relative, int32_t resolution)
{
    // Written as a negation so that NaN also falls back to the absolute radius, which is returned
    // unclamped.
    if (!(relative > 0.0f))
        return radius;
    // Adding 0.5 before the truncating cast rounds to nearest: 2048 * 0.005 gives about 10.74, so
    // 10. Clamping while still a double keeps the cast in range.
    const double scaled = double(resolution) * double(relative) + 0.5;
    return int32_t(std::clamp(scaled, 1.0, 64.0));
}

} // namespace tsln::render
