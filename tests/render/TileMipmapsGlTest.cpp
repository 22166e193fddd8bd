// The mip levels rebuilt over some rectangles of a texture equal a full mipmap generation of the
// changed texture, and the levels outside the rectangles' reach stay as they were.
#include "render/TileMipmaps.h"

#include "render/MipLevels.h"

#include "support/GlTestContext.h"

#include <QOpenGLFunctions_4_5_Core>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace tsln;
using namespace tsln::render;
using Rect = TileMipmaps::Rect;

namespace {

// A linear congruential sequence that relies on unsigned arithmetic wrapping at 2^32. The top byte
// is kept because the low bits of such a sequence repeat after short periods. Equal arguments give
// equal texels, on which the comparison of two textures rests.
std::vector<std::uint8_t> noiseTexels(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> texels(size_t(width) * size_t(height) * 4);
    for (std::uint8_t& t : texels) {
        seed = seed * 1664525u + 1013904223u;
        t = std::uint8_t(seed >> 24);
    }
    return texels;
}

// The base level has a fixed seed, so two textures of one size start out equal on all levels. A
// later difference can then come only from how their upper levels were renewed. The caller has to
// delete the texture.
GLuint mippedTexture(QOpenGLFunctions_4_5_Core* gl, int size)
{
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    // Immutable storage fixes the number of levels here; levelsOf() walks the same count.
    gl->glTextureStorage2D(texture, mipLevels(size, size), GL_RGBA8, size, size);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<std::uint8_t> base = noiseTexels(size, size, 7u);
    gl->glTextureSubImage2D(texture, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, base.data());
    gl->glGenerateTextureMipmap(texture);
    return texture;
}

// Every level of the texture, level 0 first.
std::vector<std::vector<std::uint8_t>> levelsOf(QOpenGLFunctions_4_5_Core* gl, GLuint texture, int size)
{
    std::vector<std::vector<std::uint8_t>> levels;
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // s follows GL's rule of halving and rounding down, never below 1: a size of 300 gives 150,
    // 75, 37, 18, 9, 4, 2, 1. A wrong side would make the buffer disagree with the level.
    for (int level = 0, s = size; level < mipLevels(size, size); ++level, s = std::max(1, s / 2)) {
        std::vector<std::uint8_t> texels(size_t(s) * size_t(s) * 4);
        gl->glGetTextureImage(texture, level, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()),
                              texels.data());
        levels.push_back(std::move(texels));
    }
    return levels;
}

class TileMipmapsGlTest : public test::GlTest
{
};

TEST_F(TileMipmapsGlTest, RectanglesRebuiltEqualAFullGeneration)
{
    struct Case
    {
        const char* what;
        std::vector<Rect> rects;
    };
    // Rectangles are x, y, width and height in level 0 texels, and every case runs at both sizes.
    // {256, 0, 44, 256} reaches exactly to the right edge of 300, since 256 + 44 = 300, but lies
    // wholly outside 64.
    const std::vector<Case> cases = {
        {"one tile", {{16, 32, 16, 16}}},
        {"two tiles far apart", {{0, 0, 16, 16}, {48, 48, 16, 16}}},
        {"two neighbours", {{16, 16, 16, 16}, {32, 16, 16, 16}}},
        {"odd bounds", {{3, 5, 10, 7}}},
        {"a single texel at the far corner", {{63, 63, 1, 1}}},
        {"the whole texture", {{0, 0, 4096, 4096}}},
        {"reaching past the edge", {{56, 40, 16, 40}}},
        {"an edge tile of a texture of no power of two", {{256, 0, 44, 256}}},
    };
    QOpenGLFunctions_4_5_Core* f = gl();
    // One object serves all textures and both sizes, so nothing it keeps from one rebuild may
    // spoil the next.
    TileMipmaps mips;
    std::uint32_t seed = 100;
    for (const int size : {64, 300})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(size);
            const GLuint partial = mippedTexture(f, size);
            const GLuint full = mippedTexture(f, size);
            // New texels in the rectangles of both, then the levels above them rebuilt in one and
            // generated in full in the other.
            for (const Rect& r : c.rects) {
                // GL rejects an upload that passes the edge, so it is clipped here: {56, 40, 16,
                // 40} at size 64 becomes 8 x 24 texels. rebuild() still receives the unclipped
                // list and has to cope with it.
                const int x1 = std::min(size, r.x + r.width);
                const int y1 = std::min(size, r.y + r.height);
                // Nothing is left of a rectangle outside the texture: {256, 0, 44, 256} at size 64
                // gives x1 = 64, which is below r.x.
                if (x1 <= r.x || y1 <= r.y)
                    continue;
                const std::vector<std::uint8_t> texels = noiseTexels(x1 - r.x, y1 - r.y, seed++);
                for (const GLuint texture : {partial, full})
                    f->glTextureSubImage2D(texture, 0, r.x, r.y, x1 - r.x, y1 - r.y, GL_RGBA,
                                           GL_UNSIGNED_BYTE, texels.data());
            }
            f->glEnable(GL_SCISSOR_TEST);
            // A scissor box of one texel would cut off nearly all of a draw into a level, so the
            // levels come out right only if rebuild() is not bound by it. The check after the call
            // wants the scissor test enabled again.
            f->glScissor(0, 0, 1, 1);
            mips.rebuild(f, partial, size, c.rects);
            EXPECT_TRUE(f->glIsEnabled(GL_SCISSOR_TEST));
            f->glDisable(GL_SCISSOR_TEST);
            f->glGenerateTextureMipmap(full);

            const auto got = levelsOf(f, partial, size);
            const auto want = levelsOf(f, full, size);
            ASSERT_EQ(got.size(), want.size());
            for (size_t level = 0; level < got.size(); ++level) {
                // The largest difference is taken over the whole level, so texels outside the
                // rectangles are held to the same limit as the rebuilt ones.
                int worst = 0;
                for (size_t i = 0; i < got[level].size(); ++i)
                    worst = std::max(worst, std::abs(int(got[level][i]) - int(want[level][i])));
                // One step of 255 is allowed because two ways of averaging the same texels may
                // round differently.
                EXPECT_LE(worst, 1) << "level " << level;
            }
            const GLuint names[2] = {partial, full};
            f->glDeleteTextures(2, names);
        }
    mips.release(f);
    EXPECT_EQ(f->glGetError(), GLenum(GL_NO_ERROR));
}

TEST(TileMipmaps, LevelAboveHalvesGrowsOutwardAndMergesNearRectangles)
{
    struct Case
    {
        const char* what;
        std::vector<Rect> rects;
        int size;
        std::vector<Rect> want;
    };
    // Starts round down and ends round up: {3, 5, 10, 7} spans x 3 to 13 and y 5 to 12, which
    // becomes 1 to 7 and 2 to 6, so {1, 2, 6, 4}. Clipping comes in as well: {56, 40, 16, 40} ends
    // at 64 on both axes and gives {28, 20, 4, 12}.
    const std::vector<Case> cases = {
        {"even bounds halve", {{16, 32, 16, 16}}, 64, {{8, 16, 8, 8}}},
        {"odd bounds grow outward", {{3, 5, 10, 7}}, 64, {{1, 2, 6, 4}}},
        {"neighbours merge", {{16, 16, 16, 16}, {32, 16, 16, 16}}, 64, {{8, 8, 16, 8}}},
        {"far apart stay apart", {{0, 0, 16, 16}, {48, 48, 16, 16}}, 64, {{0, 0, 8, 8}, {24, 24, 8, 8}}},
        {"clipped to the texture", {{56, 40, 16, 40}}, 64, {{28, 20, 4, 12}}},
        {"outside: nothing", {{70, 70, 4, 4}}, 64, {}},
        {"a texel of a 2 x 2 level", {{1, 1, 1, 1}}, 2, {{0, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Rect> got = TileMipmaps::levelAbove(c.rects, c.size);
        // Ends the test on a different count, since the loop below indexes both lists. The
        // rectangles must also come in the listed order.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.want[i].x);
            EXPECT_EQ(got[i].y, c.want[i].y);
            EXPECT_EQ(got[i].width, c.want[i].width);
            EXPECT_EQ(got[i].height, c.want[i].height);
        }
    }
}

} // namespace
