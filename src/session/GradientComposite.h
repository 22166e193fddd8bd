#pragma once

#include "model/Channel.h"

#include <QImage>

namespace tsln {

// How a channel's paint image holds its values, which decides how a gradient merges over it.
enum class GradientMergeLayout {
    SrgbColour,   // sRGB-encoded bytes: mixed in linear light
    LinearColour, // linear bytes: mixed as stored
    Scalar,       // red = value, green = painted coverage
};

GradientMergeLayout gradientMergeLayout(const Channel& channel);

// The layer's new pixels after laying `gradient` (value in red, green and blue, coverage in alpha)
// over `before` by straight-alpha "over". A colour channel keeps its alpha as coverage; a scalar
// channel reads and writes its coverage in green (alpha 255) and takes the gradient's value from red.
// A `before` of another size counts as transparent; where the merged coverage is 0 the value is 0,
// and a gradient texel of coverage 0 leaves the texel exactly as it was. RGBA8888 of the gradient's
// size; null for a null gradient.
QImage compositeGradientOver(const QImage& before, const QImage& gradient, GradientMergeLayout layout);
QImage compositeGradientOver(const QImage& before, const QImage& gradient, const Channel& channel);

} // namespace tsln
