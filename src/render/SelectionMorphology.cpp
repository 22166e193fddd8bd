#include "render/SelectionMorphology.h"

#include <algorithm>

namespace tsln::render::SelectionMorphology {

namespace {

constexpr uint8_t kInside = 128;

bool validImage(const std::vector<uint8_t>& image, int size)
{
    return size > 0 && image.size() == size_t(size) * size_t(size);
}

// The region applies only when it covers the image exactly.
const uint8_t* regionOf(const std::vector<uint8_t>& region, int size)
{
    return region.size() == size_t(size) * size_t(size) ? region.data() : nullptr;
}

// out = pick over the 3x3 neighbourhood clipped to the image. The square window is separable: a
// pass over each row's three columns, then one over each column's three rows, which vectorises.
template <typename Pick>
void pick3x3(const uint8_t* __restrict in, uint8_t* __restrict out, std::vector<uint8_t>& rows, int size, Pick pick)
{
    const size_t n = size_t(size);
    rows.resize(n * n);
    for (size_t y = 0; y < n; ++y) {
        const uint8_t* __restrict src = in + y * n;
        uint8_t* __restrict dst = rows.data() + y * n;
        if (n == 1) {
            dst[0] = src[0];
            continue;
        }
        dst[0] = pick(src[0], src[1]);
        for (size_t x = 1; x + 1 < n; ++x)
            dst[x] = pick(pick(src[x - 1], src[x]), src[x + 1]);
        dst[n - 1] = pick(src[n - 2], src[n - 1]);
    }
    for (size_t y = 0; y < n; ++y) {
        const uint8_t* __restrict mid = rows.data() + y * n;
        const uint8_t* __restrict up = y > 0 ? mid - n : mid;
        const uint8_t* __restrict down = y + 1 < n ? mid + n : mid;
        uint8_t* __restrict dst = out + y * n;
        for (size_t x = 0; x < n; ++x)
            dst[x] = pick(pick(up[x], mid[x]), down[x]);
    }
}

// One 3x3 pick per iteration, each reading only the previous iteration. With a region, texels
// outside it take the pick's neutral value so they never win, and keep their own value afterwards.
template <typename Pick>
void morph(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& regionBytes,
           uint8_t neutral, Pick pick)
{
    if (iterations <= 0 || !validImage(image, size))
        return;
    const uint8_t* region = regionOf(regionBytes, size);
    std::vector<uint8_t> source(image.size()), rows;
    if (!region) {
        // After size - 1 passes every texel has seen the whole image; more change nothing.
        iterations = std::min(iterations, size);
        for (int it = 0; it < iterations; ++it) {
            source = image;
            pick3x3(source.data(), image.data(), rows, size, pick);
        }
        return;
    }
    // Inside a region values travel along paths that stay in it, which can wind far longer than
    // the image is wide; the passes stop once one changes nothing, as every later one would repeat it.
    std::vector<uint8_t> picked(image.size());
    for (int it = 0; it < iterations; ++it) {
        for (size_t p = 0; p < image.size(); ++p)
            source[p] = region[p] >= kInside ? image[p] : neutral;
        pick3x3(source.data(), picked.data(), rows, size, pick);
        bool changed = false;
        for (size_t p = 0; p < image.size(); ++p) {
            if (region[p] >= kInside && image[p] != picked[p]) {
                image[p] = picked[p];
                changed = true;
            }
        }
        if (!changed)
            break;
    }
}

} // namespace

void dilate(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region)
{
    morph(image, size, iterations, region, 0, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

void erode(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region)
{
    morph(image, size, iterations, region, 255, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

namespace {

// Window sums slide along each row and down each column, so the cost does not grow with the radius.
template <bool kHasRegion>
void feather(std::vector<uint8_t>& image, int size, int radius, const uint8_t* region)
{
    const size_t n = size_t(size);
    auto inside = [&](size_t p) { return !kHasRegion || region[p] >= kInside; };

    // Horizontal pass: prefix sums of the inside values and counts of each row.
    std::vector<uint16_t> temp(image.size());
    std::vector<uint32_t> sum(n + 1), count(n + 1);
    for (size_t y = 0; y < n; ++y) {
        const size_t row = y * n;
        for (size_t x = 0; x < n; ++x) {
            const bool in = inside(row + x);
            sum[x + 1] = sum[x] + (in ? image[row + x] : 0u);
            count[x + 1] = count[x] + (in ? 1u : 0u);
        }
        for (size_t x = 0; x < n; ++x) {
            const size_t p = row + x;
            if (!inside(p)) {
                temp[p] = image[p];
                continue;
            }
            const size_t lo = x >= size_t(radius) ? x - size_t(radius) : 0;
            const size_t hi = std::min(n, x + size_t(radius) + 1);
            temp[p] = uint16_t((sum[hi] - sum[lo]) / (count[hi] - count[lo]));
        }
    }

    // Vertical pass: running column sums over the window rows [y - r, y + r].
    std::vector<uint32_t> colSum(n, 0), colCount(n, 0);
    auto addRow = [&](size_t y, int sign) {
        const size_t row = y * n;
        for (size_t x = 0; x < n; ++x) {
            if (inside(row + x)) {
                colSum[x] += uint32_t(sign) * temp[row + x];
                colCount[x] += uint32_t(sign);
            }
        }
    };
    for (size_t y = 0; y < std::min(n, size_t(radius)); ++y)
        addRow(y, 1);
    for (size_t y = 0; y < n; ++y) {
        if (y + size_t(radius) < n)
            addRow(y + size_t(radius), 1);
        if (y > size_t(radius))
            addRow(y - size_t(radius) - 1, -1);
        const size_t row = y * n;
        for (size_t x = 0; x < n; ++x) {
            const size_t p = row + x;
            if (inside(p))
                image[p] = uint8_t(colSum[x] / colCount[x]);
        }
    }
}

} // namespace

void boxFeather(std::vector<uint8_t>& image, int size, int radius, const std::vector<uint8_t>& regionBytes)
{
    if (radius <= 0 || !validImage(image, size))
        return;
    radius = std::min(radius, size); // a wider window covers nothing more
    if (const uint8_t* region = regionOf(regionBytes, size))
        feather<true>(image, size, radius, region);
    else
        feather<false>(image, size, radius, nullptr);
}

} // namespace tsln::render::SelectionMorphology
