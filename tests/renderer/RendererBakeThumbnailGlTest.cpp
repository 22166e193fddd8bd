// Mesh-map thumbnails: the GPU downscale against a CPU area average of the full 8-bit read-back,
// in every storage layout and at sizes that divide, do not divide and enlarge; and a kept
// thumbnail lasting exactly until its map is written.
#include "TextureAccessFixture.h"
#include "model/DocTextureKey.h"
#include "support/ImageFixtures.h"
#include "support/RendererProbe.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtCore/qfloat16.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tsln::render {
namespace {

using RendererBakeThumbnailGlTest = TextureAccessFixture;

// res x res half-float RGBA texels from -0.5 to 1.5, so that the clamp of each texel matters.
QByteArray halfPattern(int res, int seed)
{
    QByteArray bytes(res * res * 8, 0);
    for (int i = 0; i < res * res * 4; ++i) {
        const qfloat16 value(float((i * 37 + seed * 11) % 101) / 50.0f - 0.5f);
        std::memcpy(bytes.data() + i * 2, &value, 2);
    }
    return bytes;
}

QByteArray shortPattern(int res, int seed)
{
    QByteArray bytes(res * res * 2, 0);
    for (int i = 0; i < res * res; ++i) {
        const uint16_t value = uint16_t(i * 7919 + seed * 131);
        std::memcpy(bytes.data() + i * 2, &value, 2);
    }
    return bytes;
}

TEST_F(RendererBakeThumbnailGlTest, ThumbnailsAreTheAreaAverageOfTheFullReadBack)
{
    const struct
    {
        const char* what;
        BakedMap map;
    } layouts[] = {{"RGBA16F", BakedMap::Position}, {"R16", BakedMap::AO}, {"RGBA8", BakedMap::MaterialID}};
    for (int res : {8, 24, 37, 64}) {
        start(res);
        Renderer& r = *m_renderer;
        ASSERT_TRUE(
            r.uploadTextureRaw(DocTextureKey::meshMap(0, int(BakedMap::Position)), halfPattern(res, 1)));
        ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, int(BakedMap::AO)), shortPattern(res, 2)));
        r.uploadTexture(DocTextureKey::meshMap(0, int(BakedMap::MaterialID)), patternRgba(res, 3));
        for (const auto& layout : layouts) {
            const QImage full = r.readTexture(DocTextureKey::meshMap(0, int(layout.map)));
            ASSERT_EQ(full.size(), QSize(res, res));
            for (int side : {1, 8, 13, 16, 48, 64}) {
                SCOPED_TRACE(testing::Message() << layout.what << " " << res << " to " << side);
                const QImage thumbnail = r.readBakeThumbnail(0, int(layout.map), side);
                ASSERT_EQ(thumbnail.size(), QSize(side, side));
                ASSERT_EQ(thumbnail.format(), QImage::Format_RGBA8888);
                // One 8-bit step: the GPU averages the stored values, the oracle their rounded bytes.
                EXPECT_LE(test::largestChannelDifference(thumbnail, test::areaDownscale(full, side)), 1);
            }
        }
    }
}

// Large normalised maps are averaged over a mip level: exact where the level's texels tile every
// footprint, within a step on smooth pictures elsewhere. Float maps keep level 0 (their texels are
// clamped one by one).
TEST_F(RendererBakeThumbnailGlTest, LargeMapsAreAveragedOverTheirMipChain)
{
    constexpr int res = 256;
    start(res);
    Renderer& r = *m_renderer;
    QByteArray gradient(res * res * 2, 0);
    for (int i = 0; i < res * res; ++i) {
        const uint16_t value = uint16_t((i % res + i / res) * 65535 / 510);
        std::memcpy(gradient.data() + i * 2, &value, 2);
    }
    const struct
    {
        const char* what;
        BakedMap map;
        QByteArray texels;
        std::vector<int> sides;
    } cases[] = {
        {"noise, footprints on level texels", BakedMap::AO, shortPattern(res, 7), {1, 8, 16, 32}},
        {"a gradient, footprints across level texels", BakedMap::Curvature, gradient, {13, 48, 64}},
        {"float noise outside 0..1", BakedMap::Position, halfPattern(res, 3), {1, 8, 48}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, int(c.map)), c.texels));
        const QImage full = r.readTexture(DocTextureKey::meshMap(0, int(c.map)));
        for (int side : c.sides) {
            SCOPED_TRACE(testing::Message() << c.what << " to " << side);
            EXPECT_LE(test::largestChannelDifference(r.readBakeThumbnail(0, int(c.map), side),
                                                     test::areaDownscale(full, side)),
                      1);
        }
    }
}

TEST_F(RendererBakeThumbnailGlTest, AKeptThumbnailLastsUntilItsMapIsWritten)
{
    start(16);
    Renderer& r = *m_renderer;
    LayerTextures& store = test::RendererProbe(r).layerTextures();
    const int ao = int(BakedMap::AO);
    EXPECT_TRUE(r.readBakeThumbnail(0, ao, 8).isNull()) << "no texture, no thumbnail";
    EXPECT_TRUE(r.readBakeThumbnail(0, 7, 8).isNull());
    ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, ao), shortPattern(16, 1)));
    EXPECT_TRUE(r.readBakeThumbnail(0, ao, 0).isNull());

    // Pixels changed behind the store's back: the kept thumbnail is given, which shows it is kept.
    const auto scribble = [&] {
        const uint16_t value = 0x1234;
        gl()->glClearTexImage(store.bakeTex(0, BakedMap::AO), 0, GL_RED, GL_UNSIGNED_SHORT, &value);
    };
    const QImage first = r.readBakeThumbnail(0, ao, 8);
    scribble();
    EXPECT_EQ(r.readBakeThumbnail(0, ao, 8), first);
    const QImage otherSide = r.readBakeThumbnail(0, ao, 4);
    EXPECT_LE(test::largestChannelDifference(
                  otherSide, test::areaDownscale(r.readTexture(DocTextureKey::meshMap(0, ao)), 4)),
              1)
        << "each side is kept on its own";

    const struct
    {
        const char* name;
        std::function<void()> write;
    } writes[] = {
        {"image upload", [&] { r.uploadTexture(DocTextureKey::meshMap(0, ao), patternRgba(16, 4)); }},
        {"raw upload", [&] { r.uploadTextureRaw(DocTextureKey::meshMap(0, ao), shortPattern(16, 5)); }},
        {"drop and a new texture",
         [&] {
             store.dropTexture(DocTextureKey::meshMap(0, ao));
             store.ensureBakeTex(0, BakedMap::AO);
         }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const QImage kept = r.readBakeThumbnail(0, ao, 8);
        w.write();
        const QImage after = r.readBakeThumbnail(0, ao, 8);
        EXPECT_NE(after, kept);
        EXPECT_LE(test::largestChannelDifference(
                      after, test::areaDownscale(r.readTexture(DocTextureKey::meshMap(0, ao)), 8)),
                  1);
        scribble();
        EXPECT_EQ(r.readBakeThumbnail(0, ao, 8), after) << "the new thumbnail is kept in turn";
    }
    store.dropTexture(DocTextureKey::meshMap(0, ao));
    EXPECT_TRUE(r.readBakeThumbnail(0, ao, 8).isNull()) << "a dropped map keeps no thumbnail";
}

} // namespace
} // namespace tsln::render
