#pragma once

#include <cstdint>
#include <vector>

namespace tsln::render {

// The work of a bake map, by texel: a texel outside the UV islands costs one unit, a covered one
// kCoveredWeight (it traces rays), so that a slice of a given work costs about the same wherever it
// lies on the map. Built from the covered texels of each row; within a row the work is taken as
// spread evenly. Work offsets map to texel offsets (row-major, row 0 first) monotonically, with 0 at
// 0 and the total at the last texel's end, so slices that follow one another in work follow one
// another in texels.
class BakeSliceWork
{
public:
    static constexpr int64_t kCoveredWeight = 64;

    BakeSliceWork() = default;
    // `coveredPerRow` holds one count per row of a size-square target.
    BakeSliceWork(int size, const std::vector<int>& coveredPerRow);

    int size() const { return m_size; }
    int64_t total() const { return m_rowStart.empty() ? 0 : m_rowStart.back(); }
    // The texel offset where the given work begins; the work is clamped to [0, total].
    int64_t texelAt(int64_t work) const;

private:
    int m_size = 0;
    std::vector<int64_t> m_rowStart; // work before each row, and the total last
};

} // namespace tsln::render
