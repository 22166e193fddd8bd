/*
 * Turns tightly packed 16-bit texel bytes into Qt images, keeping the row order. The RGBA path
 * decodes each half float and scales it to a 16-bit unit value; the single-channel path copies its
 * rows unchanged.
 */
#include "render/HalfFloatImage.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tsln::render {

float halfToFloat(uint16_t half)
{
    const uint32_t sign = (half >> 15) & 1u;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    float magnitude = 0.0f;
    // A normal value is (1024 + mantissa) * 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa
    // 0, giving 1024 * 2^-10 = 1.
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa), -24); // zero or subnormal
    else if (exponent == 31)
        magnitude = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    else
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -magnitude : magnitude;
}

uint16_t unitFloatToU16(float value)
{
    // NaN fails both comparisons below and would reach an undefined integer conversion.
    if (std::isnan(value) || value < 0.0f)
        return 0;
    if (value > 1.0f)
        return 65535;
    // Adding 0.5 before the truncation rounds to nearest: 0.5 gives 32768, and 1.0 gives 65535.5,
    // which still truncates to 65535.
    return static_cast<uint16_t>(value * 65535.0f + 0.5f);
}

QImage rgba16fToRgba64(const QByteArray& raw, int res)
{
    if (res <= 0 || raw.size() != static_cast<qsizetype>(res) * res * 8)
        return {};
    QImage image(res, res, QImage::Format_RGBA64);
    if (image.isNull())
        return {};
    const auto* src = reinterpret_cast<const unsigned char*>(raw.constData());
    for (int y = 0; y < res; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(image.scanLine(y));
        for (int i = 0; i < res * 4; ++i) {
            uint16_t half = 0;
            std::memcpy(&half, src + (static_cast<size_t>(y) * res * 4 + i) * 2, 2);
            row[i] = unitFloatToU16(halfToFloat(half));
        }
    }
    return image;
}

QImage r16ToGrayscale16(const QByteArray& raw, int res)
{
    if (res <= 0 || raw.size() != static_cast<qsizetype>(res) * res * 2)
        return {};
    QImage image(res, res, QImage::Format_Grayscale16);
    if (image.isNull())
        return {};
    // Copied by row because QImage pads scan lines to four bytes: at res 3 a row holds 6 bytes but
    // the stride is 8.
    for (int y = 0; y < res; ++y)
        std::memcpy(image.scanLine(y), raw.constData() + static_cast<size_t>(y) * res * 2, static_cast<size_t>(res) * 2);
    return image;
}

} // namespace tsln::render
