/*
 * Turns the covered texels of each row into running sums of work and finds by binary search the
 * texel at which a work offset falls.
 */
#include "bake/BakeSliceWork.h"

#include <algorithm>

namespace tsln::render {

BakeSliceWork::BakeSliceWork(int size, const std::vector<int>& coveredPerRow) : m_size(size > 0 ? size : 0)
{
    m_rowStart.reserve(size_t(m_size) + 1);
    m_rowStart.push_back(0);
    for (int y = 0; y < m_size; ++y) {
        const int covered = size_t(y) < coveredPerRow.size() ? std::clamp(coveredPerRow[size_t(y)], 0, m_size) : 0;
        // A row of 4 texels with 2 covered costs 4 + 63 * 2 = 130 units; 65 units into it, texelAt
        // reaches texel 65 * 4 / 130 = 2.
        m_rowStart.push_back(m_rowStart.back() + m_size + (kCoveredWeight - 1) * covered);
    }
}

int64_t BakeSliceWork::texelAt(int64_t work) const
{
    if (m_size == 0 || work <= 0)
        return 0;
    if (work >= total())
        return int64_t(m_size) * m_size;
    // Every row costs at least its width, so the row starts rise strictly.
    const auto after = std::upper_bound(m_rowStart.begin(), m_rowStart.end(), work);
    const int64_t row = int64_t(after - m_rowStart.begin()) - 1;
    const int64_t into = work - m_rowStart[size_t(row)];
    const int64_t rowWork = m_rowStart[size_t(row) + 1] - m_rowStart[size_t(row)];
    return row * m_size + into * m_size / rowWork;
}

} // namespace tsln::render
