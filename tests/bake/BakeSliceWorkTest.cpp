// The work table of a bake map: work offsets to texel offsets, against a walk over every texel.
#include "bake/BakeSliceWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tsln::render {
namespace {

TEST(BakeSliceWorkTest, WorkMapsToTexelsLikeAWalkOverTheTexels)
{
    struct Case {
        const char* what;
        int size;
        std::vector<int> coveredPerRow;
    };
    const Case cases[] = {
        {"empty rows and full rows", 4, {0, 4, 2, 0}},
        {"one texel", 1, {1}},
        {"nothing covered", 5, {0, 0, 0, 0, 0}},
        {"counts beyond the row are clamped", 3, {9, -2, 1}},
        {"missing rows count as uncovered", 6, {6, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BakeSliceWork work(c.size, c.coveredPerRow);
        const int64_t texels = int64_t(c.size) * c.size;
        // The obvious table: the work before each row, from a walk over the rows.
        std::vector<int64_t> rowStart = {0};
        for (int y = 0; y < c.size; ++y) {
            const int covered = y < int(c.coveredPerRow.size()) ? std::clamp(c.coveredPerRow[size_t(y)], 0, c.size) : 0;
            rowStart.push_back(rowStart.back() + (c.size - covered) + covered * BakeSliceWork::kCoveredWeight);
        }
        ASSERT_EQ(work.total(), rowStart.back());
        EXPECT_EQ(work.texelAt(-5), 0);
        EXPECT_EQ(work.texelAt(0), 0);
        EXPECT_EQ(work.texelAt(work.total()), texels);
        EXPECT_EQ(work.texelAt(work.total() + 7), texels);
        int64_t last = 0;
        for (int64_t w = 0; w <= work.total(); ++w) {
            const int64_t t = work.texelAt(w);
            ASSERT_GE(t, last) << "work " << w;
            ASSERT_LE(t, texels);
            last = t;
        }
        // Each row begins where its work begins.
        for (int y = 0; y < c.size; ++y)
            EXPECT_EQ(work.texelAt(rowStart[size_t(y)]), int64_t(y) * c.size) << "row " << y;
    }
    // A row of 4 with 2 covered costs 2 + 128 = 130: half its work is half its texels.
    const BakeSliceWork work(4, {0, 4, 2, 0});
    EXPECT_EQ(work.texelAt(4 + 256 + 65), 2 * 4 + 2);
}

} // namespace
} // namespace tsln::render
