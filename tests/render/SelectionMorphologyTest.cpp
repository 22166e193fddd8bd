// Grow, shrink and feather of selection images, on small hand-drawn masks.
#include "render/SelectionMorphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tsln::render::SelectionMorphology {
namespace {

// A picture in characters: '#' = 255, '.' = 0, 'o' = 128 (for regions: inside), digits d = d * 10.
std::vector<uint8_t> draw(const std::vector<std::string>& rows)
{
    // Rows are joined without separators, so a picture must have as many columns as rows to be a
    // valid image. 'o' is the lowest value that counts as inside a region. No rows give an empty
    // vector, which stands for no region at all.
    std::vector<uint8_t> out;
    for (const std::string& row : rows) {
        for (char c : row) {
            if (c == '#')
                out.push_back(255);
            else if (c == 'o')
                out.push_back(128);
            else if (c >= '0' && c <= '9')
                out.push_back(uint8_t((c - '0') * 10));
            else
                out.push_back(0);
        }
    }
    return out;
}

// Prints the values in decimal, one image row per line, for failure messages; the image must hold
// at least size * size bytes.
std::string show(const std::vector<uint8_t>& image, int size)
{
    std::string out;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            out += std::to_string(image[size_t(y) * size + x]) + " ";
        out += "\n";
    }
    return out;
}

// The number of rows in before sets the image size. An empty region means the whole image takes
// part.
struct MorphCase {
    const char* what;
    bool grow;
    int iterations;
    std::vector<std::string> before, region, after;
};

// Regions: 'o' or '#' inside, '.' outside.
TEST(SelectionMorphologyTest, GrowAndShrinkOnHandDrawnMasks)
{
    // In the winding cases a diagonal step counts as one. From (0, 0) growth reaches (4, 1) in 4
    // passes, (0, 3) in 8, (1, 4) in 9 and (4, 4) in 12, so nine passes fill only two texels of
    // the last row. The shrink starts from the 0 at (4, 4), reaches (0, 1) in 5 passes and (2, 0)
    // in 7, leaving the last two texels of the top row. Texels outside the region keep their
    // values in both directions.
    const MorphCase cases[] = {
        {"grow a single texel", true, 1,
         {".....", ".....", "..#..", ".....", "....."}, {},
         {".....", ".###.", ".###.", ".###.", "....."}},
        {"grow at the corner stays in the image", true, 1,
         {"#....", ".....", ".....", ".....", "....."}, {},
         {"##...", "##...", ".....", ".....", "....."}},
        {"two passes read only the previous pass", true, 2,
         {".......", ".......", ".......", "...#...", ".......", ".......", "......."}, {},
         {".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
        {"grow takes the maximum, soft values too", true, 1,
         {"5....", ".....", "....2", ".....", "....."}, {},
         {"55...", "55.22", "...22", "...22", "....."}},
        {"a region wall stops growth and keeps its own texel", true, 3,
         {".....", ".#...", ".....", ".....", "....."},
         {"oo.oo", "oo.oo", "oo.oo", "oo.oo", "ooooo"},
         {"##...", "##...", "##...", "##...", "###.."}},
        {"shrink of a full image leaves the border alone", false, 1,
         {"#####", "#####", "#####", "#####", "#####"}, {},
         {"#####", "#####", "#####", "#####", "#####"}},
        {"shrink eats one texel from an inner hole", false, 1,
         {"#####", "#####", "##.##", "#####", "#####"}, {},
         {"#####", "#...#", "#...#", "#...#", "#####"}},
        {"shrink is not eroded by texels outside the region", false, 1,
         {"#####", "#####", "#####", "#####", "....."},
         {"ooooo", "ooooo", "ooooo", "ooooo", "....."},
         {"#####", "#####", "#####", "#####", "....."}},
        // The region winds back and forth: growth follows it twelve texels, far more than the
        // image is wide, and shrinking eats back along the same path.
        {"grow follows a winding region beyond the image width", true, 12,
         {"#....", ".....", ".....", ".....", "....."},
         {"ooooo", "....o", "ooooo", "o....", "ooooo"},
         {"#####", "....#", "#####", "#....", "#####"}},
        {"grow stops where the winding path runs out", true, 9,
         {"#....", ".....", ".....", ".....", "....."},
         {"ooooo", "....o", "ooooo", "o....", "ooooo"},
         {"#####", "....#", "#####", "#....", "##..."}},
        {"shrink follows a winding region beyond the image width", false, 7,
         {"#####", "#####", "#####", "#####", "####."},
         {"ooooo", "o....", "ooooo", "....o", "ooooo"},
         {"...##", ".####", ".....", "####.", "....."}},
        {"a region of the wrong size is ignored", true, 1,
         {"...", ".#.", "..."}, {"o"},
         {"###", "###", "###"}},
        {"zero iterations change nothing", true, 0,
         {"...", ".#.", "..."}, {},
         {"...", ".#.", "..."}},
    };
    for (const MorphCase& c : cases) {
        const int size = int(c.before.size());
        std::vector<uint8_t> image = draw(c.before);
        const std::vector<uint8_t> region = draw(c.region);
        if (c.grow)
            dilate(image, size, c.iterations, region);
        else
            erode(image, size, c.iterations, region);
        EXPECT_EQ(image, draw(c.after)) << c.what << "\n" << show(image, size);
    }
}

TEST(SelectionMorphologyTest, FeatherIsATruncatingBoxBlurRenormalisedAtTheBorder)
{
    // Radius 1 around a lone 255: rows 85 after the horizontal pass, 28 after the vertical one.
    std::vector<uint8_t> image = draw({".......", ".......", ".......", "...#...", ".......", ".......", "......."});
    boxFeather(image, 7, 1);
    std::vector<uint8_t> expected(49, 0);
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x)
            expected[size_t(y) * 7 + x] = 28;
    EXPECT_EQ(image, expected) << show(image, 7);

    // At the corner the window shrinks: horizontally 255/2 = 127 at column 0 and 255/3 = 85 at
    // column 1; vertically row 0 averages two rows (127/2, 85/2) and row 1 three (127/3, 85/3).
    image = draw({"#...", "....", "....", "...."});
    boxFeather(image, 4, 1);
    std::vector<uint8_t> corner(16, 0);
    // Both passes drop the fraction: 255/2 gives 127 and 127/2 gives 63, where rounding to nearest
    // would end at 64.
    corner[0] = 63;
    corner[1] = 42;
    corner[4] = 42;
    corner[5] = 28;
    EXPECT_EQ(image, corner) << show(image, 4);

    // A flat image stays flat, however wide the window.
    std::vector<uint8_t> flat(25, 200);
    boxFeather(flat, 5, 1000);
    EXPECT_EQ(flat, std::vector<uint8_t>(25, 200));
}

TEST(SelectionMorphologyTest, FeatherInsideARegionIgnoresAndKeepsTheOutside)
{
    // Left column outside the region holds 255s that must neither blur in nor change.
    std::vector<uint8_t> image = draw({"#....", "#....", "#.#..", "#....", "#...."});
    const std::vector<uint8_t> region = draw({".oooo", ".oooo", ".oooo", ".oooo", ".oooo"});
    boxFeather(image, 5, 1, region);
    std::vector<uint8_t> expected = draw({"#....", "#....", "#....", "#....", "#...."});
    // The lone 255 at (2, 2): its 3x3 neighbourhood inside the region gets 255/3/3 = 28; column 1
    // sees only two inside texels horizontally (columns 1 and 2): 255/2 = 127, then 127/3 = 42.
    for (int y = 1; y <= 3; ++y) {
        // Only rows 1 to 3 have row 2 in their vertical window, and column 4 sees only columns 3
        // and 4, so the rest of the region stays 0.
        expected[size_t(y) * 5 + 1] = 42;
        expected[size_t(y) * 5 + 2] = 28;
        expected[size_t(y) * 5 + 3] = 28;
    }
    EXPECT_EQ(image, expected) << show(image, 5);
}

// The obvious per-texel forms, straight from the definitions, as oracles for the fast ones.
std::vector<uint8_t> slowMorph(std::vector<uint8_t> image, int n, int iterations, const std::vector<uint8_t>& region,
                               bool grow)
{
    // Inside starts at 128, and an empty region puts every texel inside.
    auto in = [&](int x, int y) { return region.empty() || region[size_t(y) * n + x] >= 128; };
    for (int it = 0; it < iterations; ++it) {
        // Each pass reads a copy of the previous one. Working in place would let a value run along
        // a whole row in a single pass instead of moving one texel.
        const std::vector<uint8_t> old = image;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                if (!in(x, y))
                    continue;
                int v = old[size_t(y) * n + x];
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        // Neighbours beyond the border or the region are skipped, not read as 0;
                        // otherwise erosion would eat inwards from every edge and region wall.
                        if (nx < 0 || ny < 0 || nx >= n || ny >= n || !in(nx, ny))
                            continue;
                        const int q = old[size_t(ny) * n + nx];
                        v = grow ? std::max(v, q) : std::min(v, q);
                    }
                image[size_t(y) * n + x] = uint8_t(v);
            }
        }
    }
    return image;
}

// Two passes, rows into temp and then columns from temp. The horizontal averages are already
// truncated when the vertical pass sums them, so a fast version that kept fractions between the
// passes would differ.
std::vector<uint8_t> slowFeather(std::vector<uint8_t> image, int n, int r, const std::vector<uint8_t>& region)
{
    auto in = [&](int x, int y) { return region.empty() || region[size_t(y) * n + x] >= 128; };
    std::vector<int> temp(image.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int sum = 0, count = 0;
            for (int k = x - r; k <= x + r; ++k)
                if (k >= 0 && k < n && in(k, y)) {
                    sum += image[size_t(y) * n + k];
                    ++count;
                }
            // An inside texel is in its own window, so count is at least 1. An outside texel may
            // have a count of 0, and this choice avoids dividing by it.
            temp[size_t(y) * n + x] = in(x, y) ? sum / count : image[size_t(y) * n + x];
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Skipped texels keep their original value, as this pass writes straight into image.
            // That is possible because it takes its sums from temp alone.
            if (!in(x, y))
                continue;
            int sum = 0, count = 0;
            for (int k = y - r; k <= y + r; ++k)
                if (k >= 0 && k < n && in(x, k)) {
                    // Only inside texels enter the sum, so the unblurred values that temp holds
                    // for outside texels never leak in.
                    sum += temp[size_t(k) * n + x];
                    ++count;
                }
            image[size_t(y) * n + x] = uint8_t(sum / count);
        }
    return image;
}

TEST(SelectionMorphologyTest, AgreesWithThePerTexelDefinitionOnRandomImagesAndRegions)
{
    uint32_t state = 12345;
    auto next = [&] {
        // Unsigned wrap-around gives arithmetic modulo 2^32. The top byte is used because the low
        // bits of such a generator repeat quickly: with an odd factor and an odd increment the
        // lowest bit just alternates.
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    // Size 1 has no neighbours at all, and size 2 has no texel away from the border.
    for (int n : {1, 2, 3, 5, 17, 33}) {
        for (bool withRegion : {false, true}) {
            std::vector<uint8_t> image(size_t(n) * n), region;
            for (uint8_t& v : image)
                v = next() < 60 ? 255 : next(); // some flat 255s among noise
            if (withRegion) {
                region.resize(image.size());
                for (uint8_t& v : region)
                    v = next() < 200 ? 255 : 0;
            }
            const std::string where = "size " + std::to_string(n) + (withRegion ? " with region" : "");
            // Forty passes are more than the 32 steps across the largest image, so without a
            // region each texel ends at the maximum or minimum of the whole image.
            for (int it : {1, 2, 3, 40}) {
                std::vector<uint8_t> a = image, b = image;
                dilate(a, n, it, region);
                erode(b, n, it, region);
                EXPECT_EQ(a, slowMorph(image, n, it, region, true)) << where << " dilate " << it;
                EXPECT_EQ(b, slowMorph(image, n, it, region, false)) << where << " erode " << it;
            }
            // Radius 40 covers the whole row or column at every size here, so both ends of the
            // window are clipped at once.
            for (int r : {1, 2, 5, 40}) {
                std::vector<uint8_t> f = image;
                boxFeather(f, n, r, region);
                EXPECT_EQ(f, slowFeather(image, n, r, region)) << where << " feather " << r;
            }
        }
    }
}

TEST(SelectionMorphologyTest, ImagesOfTheWrongSizeAreLeftAlone)
{
    std::vector<uint8_t> image(10, 255);
    // The single 0 makes a change visible: on a flat image growing, shrinking and blurring would
    // all give back the same bytes. Ten bytes match neither 3 x 3 nor the size 0 tried last.
    image[3] = 0;
    const std::vector<uint8_t> before = image;
    dilate(image, 3, 1);
    erode(image, 3, 1);
    boxFeather(image, 3, 1);
    dilate(image, 0, 1);
    EXPECT_EQ(image, before);
}

} // namespace
} // namespace tsln::render::SelectionMorphology
