// Histograms counted on the GPU against a CPU count of the same bytes read back.
#include "TextureAccessFixture.h"
#include "model/DocTextureKey.h"
#include "support/RendererProbe.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tsln::render {
namespace {

using HistogramBuilderGlTest = TextureAccessFixture;

// Reference result for one image: the bins, and how many texels a GPU in single precision may put
// in the neighbouring luminance bin. The second number becomes the tolerance of the comparison.
struct CpuCount
{
    ChannelHistogram histogram;
    int ambiguousLuminance = 0; // texels whose luminance lies on a bin edge, where float order decides
};

// Adds each texel with non-zero alpha once to each of the four arrays, so their totals are equal.
// Alpha is no weight: 1 counts as much as 255.
CpuCount cpuHistogram(const QImage& rgba)
{
    CpuCount count;
    // Fixes the byte order to R, G, B, A at four bytes a texel, which the indexing below relies
    // on.
    const QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uchar* t = image.constScanLine(y) + x * 4;
            if (t[3] == 0)
                continue;
            ++count.histogram.red[t[0]];
            ++count.histogram.green[t[1]];
            ++count.histogram.blue[t[2]];
            const double lum = (0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]) / 255.0;
            // Rounds to the nearest bin once floored. The weights sum to 1, so grey 128 gives
            // 128.5 and bin 128, and white gives 255.5 and bin 255.
            const double scaled = lum * 255.0 + 0.5;
            // Near a whole number the floor can go either way: 100.0004 falls in bin 100, a
            // slightly smaller float result in bin 99.
            if (std::abs(scaled - std::round(scaled)) < 1e-3)
                ++count.ambiguousLuminance;
            ++count.histogram.luminance[std::clamp(static_cast<int>(std::floor(scaled)), 0, 255)];
        }
    return count;
}

uint32_t total(const std::array<uint32_t, 256>& bins)
{
    return std::accumulate(bins.begin(), bins.end(), 0u);
}

TEST_F(HistogramBuilderGlTest, CountsMatchACpuCountAtEveryGroupBoundary)
{
    start(4);
    HistogramBuilder& builder = test::RendererProbe(*m_renderer).histogramBuilder();
    ASSERT_NE(builder.program(), 0u);
    // 17 is one texel past 16 and 37 is no multiple of it, so partly filled edges are covered. At
    // size 1 the only texel is the transparent one.
    for (int size : {1, 16, 17, 37}) {
        SCOPED_TRACE(size);
        QImage image = patternRgba(size, size);
        image.setPixelColor(0, 0, QColor(10, 20, 30, 0)); // transparent: skipped
        GLuint tex = 0;
        gl()->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
        gl()->glTextureStorage2D(tex, 1, GL_RGBA8, size, size);
        test::RendererProbe(*m_renderer).textureTransfer().uploadTextureRGBA8(tex, size, image);
        // The CPU counts what the texture really holds, so a change made by the upload cannot show
        // up as a counting error.
        const QImage back = test::RendererProbe(*m_renderer).textureTransfer().readTextureRGBA8(tex, size);
        const CpuCount cpu = cpuHistogram(back);
        const ChannelHistogram gpu = builder.compute(tex, size, false);
        EXPECT_EQ(gpu.red, cpu.histogram.red);
        EXPECT_EQ(gpu.green, cpu.histogram.green);
        EXPECT_EQ(gpu.blue, cpu.histogram.blue);
        int moved = 0;
        for (int b = 0; b < 256; ++b)
            moved += std::abs(int(gpu.luminance[b]) - int(cpu.histogram.luminance[b]));
        EXPECT_LE(moved, 2 * cpu.ambiguousLuminance);
        // The tolerance above could hide a lost texel; equal totals rule that out.
        EXPECT_EQ(total(gpu.luminance), total(cpu.histogram.red));
        gl()->glDeleteTextures(1, &tex);
    }
    // Texture name 0 yields an empty histogram.
    EXPECT_EQ(builder.compute(0, 4, false), ChannelHistogram());
}

TEST_F(HistogramBuilderGlTest, ChannelAndMaskHistogramsCountWhatTheLevelsEditorShows)
{
    constexpr int res = 17;
    start(res);
    Renderer& r = *m_renderer;
    const int baseColor = int(ChannelKind::BaseColor), roughness = int(ChannelKind::Roughness);

    // Unpainted: every texel transparent.
    QImage clear(res, res, QImage::Format_RGBA8888);
    clear.fill(Qt::transparent);
    r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 0), clear);
    EXPECT_EQ(r.computeChannelHistogram(0, m_layer, baseColor), ChannelHistogram());

    // sRGB storage counts its stored bytes, not the decoded linear values.
    QImage stored(res, res, QImage::Format_RGBA8888);
    stored.fill(QColor(128, 128, 128, 255));
    r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 0), stored);
    const ChannelHistogram colour = r.computeChannelHistogram(0, m_layer, baseColor);
    EXPECT_EQ(colour.red[128], uint32_t(res * res));
    // Equal red, green and blue keep their value as luminance, hence the same bin.
    EXPECT_EQ(colour.luminance[128], uint32_t(res * res));

    // A scalar channel painted 0.5 lands in bin 128 of all four arrays; unpainted texels are skipped.
    QImage half(res, res, QImage::Format_RGBA8888);
    half.fill(QColor(128, 255, 0, 255)); // value 128, coverage 255
    for (int x = 0; x < res; ++x)
        half.setPixelColor(x, 0, QColor(128, 0, 0, 255)); // row 0 never painted
    r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 1), half);
    const ChannelHistogram scalar = r.computeChannelHistogram(0, m_layer, roughness);
    // 17 * 16 = 272 texels, the canvas less its first row.
    const uint32_t painted = res * (res - 1);
    for (const auto* bins : {&scalar.red, &scalar.green, &scalar.blue, &scalar.luminance}) {
        EXPECT_EQ((*bins)[128], painted);
        EXPECT_EQ(total(*bins), painted);
    }

    // A mask counts every texel, gutter included.
    r.uploadTexture(DocTextureKey::layerMask(0, m_layer), patternGrey(res, 4));
    r.ensureCompositeUpToDate();
    const ChannelHistogram mask = r.computeMaskHistogram(0, m_layer);
    const QImage evaluated = r.readLayerMaskEvaluated(0, m_layer);
    for (const auto* bins : {&mask.red, &mask.green, &mask.blue, &mask.luminance})
        EXPECT_EQ(total(*bins), uint32_t(res * res));
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
            ASSERT_GE(mask.red[evaluated.constScanLine(y)[x]], 1u);

    // Zeros for what the set does not have.
    const struct
    {
        const char* name;
        ChannelHistogram histogram;
    } empty[] = {
        {"kind not in the set", r.computeChannelHistogram(0, m_layer, int(ChannelKind::Metallic))},
        {"set out of range", r.computeChannelHistogram(3, m_layer, baseColor)},
        {"unknown layer", r.computeChannelHistogram(0, 999, baseColor)},
        {"layer without mask", r.computeMaskHistogram(0, 999)},
    };
    for (const auto& e : empty) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.histogram, ChannelHistogram());
    }
}

} // namespace
} // namespace tsln::render
