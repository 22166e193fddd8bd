/*
 * Lays a gradient image over a layer's paint image, texel by texel on the CPU. The channel's
 * format picks one of three merge layouts, and both images are brought to RGBA8888 so that the
 * loop can address four bytes per texel. For each texel the gradient covers, the two coverages
 * become weights, the values are mixed with them, and the result is rounded back to bytes. Colour
 * layouts take the old coverage from alpha, the scalar layout from green.
 */
#include "session/GradientComposite.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tsln {
namespace {

float decodeSrgb(float x)
{
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

int encodeSrgbByte(float lin)
{
    // Negative input ends at 0 here; input above 1 is limited by the clamp below.
    if (lin <= 0.0031308f)
        return lin * 12.92f < 0.0f ? 0 : int(std::floor(lin * 12.92f * 255.0f + 0.5f));
    const float e = std::clamp(1.055f * std::pow(lin, 1.0f / 2.4f) - 0.055f, 0.0f, 1.0f);
    return int(std::floor(e * 255.0f + 0.5f));
}

int toByte(float x)
{
    // Rounds to nearest: 0.5 gives 127.5 + 0.5, so 128.
    return std::clamp(int(std::floor(x * 255.0f + 0.5f)), 0, 255);
}

// Linear-light values of the 256 sRGB bytes.
const std::array<float, 256>& srgbTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = decodeSrgb(float(i) / 255.0f);
        return t;
    }();
    return table;
}

// value = (g·a + b·bCov·(1 − a)) / outCov, with outCov = a + bCov·(1 − a); both on 0..1.
struct Over
{
    float cov;
    float weightG;
    float weightB;
};

Over over(float a, float bCov)
{
    const float outCov = a + bCov * (1.0f - a);
    // Both coverages are 0 here, and dividing by outCov would give NaN.
    if (outCov <= 0.0f)
        return {0.0f, 0.0f, 0.0f};
    // The weights sum to 1: a = 0.5 over bCov = 0.5 gives outCov 0.75 and weights 2/3 and 1/3.
    return {outCov, a / outCov, bCov * (1.0f - a) / outCov};
}

} // namespace

GradientMergeLayout gradientMergeLayout(const Channel& channel)
{
    if (channelComponentCount(channel.format) == 1)
        return GradientMergeLayout::Scalar;
    return channelFormatIsSrgb(channel.format) ? GradientMergeLayout::SrgbColour : GradientMergeLayout::LinearColour;
}

QImage compositeGradientOver(const QImage& before, const QImage& gradient, const Channel& channel)
{
    return compositeGradientOver(before, gradient, gradientMergeLayout(channel));
}

QImage compositeGradientOver(const QImage& before, const QImage& gradient, GradientMergeLayout layout)
{
    if (gradient.isNull())
        return {};
    const QImage g = gradient.convertToFormat(QImage::Format_RGBA8888);
    const int w = g.width();
    const int h = g.height();
    QImage b;
    if (!before.isNull() && before.size() == g.size()) {
        b = before.convertToFormat(QImage::Format_RGBA8888);
    } else {
        b = QImage(w, h, QImage::Format_RGBA8888);
        b.fill(Qt::transparent);
    }
    QImage out(w, h, QImage::Format_RGBA8888);
    if (out.isNull() || b.isNull() || g.isNull())
        return {};
    const std::array<float, 256>& lin = srgbTable();

    for (int y = 0; y < h; ++y) {
        const uchar* gl = g.constScanLine(y);
        const uchar* bl = b.constScanLine(y);
        uchar* ol = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* gp = gl + 4 * x;
            const uchar* bp = bl + 4 * x;
            uchar* op = ol + 4 * x;
            // Copied rather than merged: where the old coverage is 0 too, both weights would be 0
            // and erase the colour stored under it.
            if (gp[3] == 0) {
                std::copy(bp, bp + 4, op);
                continue;
            }
            const float a = float(gp[3]) / 255.0f;
            if (layout == GradientMergeLayout::Scalar) {
                const Over o = over(a, float(bp[1]) / 255.0f);
                op[0] = uchar(toByte((float(gp[0]) * o.weightG + float(bp[0]) * o.weightB) / 255.0f));
                op[1] = uchar(toByte(o.cov));
                op[2] = 0;
                op[3] = 255;
                continue;
            }
            const Over o = over(a, float(bp[3]) / 255.0f);
            for (int c = 0; c < 3; ++c) {
                if (layout == GradientMergeLayout::SrgbColour) {
                    // White at alpha 128 over opaque black gives 0.502 in linear light, stored as
                    // 188; the linear layout would store 128.
                    const float v = lin[gp[c]] * o.weightG + lin[bp[c]] * o.weightB;
                    op[c] = uchar(encodeSrgbByte(v));
                } else {
                    op[c] = uchar(toByte((float(gp[c]) * o.weightG + float(bp[c]) * o.weightB) / 255.0f));
                }
            }
            op[3] = uchar(toByte(o.cov));
        }
    }
    return out;
}

} // namespace tsln
