// Half-float read-backs become 16-bit unit images: checked against a decoder written from the
// binary16 definition as a table of exact bit patterns.
#include "render/HalfFloatImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tsln::render {
namespace {

// value = (-1)^s * 2^(e-15) * (1 + m/1024), or 2^-14 * m/1024 for e = 0.
double referenceHalf(uint16_t h)
{
    // One sign bit, five exponent bits, ten mantissa bits. For 0x3555, e is 13 and m is 341, so
    // the value is 0.25 * (1 + 341/1024), about 0.3333.
    const int s = h >> 15, e = (h >> 10) & 31, m = h & 1023;
    double v = 0.0;
    if (e == 0)
        v = std::pow(2.0, -14) * (m / 1024.0);
    else if (e == 31)
        v = m == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    else
        v = std::pow(2.0, e - 15) * (1.0 + m / 1024.0);
    return s ? -v : v;
}

// The expected 16-bit value, rounding halves up: 0.5 gives 32767.5 and so 32768. NaN and
// out-of-range values, infinities included, must return before the cast, because converting a
// double that does not fit the integer type is undefined.
uint16_t referenceUnit(double v)
{
    if (std::isnan(v) || v < 0.0)
        return 0;
    if (v > 1.0)
        return 65535;
    return static_cast<uint16_t>(std::floor(v * 65535.0 + 0.5));
}

TEST(HalfFloatImageTest, DecodesEveryClassOfHalfAndClampsToTheUnitRange)
{
    const uint16_t patterns[] = {
        0x0000, 0x8000,         // zeros
        0x0001, 0x03FF, 0x8001, // subnormals
        0x0400, 0x3555, 0x3800, 0x3BFF, 0x3C00, 0x3C01, // normal, around 0.5 and 1
        0x4000, 0x7BFF, 0xBC00, // above 1, largest finite, negative
        0x7C00, 0xFC00,         // infinities
        0x7E00, 0xFE01,         // NaNs
    };
    for (uint16_t h : patterns) {
        SCOPED_TRACE(h);
        const double expected = referenceHalf(h);
        const float got = halfToFloat(h);
        // NaN compares unequal even to itself, so it needs its own check. Every other half is
        // exactly representable as a float, which allows an exact comparison; 0x8000 passes with
        // either sign of zero, since the two compare equal.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(static_cast<double>(got), expected);
        EXPECT_EQ(unitFloatToU16(got), referenceUnit(expected));
    }
}

TEST(HalfFloatImageTest, ImagesKeepComponentOrderAndRefuseArraysOfAnotherSize)
{
    constexpr int res = 3; // odd: rows are not padded in the array
    QByteArray raw(res * res * 8, 0);
    // A different bit pattern for each of the 36 components, so a swapped channel, pixel or row
    // shows up as a mismatch.
    for (int i = 0; i < res * res * 4; ++i) {
        const uint16_t h = static_cast<uint16_t>(0x3000 + i * 37); // 0.125 upward, some above 1
        std::memcpy(raw.data() + i * 2, &h, 2);
    }
    const QImage image = rgba16fToRgba64(raw, res);
    ASSERT_EQ(image.format(), QImage::Format_RGBA64);
    for (int y = 0; y < res; ++y)
        for (int i = 0; i < res * 4; ++i) {
            // Rows are reached through constScanLine, as QImage decides where each one starts.
            const auto* row = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
            const uint16_t h = static_cast<uint16_t>(0x3000 + (y * res * 4 + i) * 37);
            EXPECT_EQ(row[i], referenceUnit(referenceHalf(h))) << y << " " << i;
        }

    // One pixel short, then a resolution of zero with a non-empty array: both must give a null
    // image.
    EXPECT_TRUE(rgba16fToRgba64(raw.left(raw.size() - 8), res).isNull());
    EXPECT_TRUE(rgba16fToRgba64(raw, 0).isNull());

    QByteArray grey(res * res * 2, 0);
    for (int i = 0; i < res * res; ++i) {
        // The largest value is 8 * 7001 = 56008, so nothing wraps. These are plain 16-bit integers
        // and must come through unchanged.
        const uint16_t v = static_cast<uint16_t>(i * 7001);
        std::memcpy(grey.data() + i * 2, &v, 2);
    }
    // Three grey texels take 6 bytes, but QImage aligns rows to 4 bytes and so uses 8; copying the
    // array as one block would shift the second and third rows.
    const QImage g = r16ToGrayscale16(grey, res);
    ASSERT_EQ(g.format(), QImage::Format_Grayscale16);
    for (int i = 0; i < res * res; ++i)
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(g.constScanLine(i / res))[i % res], uint16_t(i * 7001));
    EXPECT_TRUE(r16ToGrayscale16(grey.left(grey.size() - 2), res).isNull());
}

} // namespace
} // namespace tsln::render
