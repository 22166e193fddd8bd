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

template <typename Pick>
void morph(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& regionBytes, Pick pick)
{
    if (iterations <= 0 || !validImage(image, size))
        return;
    // After size - 1 passes every texel has seen the whole image; more change nothing.
    iterations = std::min(iterations, size);
    const uint8_t* region = regionOf(regionBytes, size);
    std::vector<uint8_t> old(image.size());
    for (int it = 0; it < iterations; ++it) {
        old.swap(image);
        image = old;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const size_t p = size_t(y) * size + x;
                if (region && region[p] < kInside)
                    continue;
                uint8_t v = old[p];
                for (int dy = -1; dy <= 1; ++dy) {
                    const int ny = y + dy;
                    if (ny < 0 || ny >= size)
                        continue;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= size)
                            continue;
                        const size_t q = size_t(ny) * size + nx;
                        if (region && region[q] < kInside)
                            continue;
                        v = pick(v, old[q]);
                    }
                }
                image[p] = v;
            }
        }
    }
}

} // namespace

void dilate(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region)
{
    morph(image, size, iterations, region, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

void erode(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region)
{
    morph(image, size, iterations, region, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

void boxFeather(std::vector<uint8_t>& image, int size, int radius, const std::vector<uint8_t>& regionBytes)
{
    if (radius <= 0 || !validImage(image, size))
        return;
    radius = std::min(radius, size); // a wider window covers nothing more
    const uint8_t* region = regionOf(regionBytes, size);
    auto inside = [&](size_t p) { return !region || region[p] >= kInside; };

    std::vector<uint16_t> temp(image.size());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const size_t p = size_t(y) * size + x;
            if (!inside(p)) {
                temp[p] = image[p];
                continue;
            }
            uint32_t sum = 0, count = 0;
            for (int nx = std::max(0, x - radius); nx <= std::min(size - 1, x + radius); ++nx) {
                const size_t q = size_t(y) * size + nx;
                if (inside(q)) {
                    sum += image[q];
                    ++count;
                }
            }
            temp[p] = uint16_t(sum / count);
        }
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const size_t p = size_t(y) * size + x;
            if (!inside(p))
                continue;
            uint32_t sum = 0, count = 0;
            for (int ny = std::max(0, y - radius); ny <= std::min(size - 1, y + radius); ++ny) {
                const size_t q = size_t(ny) * size + x;
                if (inside(q)) {
                    sum += temp[q];
                    ++count;
                }
            }
            image[p] = uint8_t(sum / count);
        }
    }
}

} // namespace tsln::render::SelectionMorphology
