#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace tsln::render {

// IEEE 754 binary16 to binary32: subnormals, infinities and NaN included.
float halfToFloat(uint16_t half);
// A float as a 16-bit unit value: below 0 (and NaN) gives 0, above 1 gives 65535, else v*65535 rounded.
uint16_t unitFloatToU16(float value);
// res x res tightly packed RGBA half floats as an RGBA64 image, components in order. Null when the
// array is not exactly res*res*8 bytes or res is not positive.
QImage rgba16fToRgba64(const QByteArray& raw, int res);
// res x res tightly packed 16-bit single-channel texels as a Grayscale16 image; null when the array
// is not exactly res*res*2 bytes.
QImage r16ToGrayscale16(const QByteArray& raw, int res);

} // namespace tsln::render
