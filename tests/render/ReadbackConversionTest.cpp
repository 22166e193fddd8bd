// The vector body and the scalar tail of the row converter against a slow obvious formula, for every
// 16-bit pattern and a table of floats, as whole rows (nearly all vector) and as one-texel rows (all
// tail). The GL test pins the formula itself to the driver.
#include "render/ReadbackConversion.h"

#include "render/HalfFloatImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tsln::render {
namespace {

uint8_t slowFloat(float v)
{
    if (std::isnan(v) || v <= 0.0f)
        return 0;
    if (v >= 1.0f)
        return 255;
    return uint8_t(std::nearbyint(v * 255.0f)); // default rounding: to nearest, ties to even
}

uint8_t slowComponent(NativeTexelLayout::Type type, const void* p)
{
    uint16_t bits = 0;
    switch (type) {
    case NativeTexelLayout::Type::UNorm16:
        std::memcpy(&bits, p, 2);
        return uint8_t(std::lround(double(bits) * 255.0 / 65535.0));
    case NativeTexelLayout::Type::Half:
        std::memcpy(&bits, p, 2);
        return slowFloat(halfToFloat(bits));
    case NativeTexelLayout::Type::Float: {
        float v = 0.0f;
        std::memcpy(&v, p, 4);
        return slowFloat(v);
    }
    }
    return 0;
}

// Raw components: every 16-bit pattern, or floats around every boundary and of random bit patterns.
template <typename T> std::vector<T> componentsOf()
{
    std::vector<T> out;
    if constexpr (sizeof(T) == 2) {
        for (uint32_t v = 0; v < 65536; ++v)
            out.push_back(T(v));
    } else {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        out = {nan, -nan, std::numeric_limits<float>::infinity(), -1.0f, 2.0f, -0.0f};
        for (int k = 0; k <= 255; ++k) {
            float v = (float(k) + 0.5f) / 255.0f;
            for (int i = 0; i < 4; ++i, v = std::nextafter(v, 2.0f))
                out.push_back(v);
        }
        std::mt19937 random(7);
        for (int i = 0; i < 4000; ++i) {
            const uint32_t bits = random();
            float v = 0.0f;
            std::memcpy(&v, &bits, 4);
            out.push_back(v);
            out.push_back(float(i) / 3999.0f);
        }
    }
    // Whole texels of four components.
    out.resize(out.size() / 4 * 4 + 4, out.front());
    return out;
}

template <typename T> void expectRowsMatchTheSlowFormula(NativeTexelLayout::Type type)
{
    const std::vector<T> components = componentsOf<T>();
    for (int n : {1, 2, 4}) {
        for (int dstN : {1, 4}) {
            SCOPED_TRACE("components " + std::to_string(n) + " into " + std::to_string(dstN));
            const NativeTexelLayout layout{type, n};
            const int width = int(components.size()) / n;
            std::vector<uint8_t> row(size_t(width) * dstN);
            Unorm8RowConverter(layout, width, dstN).convert(components.data(), row.data());
            Unorm8RowConverter single(layout, 1, dstN);
            for (int x = 0; x < width; ++x) {
                const T* texel = components.data() + size_t(x) * n;
                uint8_t alone[4] = {};
                single.convert(texel, alone);
                for (int c = 0; c < dstN; ++c) {
                    const uint8_t expected = c < n ? slowComponent(type, texel + c) : c == 3 ? 255 : 0;
                    ASSERT_EQ(row[size_t(x) * dstN + c], expected) << "texel " << x << " component " << c;
                    ASSERT_EQ(alone[c], expected) << "texel " << x << " alone, component " << c;
                }
            }
        }
    }
}

TEST(ReadbackConversionTest, RowsMatchTheSlowFormulaInEveryLayout)
{
    expectRowsMatchTheSlowFormula<uint16_t>(NativeTexelLayout::Type::UNorm16);
    expectRowsMatchTheSlowFormula<uint16_t>(NativeTexelLayout::Type::Half);
    expectRowsMatchTheSlowFormula<float>(NativeTexelLayout::Type::Float);
}

} // namespace
} // namespace tsln::render
