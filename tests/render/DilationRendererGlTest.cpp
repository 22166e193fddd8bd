// Jump-flood dilation against a CPU emulation of the same passes (same steps, neighbour order and tie
// rule) in every storage format, plus properties that hold whatever the flood's details; rim completion
// and seam fill against direct CPU evaluations.
#include "render/DilationRenderer.h"

#include "render/GBufferBuilder.h"
#include "render/GutterMapCpu.h"
#include "support/MeshFixtures.h"

#include "ComputePassTestUtil.h"
#include "DilationOracle.h"
#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtCore/qfloat16.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tsln::render {
namespace {

using test::readTight;
using test::TestRng;
using test::writeTight;
using Format = DilationRenderer::JfaResolveFormat;

struct Rect {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

bool isIsland(uint8_t coverage) { return coverage / 255.0f > 0.5f; }

// The final seed of every texel inside `r` (its texel index, -1 for none) after seeding, the halving
// passes from `firstStep`, and one more pass of step 1.
std::vector<int> jfaSeedsOracle(int n, const std::vector<uint8_t>& mask, const Rect& r, int firstStep)
{
    std::vector<int> read(size_t(n) * n, -1), write(size_t(n) * n, -1);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            read[size_t(y) * n + x] = isIsland(mask[size_t(y) * n + x]) ? y * n + x : -1;
    auto distance = [n](int seed, int x, int y) {
        const float dx = float(seed % n) - float(x), dy = float(seed / n) - float(y);
        return dx * dx + dy * dy;
    };
    auto pass = [&](int step) {
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                int best = read[size_t(y) * n + x];
                float bestDistance = best >= 0 ? distance(best, x, y) : 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx * step, ny = y + dy * step;
                        if ((dx == 0 && dy == 0) || !r.contains(nx, ny))
                            continue;
                        const int seed = read[size_t(ny) * n + nx];
                        if (seed < 0)
                            continue;
                        const float d = distance(seed, x, y);
                        if (best < 0 || d < bestDistance) {
                            best = seed;
                            bestDistance = d;
                        }
                    }
                write[size_t(y) * n + x] = best;
            }
        std::swap(read, write);
    };
    for (int step = firstStep; step >= 1; step >>= 1)
        pass(step);
    pass(1);
    return read;
}

// The texture bytes after the resolve: gutter texels inside `r` with a seed copy the seed's texel.
std::vector<uint8_t> jfaOracle(int n, const std::vector<uint8_t>& mask, const std::vector<uint8_t>& texels,
                               int bytesPerTexel, const Rect& r, int firstStep)
{
    const std::vector<int> seeds = jfaSeedsOracle(n, mask, r, firstStep);
    std::vector<uint8_t> out = texels;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const size_t i = size_t(y) * n + x;
            if (isIsland(mask[i]) || seeds[i] < 0)
                continue;
            std::memcpy(&out[i * bytesPerTexel], &texels[size_t(seeds[i]) * bytesPerTexel], size_t(bytesPerTexel));
        }
    return out;
}

// Islands of several shapes, single texels, a symmetric pair that makes ties, and coverage values
// either side of one half.
std::vector<uint8_t> islandMask(int n)
{
    std::vector<uint8_t> mask(size_t(n) * n, 0);
    auto set = [&](int x, int y, uint8_t v) {
        if (x >= 0 && y >= 0 && x < n && y < n)
            mask[size_t(y) * n + x] = v;
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int dx = x - 9, dy = y - 10;
            if (dx * dx + dy * dy <= 20)
                set(x, y, 255);
            if (x >= 22 && x < 31 && y >= 4 && y < 8)
                set(x, y, 200);
            if (x >= 15 && x < 18 && y >= 24 && y < 34)
                set(x, y, 255);
        }
    set(30, 30, 255);
    set(3, 30, 128); // island: above one half
    set(4, 30, 127); // gutter: below one half
    set(26, 20, 255);
    set(32, 20, 255); // (29, 20) lies halfway between the two
    set(5, 33, 255);
    return mask;
}

struct FormatCase {
    const char* name;
    Format format;
    GLenum internalFormat, pixelFormat, type;
    int bytesPerTexel;
};

const FormatCase kFormats[] = {
    {"RGBA8", Format::Rgba8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"RGBA16F", Format::Rgba16f, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
    {"R16", Format::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2},
    {"R8", Format::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
};

// Texel bytes that survive a load and store in the format unchanged: any unsigned normalised value, and
// for half floats finite normal numbers.
std::vector<uint8_t> randomTexels(TestRng& rng, const FormatCase& f, size_t texels)
{
    std::vector<uint8_t> bytes(texels * size_t(f.bytesPerTexel));
    if (f.format == Format::Rgba16f) {
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            const qfloat16 h(rng.uniform(-8.0f, 8.0f));
            std::memcpy(&bytes[i * 2], &h, 2);
        }
    } else {
        for (uint8_t& b : bytes)
            b = uint8_t(rng.below(256));
    }
    return bytes;
}

class DilationRendererGlTest : public test::GlTextureTest
{
protected:
    void SetUp() override
    {
        GlTextureTest::SetUp();
        if (!HasFatalFailure())
            m_renderer.initialize();
    }
    void TearDown() override
    {
        m_renderer.shutdown();
        GlTextureTest::TearDown();
    }
    GLuint upload(const FormatCase& f, int n, const std::vector<uint8_t>& bytes)
    {
        const GLuint tex = texture(f.internalFormat, n);
        writeTight(gl(), tex, n, n, f.pixelFormat, f.type, bytes.data());
        return tex;
    }
    std::vector<uint8_t> download(const FormatCase& f, GLuint tex, int n)
    {
        return readTight(gl(), tex, n, n, f.pixelFormat, f.type, f.bytesPerTexel);
    }
    GLuint r8(int n, const std::vector<uint8_t>& bytes) { return upload(kFormats[3], n, bytes); }
    GLuint rgba8(int n, const std::vector<uint8_t>& bytes) { return upload(kFormats[0], n, bytes); }

    DilationRenderer m_renderer{gl()};
};

TEST_F(DilationRendererGlTest, ProgramsLinkWithTheHostBlockSizes)
{
    std::vector<std::pair<GLuint, const char*>> jfa = {{m_renderer.jfaInitProgram(), "jfa_init"},
                                                       {m_renderer.jfaPassProgram(), "jfa_pass"}};
    for (const FormatCase& f : kFormats)
        jfa.emplace_back(m_renderer.jfaResolveProgram(f.format), f.name);
    for (const auto& [program, name] : jfa) {
        ASSERT_NE(program, 0u) << name;
        EXPECT_EQ(test::uniformBlockSize(gl(), program, "Info"), GLint(sizeof(DilationRenderer::JfaBlock))) << name;
    }
    ASSERT_NE(m_renderer.rimCompleteProgram(), 0u);
    EXPECT_EQ(test::uniformBlockSize(gl(), m_renderer.rimCompleteProgram(), "PC"),
              GLint(sizeof(DilationRenderer::RimBlock)));
    ASSERT_NE(m_renderer.seamFillProgram(), 0u);
    EXPECT_EQ(test::uniformBlockSize(gl(), m_renderer.seamFillProgram(), "PC"),
              GLint(sizeof(DilationRenderer::PcBlock)));
}

// Texel for texel against the emulation, in every format, over the whole texture and over rectangles
// whose clamping and first step are worked out by hand.
TEST_F(DilationRendererGlTest, JumpFloodMatchesTheCpuEmulationInEveryFormat)
{
    constexpr int n = 37;
    const std::vector<uint8_t> mask = islandMask(n);
    const GLuint uvMask = r8(n, mask);
    struct Case {
        const char* what;
        bool whole;
        int x, y, w, h;
        Rect clamped;
        int firstStep;
    };
    const Case cases[] = {
        {"whole texture", true, 0, 0, 0, 0, {0, 0, n, n}, n >> 1},
        {"inner rectangle", false, 5, 7, 20, 13, {5, 7, 25, 20}, 16},
        {"rectangle over every edge", false, -5, -3, 100, 100, {0, 0, n, n}, 32},
        {"rectangle past the far corner", false, 30, 30, 20, 20, {30, 30, n, n}, 4},
        {"single texel", false, 29, 20, 1, 1, {29, 20, 30, 21}, 1},
    };
    TestRng rng(3);
    for (const FormatCase& f : kFormats)
        for (const Case& k : cases) {
            const std::vector<uint8_t> before = randomTexels(rng, f, size_t(n) * n);
            const GLuint tex = upload(f, n, before);
            if (k.whole)
                m_renderer.dispatchJFA(tex, uvMask, n, f.format);
            else
                m_renderer.dispatchJFARect(tex, uvMask, n, k.x, k.y, k.w, k.h, f.format);
            const std::vector<uint8_t> expected = jfaOracle(n, mask, before, f.bytesPerTexel, k.clamped, k.firstStep);
            const std::vector<uint8_t> got = download(f, tex, n);
            int differing = 0, first = -1;
            for (int i = 0; i < n * n; ++i)
                if (std::memcmp(&got[size_t(i) * f.bytesPerTexel], &expected[size_t(i) * f.bytesPerTexel],
                                size_t(f.bytesPerTexel)) != 0 &&
                    differing++ == 0)
                    first = i;
            EXPECT_EQ(differing, 0) << f.name << ", " << k.what << ": first at (" << first % n << "," << first / n
                                    << ")";
        }
}

// What must hold whatever the flood's details: island texels keep their colour, every gutter texel
// with an island in reach takes some island texel's colour, texels outside the rectangle and texels
// without an island in reach keep theirs.
TEST_F(DilationRendererGlTest, IslandsStayAndGutterTexelsTakeIslandColoursInsideTheirRectangle)
{
    constexpr int n = 37;
    const std::vector<uint8_t> mask = islandMask(n);
    const GLuint uvMask = r8(n, mask);
    struct Case {
        const char* what;
        Rect r;
    };
    const Case cases[] = {
        {"whole texture", {0, 0, n, n}},
        {"rectangle with islands", {4, 2, 28, 19}},
        {"rectangle without an island", {19, 12, 25, 19}},
    };
    // Unique texel values, so that a colour names the texel it came from.
    std::vector<uint8_t> before(size_t(n) * n * 4);
    for (int i = 0; i < n * n; ++i) {
        before[size_t(i) * 4 + 0] = uint8_t(i & 0xFF);
        before[size_t(i) * 4 + 1] = uint8_t(i >> 8);
        before[size_t(i) * 4 + 2] = 77;
        before[size_t(i) * 4 + 3] = 255;
    }
    for (const Case& k : cases) {
        const GLuint tex = rgba8(n, before);
        m_renderer.dispatchJFARect(tex, uvMask, n, k.r.x0, k.r.y0, k.r.x1 - k.r.x0, k.r.y1 - k.r.y0, Format::Rgba8);
        const std::vector<uint8_t> got = download(kFormats[0], tex, n);
        bool rectHasIsland = false;
        for (int y = k.r.y0; y < k.r.y1; ++y)
            for (int x = k.r.x0; x < k.r.x1; ++x)
                rectHasIsland = rectHasIsland || isIsland(mask[size_t(y) * n + x]);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t i = size_t(y) * n + x;
                const bool same = std::equal(&got[i * 4], &got[i * 4 + 4], &before[i * 4]);
                const int from = got[i * 4] | (got[i * 4 + 1] << 8);
                bool ok;
                if (isIsland(mask[i]) || !k.r.contains(x, y) || !rectHasIsland)
                    ok = same;
                else
                    ok = from < n * n && isIsland(mask[size_t(from)]) && k.r.contains(from % n, from / n);
                if (!ok && wrong++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        EXPECT_EQ(wrong, 0) << k.what << ": first at " << first;
    }

    // No island at all: nothing changes.
    const GLuint tex = rgba8(n, before);
    m_renderer.dispatchJFA(tex, r8(n, std::vector<uint8_t>(size_t(n) * n, 0)), n);
    EXPECT_EQ(download(kFormats[0], tex, n), before);
}

// Worked by hand on 8 x 8 (steps 4, 2, 1, 1): at step 2, (3, 3) meets the islands (1, 3) and (5, 3) at
// the same distance in that order and keeps the first.
TEST_F(DilationRendererGlTest, EquidistantIslandsResolveToTheFirstFoundInNeighbourOrder)
{
    constexpr int n = 8;
    std::vector<uint8_t> mask(size_t(n) * n, 0);
    mask[3 * n + 1] = mask[3 * n + 5] = 255;
    std::vector<uint8_t> texels(size_t(n) * n * 4, 0);
    const uint8_t left[4] = {255, 0, 0, 255}, right[4] = {0, 0, 255, 255};
    std::memcpy(&texels[(3 * n + 1) * 4], left, 4);
    std::memcpy(&texels[(3 * n + 5) * 4], right, 4);
    const GLuint tex = rgba8(n, texels);
    m_renderer.dispatchJFA(tex, r8(n, mask), n);
    const std::vector<uint8_t> got = download(kFormats[0], tex, n);
    EXPECT_TRUE(std::equal(left, left + 4, &got[(3 * n + 3) * 4]));
}

TEST_F(DilationRendererGlTest, JumpFloodTexturesAreRecreatedOnlyWhenTheSizeChanges)
{
    const GLuint tex16 = texture(GL_RGBA8, 16), mask16 = texture(GL_R8, 16);
    const GLuint tex8 = texture(GL_R8, 8), mask8 = texture(GL_R8, 8);
    m_renderer.dispatchJFA(tex16, mask16, 16);
    ASSERT_EQ(m_renderer.jfaSize(), 16);
    const GLuint ping = m_renderer.jfaTexture(0), pong = m_renderer.jfaTexture(1);
    EXPECT_NE(ping, 0u);
    EXPECT_NE(pong, 0u);
    EXPECT_EQ(param(ping, GL_TEXTURE_MIN_FILTER), GLint(GL_NEAREST));
    m_renderer.dispatchJFARect(tex16, mask16, 16, 2, 2, 5, 5, Format::Rgba8);
    EXPECT_EQ(m_renderer.jfaTexture(0), ping);
    EXPECT_EQ(m_renderer.jfaTexture(1), pong);

    m_renderer.dispatchJFA(tex8, mask8, 8, Format::R8);
    EXPECT_EQ(m_renderer.jfaSize(), 8);
    for (int i = 0; i < 2; ++i) {
        GLint width = 0, format = 0;
        gl()->glGetTextureLevelParameteriv(m_renderer.jfaTexture(i), 0, GL_TEXTURE_WIDTH, &width);
        gl()->glGetTextureLevelParameteriv(m_renderer.jfaTexture(i), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(width, 8);
        EXPECT_EQ(format, GLint(GL_RG16UI));
    }
}

// Bad input changes nothing and raises no GL error (the fixture checks the error state).
TEST_F(DilationRendererGlTest, BadInputIsANoOp)
{
    constexpr int n = 16;
    const std::vector<uint8_t> mask = islandMask(n);
    TestRng rng(9);
    const std::vector<uint8_t> before = randomTexels(rng, kFormats[0], size_t(n) * n);
    const GLuint tex = rgba8(n, before), uvMask = r8(n, mask);
    m_renderer.dispatchJFA(tex, uvMask, 0);
    m_renderer.dispatchJFA(tex, uvMask, -8);
    m_renderer.dispatchJFA(0, uvMask, n);
    m_renderer.dispatchJFA(tex, 0, n);
    m_renderer.dispatchJFA(tex, uvMask, n, Format(7));
    m_renderer.dispatchJFARect(tex, uvMask, n, 2, 2, 0, 5, Format::Rgba8);
    m_renderer.dispatchJFARect(tex, uvMask, n, 2, 2, 5, -1, Format::Rgba8);
    m_renderer.dispatchJFARect(tex, uvMask, n, n, 0, 5, 5, Format::Rgba8);
    m_renderer.dispatchJFARect(tex, uvMask, n, 0, n + 3, 5, 5, Format::Rgba8);
    m_renderer.dispatchRimComplete(tex, uvMask, 0, n);
    m_renderer.dispatchRimComplete(tex, 0, uvMask, n);
    m_renderer.dispatchRimComplete(0, uvMask, uvMask, n);
    m_renderer.dispatchRimComplete(tex, uvMask, uvMask, 0);
    m_renderer.dispatchGutterBandRect(0, uvMask, n, 0, 0, n, n);
    m_renderer.dispatchGutterBandRect(tex, 0, n, 0, 0, n, n);
    m_renderer.dispatchGutterBandRect(tex, uvMask, 0, 0, 0, n, n);
    m_renderer.dispatchGutterBandRect(tex, uvMask, n, 2, 2, 0, 5);
    m_renderer.dispatchGutterBandRect(tex, uvMask, n, n, 0, 5, 5);
    m_renderer.dispatchGutterSeamFill(tex, 0, n);
    m_renderer.dispatchGutterSeamFill(tex, uvMask, 0);
    EXPECT_EQ(m_renderer.jfaSize(), 0) << "a rejected call made jump-flood textures";

    DilationRenderer uninitialised(gl());
    uninitialised.dispatchJFA(tex, uvMask, n);
    DilationRenderer noTable(nullptr);
    noTable.initialize();
    noTable.ensureJfaTextures(n);
    EXPECT_FALSE(noTable.isInitialized());
    EXPECT_EQ(noTable.jfaSize(), 0);

    EXPECT_EQ(download(kFormats[0], tex, n), before);
}

// Rim texels take the texel of the nearest geometric island texel within two texels (the first of
// equal distance in row order); pure gutter, island texels and rim texels without an island in reach
// keep their colour. The band fill does the same for every gutter texel inside its rectangle, with no
// conservative mask, and writes nothing outside the rectangle.
TEST_F(DilationRendererGlTest, RimCompletionTakesTheNearestIslandTexelWithinTwoTexels)
{
    constexpr int n = 24;
    std::vector<uint8_t> geometric(size_t(n) * n, 0), conservative(size_t(n) * n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int dx = x - 8, dy = y - 9;
            if (dx * dx + dy * dy <= 16)
                geometric[size_t(y) * n + x] = 255;
            if (dx * dx + dy * dy <= 30)
                conservative[size_t(y) * n + x] = 255;
            if (x == 19 && y >= 3 && y < 20)
                geometric[size_t(y) * n + x] = 255;
            if (x >= 18 && x <= 21 && y >= 2 && y <= 20)
                conservative[size_t(y) * n + x] = 255;
        }
    conservative[size_t(22) * n + 2] = 255; // a rim texel with no island within two texels
    conservative[size_t(0) * n + 19] = 128; // at the edge of the texture
    TestRng rng(17);
    const std::vector<uint8_t> before = randomTexels(rng, kFormats[0], size_t(n) * n);

    struct Case
    {
        const char* what;
        bool band;
        int x, y, width, height; // as passed
        int x0, y0, x1, y1;      // as clamped
    };
    const Case cases[] = {
        {"rim completion over the whole texture", false, 0, 0, n, n, 0, 0, n, n},
        {"band fill of a rectangle", true, 5, 4, 14, 13, 5, 4, 19, 17},
        {"band fill of a rectangle clamped to the texture", true, -3, 10, 40, 40, 0, 10, n, n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected = before;
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) {
                const size_t i = size_t(y) * n + x;
                if (geometric[i] >= 128 || (!c.band && conservative[i] < 128))
                    continue;
                const std::ptrdiff_t nearest = test::nearestIslandTexel(geometric, n, x, y, 2);
                if (nearest >= 0)
                    std::memcpy(&expected[i * 4], &before[size_t(nearest) * 4], 4);
            }
        ASSERT_NE(expected, before);
        ASSERT_TRUE(
            std::equal(&expected[(22 * n + 2) * 4], &expected[(22 * n + 2) * 4 + 4], &before[(22 * n + 2) * 4]));

        const GLuint tex = rgba8(n, before);
        if (c.band)
            m_renderer.dispatchGutterBandRect(tex, r8(n, geometric), n, c.x, c.y, c.width, c.height);
        else
            m_renderer.dispatchRimComplete(tex, r8(n, geometric), r8(n, conservative), n);
        EXPECT_EQ(download(kFormats[0], tex, n), expected);
    }
}

// A hand-made source map: texels that name a partner take its texel, none and out-of-range entries
// change nothing.
TEST_F(DilationRendererGlTest, SeamFillCopiesTheTexelAcrossTheSeam)
{
    constexpr int n = 16;
    std::vector<uint16_t> map(size_t(n) * n * 2, 0xFFFF);
    struct Entry {
        int x, y, fromX, fromY;
    };
    const Entry entries[] = {{3, 4, 12, 9}, {4, 4, 12, 10}, {0, 15, 15, 0}, {7, 7, 7, 8}};
    for (const Entry& e : entries) {
        map[(size_t(e.y) * n + e.x) * 2] = uint16_t(e.fromX);
        map[(size_t(e.y) * n + e.x) * 2 + 1] = uint16_t(e.fromY);
    }
    map[(size_t(9) * n + 9) * 2] = 40; // names no texel of a 16 x 16 texture
    map[(size_t(9) * n + 9) * 2 + 1] = 2;
    const GLuint sourceMap = texture(GL_RG16UI, n);
    writeTight(gl(), sourceMap, n, n, GL_RG_INTEGER, GL_UNSIGNED_SHORT, map.data());

    TestRng rng(21);
    const std::vector<uint8_t> before = randomTexels(rng, kFormats[0], size_t(n) * n);
    std::vector<uint8_t> expected = before;
    for (const Entry& e : entries)
        std::memcpy(&expected[(size_t(e.y) * n + e.x) * 4], &before[(size_t(e.fromY) * n + e.fromX) * 4], 4);

    const GLuint tex = rgba8(n, before);
    m_renderer.dispatchGutterSeamFill(tex, sourceMap, n);
    EXPECT_EQ(download(kFormats[0], tex, n), expected);
}

// The passes as a stroke end runs them, on the G-buffer of a cube whose faces meet along UV seams:
// jump flooding with the coverage mask, rim completion with the conservative mask, then seam fill with
// the seam-source map. Island texels keep their colour, every gutter texel ends up with an island
// colour, and every texel with a seam partner holds the partner's colour.
TEST_F(DilationRendererGlTest, PassesOnAMeshGBufferKeepIslandsAndFillGuttersAcrossSeams)
{
    constexpr int n = 64;
    GBufferBuilder builder(gl());
    const GBufferBuilder::View view = builder.gbufferFor(0, test::makeTwoMaterialCube(), n);
    ASSERT_TRUE(view.valid);
    const GLuint seamSource = builder.ensureSmoothAux(0).seamSourceTex;
    ASSERT_NE(seamSource, 0u);
    const std::vector<uint8_t> coverage = download(kFormats[3], view.uvMaskTex, n);
    const std::vector<uint8_t> grown = download(kFormats[3], view.uvMaskConservativeTex, n);
    const std::vector<uint8_t> seamBytes = readTight(gl(), seamSource, n, n, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4);
    std::vector<uint16_t> seam(size_t(n) * n * 2);
    std::memcpy(seam.data(), seamBytes.data(), seamBytes.size());

    // Island texels get unique colours, gutter texels a marker colour no island has.
    std::vector<uint8_t> before(size_t(n) * n * 4);
    int partners = 0;
    for (int i = 0; i < n * n; ++i) {
        const bool island = coverage[size_t(i)] >= 128;
        const uint8_t texel[4] = {uint8_t(i & 0xFF), uint8_t(i >> 8), uint8_t(island ? 255 : 0), 255};
        std::memcpy(&before[size_t(i) * 4], texel, 4);
        partners += seam[size_t(i) * 2] != 0xFFFF;
    }
    ASSERT_GT(partners, 0) << "the fixture has no seam partners";

    const GLuint tex = rgba8(n, before);
    m_renderer.dispatchJFA(tex, view.uvMaskTex, n);
    m_renderer.dispatchRimComplete(tex, view.uvMaskTex, view.uvMaskConservativeTex, n);
    m_renderer.dispatchGutterSeamFill(tex, seamSource, n);
    const std::vector<uint8_t> got = download(kFormats[0], tex, n);

    int islandsChanged = 0, gutterWithoutIslandColour = 0, seamMismatches = 0;
    for (int i = 0; i < n * n; ++i) {
        const uint8_t* t = &got[size_t(i) * 4];
        if (coverage[size_t(i)] >= 128) {
            islandsChanged += !std::equal(t, t + 4, &before[size_t(i) * 4]);
            continue;
        }
        const int from = t[0] | (t[1] << 8);
        gutterWithoutIslandColour += t[2] != 255 || from >= n * n || coverage[size_t(from)] < 128;
        const uint16_t px = seam[size_t(i) * 2], py = seam[size_t(i) * 2 + 1];
        if (px != 0xFFFF)
            seamMismatches += !std::equal(t, t + 4, &got[(size_t(py) * n + px) * 4]);
    }
    EXPECT_EQ(islandsChanged, 0);
    EXPECT_EQ(gutterWithoutIslandColour, 0);
    EXPECT_EQ(seamMismatches, 0);
    builder.shutdown();
}

TEST_F(DilationRendererGlTest, ShutdownReleasesProgramsAndJumpFloodTextures)
{
    DilationRenderer renderer(gl());
    renderer.initialize();
    renderer.ensureJfaTextures(8);
    const GLuint ping = renderer.jfaTexture(0), program = renderer.jfaPassProgram();
    ASSERT_NE(ping, 0u);
    renderer.shutdown();
    EXPECT_FALSE(renderer.isInitialized());
    EXPECT_EQ(renderer.jfaSize(), 0);
    EXPECT_EQ(renderer.jfaTexture(0), 0u);
    EXPECT_FALSE(gl()->glIsTexture(ping));
    EXPECT_FALSE(gl()->glIsProgram(program));
}

// ---- gather dilation through the gutter map ----

// Coverage of random blobs and single texels with a conservative mask grown by one texel (clipped
// where a random texel drops out), so rim texels, thin gutters and ties all occur.
struct GatherMasks {
    std::vector<uint8_t> geometric, conservative;
};
GatherMasks randomGatherMasks(TestRng& rng, int n)
{
    GatherMasks m;
    m.geometric.assign(size_t(n) * n, 0);
    m.conservative.assign(size_t(n) * n, 0);
    const int blobs = 1 + int(rng.below(5));
    for (int b = 0; b < blobs; ++b) {
        const int cx = int(rng.below(uint32_t(n))), cy = int(rng.below(uint32_t(n)));
        const int r2 = 1 + int(rng.below(uint32_t(n * n / 16 + 1)));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2)
                    m.geometric[size_t(y) * n + x] = 255;
    }
    for (int i = 0; i < n / 4; ++i)
        m.geometric[rng.below(uint32_t(n * n))] = 255;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool grown = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    grown = grown || (nx >= 0 && ny >= 0 && nx < n && ny < n && m.geometric[size_t(ny) * n + nx]);
                }
            m.conservative[size_t(y) * n + x] = grown && rng.below(8) != 0 ? 255 : 0;
        }
    return m;
}

// The gather through a map built once equals, texel for texel, the jump flood (masks) and the jump
// flood followed by rim completion (composites) it replaces, on random coverage from 8 to 64 texels
// and on a mesh G-buffer, for several textures through the same map.
TEST_F(DilationRendererGlTest, GatherThroughTheGutterMapEqualsTheJumpFloodAndRimCompletion)
{
    TestRng rng(41);
    struct Canvas {
        int n;
        std::vector<uint8_t> geometric, conservative;
        GLuint uvMask, conservativeMask;
    };
    std::vector<Canvas> canvases;
    for (int n : {8, 13, 16, 31, 64}) {
        const GatherMasks m = randomGatherMasks(rng, n);
        canvases.push_back({n, m.geometric, m.conservative, r8(n, m.geometric), r8(n, m.conservative)});
    }
    GBufferBuilder builder(gl());
    const GBufferBuilder::View view = builder.gbufferFor(0, test::makeTwoMaterialCube(), 64);
    ASSERT_TRUE(view.valid);
    canvases.push_back({64, download(kFormats[3], view.uvMaskTex, 64),
                        download(kFormats[3], view.uvMaskConservativeTex, 64), view.uvMaskTex,
                        view.uvMaskConservativeTex});

    for (const Canvas& c : canvases) {
        SCOPED_TRACE("canvas " + std::to_string(c.n));
        DilationRenderer::GutterMap map;
        ASSERT_TRUE(m_renderer.buildGutterMap(c.uvMask, c.conservativeMask, c.n, 4, map));
        EXPECT_EQ(m_renderer.jfaSize(), 0) << "the flood's textures outlive the build";
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint8_t> colour = randomTexels(rng, kFormats[0], size_t(c.n) * c.n);
            const GLuint oracle = rgba8(c.n, colour), gathered = rgba8(c.n, colour);
            m_renderer.dispatchJFA(oracle, c.uvMask, c.n);
            m_renderer.dispatchRimComplete(oracle, c.uvMask, c.conservativeMask, c.n);
            m_renderer.dispatchGutterGather(gathered, map, DilationRenderer::GatherSource::FloodAndRim, Format::Rgba8);
            EXPECT_EQ(download(kFormats[0], gathered, c.n), download(kFormats[0], oracle, c.n)) << "composite";

            const std::vector<uint8_t> mask = randomTexels(rng, kFormats[3], size_t(c.n) * c.n);
            const GLuint maskOracle = r8(c.n, mask), maskGathered = r8(c.n, mask);
            m_renderer.dispatchJFA(maskOracle, c.uvMask, c.n, Format::R8);
            m_renderer.dispatchGutterGather(maskGathered, map, DilationRenderer::GatherSource::Flood, Format::R8);
            EXPECT_EQ(download(kFormats[3], maskGathered, c.n), download(kFormats[3], maskOracle, c.n)) << "mask";
        }
        // The jump flood itself against its CPU emulation on this coverage, so that the oracle above
        // is the flood the Parts define.
        const std::vector<uint8_t> colour = randomTexels(rng, kFormats[0], size_t(c.n) * c.n);
        const GLuint flooded = rgba8(c.n, colour);
        m_renderer.dispatchGutterGather(flooded, map, DilationRenderer::GatherSource::Flood, Format::Rgba8);
        EXPECT_EQ(download(kFormats[0], flooded, c.n),
                  jfaOracle(c.n, c.geometric, colour, 4, {0, 0, c.n, c.n}, c.n >> 1));
        m_renderer.releaseGutterMap(map);
    }
    builder.shutdown();
}

// After a change to the island texels of some tiles of a dilated texture, the gather of those tiles
// (each grown to the gutter texels whose source lies in it) leaves the texture as a whole-texture
// gather does, while a gather of the bare tiles would not.
TEST_F(DilationRendererGlTest, TileGatherAfterAChangeEqualsTheWholeGather)
{
    constexpr int n = 64, tile = 16;
    TestRng rng(43);
    int grownBeyondTheTile = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const GatherMasks m = randomGatherMasks(rng, n);
        const GLuint uvMask = r8(n, m.geometric), conservative = r8(n, m.conservative);
        DilationRenderer::GutterMap map;
        ASSERT_TRUE(m_renderer.buildGutterMap(uvMask, conservative, n, tile, map));
        ASSERT_EQ(map.tilesPerSide, n / tile);

        std::vector<uint8_t> colour = randomTexels(rng, kFormats[0], size_t(n) * n);
        const GLuint tex = rgba8(n, colour);
        m_renderer.dispatchGutterGather(tex, map, DilationRenderer::GatherSource::FloodAndRim, Format::Rgba8);
        std::vector<uint8_t> dilated = download(kFormats[0], tex, n);

        // Repaint the island texels of a few tiles, as a stroke's tile composite does.
        std::vector<std::pair<int, int>> tiles;
        for (int k = 0; k < 1 + int(rng.below(3)); ++k)
            tiles.push_back({int(rng.below(uint32_t(n / tile))), int(rng.below(uint32_t(n / tile)))});
        for (const auto& [tx, ty] : tiles)
            for (int y = ty * tile; y < (ty + 1) * tile; ++y)
                for (int x = tx * tile; x < (tx + 1) * tile; ++x)
                    if (isIsland(m.geometric[size_t(y) * n + x]))
                        for (int b = 0; b < 4; ++b)
                            dilated[(size_t(y) * n + x) * 4 + b] = uint8_t(rng.below(256));
            
        const GLuint whole = rgba8(n, dilated), byTiles = rgba8(n, dilated);
        m_renderer.dispatchGutterGather(whole, map, DilationRenderer::GatherSource::FloodAndRim, Format::Rgba8);
        m_renderer.dispatchGutterGatherTiles(byTiles, map, DilationRenderer::GatherSource::FloodAndRim,
                                             Format::Rgba8, tiles);
        const std::vector<uint8_t> expected = download(kFormats[0], whole, n);
        EXPECT_EQ(download(kFormats[0], byTiles, n), expected);

        const GLuint bare = rgba8(n, dilated);
        for (const auto& [tx, ty] : tiles) {
            const DilationRenderer::TexelRect r = DilationRenderer::tileDilationRect(map, tx, ty);
            const DilationRenderer::TexelRect own{tx * tile, ty * tile, (tx + 1) * tile, (ty + 1) * tile};
            EXPECT_TRUE(r.x0 <= own.x0 && r.y0 <= own.y0 && r.x1 >= own.x1 && r.y1 >= own.y1);
            m_renderer.dispatchGutterGatherRect(bare, map, DilationRenderer::GatherSource::FloodAndRim,
                                                Format::Rgba8, own);
        }
        grownBeyondTheTile += download(kFormats[0], bare, n) != expected;
        m_renderer.releaseGutterMap(map);
    }
    EXPECT_GT(grownBeyondTheTile, 0) << "no case needed texels outside the changed tiles";
}

// The gathers visit only the texels the map writes. They equal, texel for texel, the gather that
// visits every texel of the canvas, whole and by tiles after a tile composite (which rewrites island
// and gutter texels of its tiles), in both formats and with both sources: on a canvas whose last tiles
// are cut by its edge, with a tile that holds no gutter texel, with no island at all, and for maps
// flooded on the GPU and uploaded from the CPU's words.
TEST_F(DilationRendererGlTest, ListedGatherEqualsTheGatherOfEveryTexel)
{
    constexpr int n = 37;
    ASSERT_NE(m_renderer.gatherListProgram(Format::Rgba8), 0u);
    ASSERT_NE(m_renderer.gatherListProgram(Format::R8), 0u);
    TestRng rng(53);
    struct Coverage {
        const char* name;
        GatherMasks masks;
    };
    std::vector<Coverage> coverages;
    for (int k = 0; k < 3; ++k)
        coverages.push_back({"random", randomGatherMasks(rng, n)});
    GatherMasks full = randomGatherMasks(rng, n);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            full.geometric[size_t(y) * n + x] = full.conservative[size_t(y) * n + x] = 255;
    coverages.push_back({"a covered tile", full});
    coverages.push_back({"no island", {std::vector<uint8_t>(size_t(n) * n, 0), std::vector<uint8_t>(size_t(n) * n, 0)}});

    const std::pair<const FormatCase*, DilationRenderer::GatherSource> kinds[] = {
        {&kFormats[0], DilationRenderer::GatherSource::FloodAndRim},
        {&kFormats[0], DilationRenderer::GatherSource::Flood},
        {&kFormats[3], DilationRenderer::GatherSource::Flood},
        {&kFormats[3], DilationRenderer::GatherSource::FloodAndRim},
    };
    const DilationRenderer::TexelRect everyTexel{0, 0, n, n};
    for (const Coverage& c : coverages) {
        const GLuint uvMask = r8(n, c.masks.geometric), conservative = r8(n, c.masks.conservative);
        std::vector<uint32_t> words;
        ASSERT_TRUE(computeGutterWords(c.masks.geometric.data(), c.masks.conservative.data(), n, words));
        // Tiles of 16 leave the first tile covered; tiles of 4 put many sources in another tile.
        for (const auto& [tile, uploaded] : {std::pair{16, false}, std::pair{16, true}, std::pair{4, false}}) {
            SCOPED_TRACE(std::string(c.name) + ", tiles of " + std::to_string(tile) +
                         (uploaded ? ", uploaded words" : ", GPU flood"));
            const int tiles = (n + tile - 1) / tile;
            DilationRenderer::GutterMap map;
            ASSERT_TRUE(uploaded ? m_renderer.uploadGutterMap(words, n, tile, map)
                                 : m_renderer.buildGutterMap(uvMask, conservative, n, tile, map));
            ASSERT_NE(map.list, 0u);
            ASSERT_EQ(map.tilesPerSide, tiles);
            for (const auto& [format, source] : kinds) {
                SCOPED_TRACE(std::string(format->name) +
                             (source == DilationRenderer::GatherSource::Flood ? ", flood" : ", flood and rim"));
                const std::vector<uint8_t> texels = randomTexels(rng, *format, size_t(n) * n);
                const GLuint listed = upload(*format, n, texels), visited = upload(*format, n, texels);
                m_renderer.dispatchGutterGather(listed, map, source, format->format);
                m_renderer.dispatchGutterGatherRect(visited, map, source, format->format, everyTexel);
                std::vector<uint8_t> dilated = download(*format, visited, n);
                EXPECT_EQ(download(*format, listed, n), dilated) << "whole canvas";
                // Tile by tile, as sliced composites gather, in an order of their own.
                const GLuint tileByTile = upload(*format, n, texels);
                for (int k = tiles * tiles - 1; k >= 0; --k)
                    m_renderer.dispatchGutterGatherTile(tileByTile, map, source, format->format, k % tiles, k / tiles);
                EXPECT_EQ(download(*format, tileByTile, n), dilated) << "tile by tile";

                // A tile composite of the corner tile cut by both edges, the first tile and a few more,
                // which rewrites every texel of them.
                std::vector<std::pair<int, int>> changed = {{tiles - 1, tiles - 1}, {0, 0}};
                for (int k = 0; k < tiles; ++k)
                    changed.push_back({int(rng.below(uint32_t(tiles))), int(rng.below(uint32_t(tiles)))});
                for (const auto& [tx, ty] : changed)
                    for (int y = ty * tile; y < std::min(n, (ty + 1) * tile); ++y)
                        for (int x = tx * tile; x < std::min(n, (tx + 1) * tile); ++x)
                            for (int b = 0; b < format->bytesPerTexel; ++b)
                                dilated[(size_t(y) * n + x) * size_t(format->bytesPerTexel) + size_t(b)] =
                                    uint8_t(rng.below(256));
                const GLuint byTiles = upload(*format, n, dilated), whole = upload(*format, n, dilated);
                m_renderer.dispatchGutterGatherTiles(byTiles, map, source, format->format, changed);
                m_renderer.dispatchGutterGatherRect(whole, map, source, format->format, everyTexel);
                EXPECT_EQ(download(*format, byTiles, n), download(*format, whole, n)) << "by tiles";
            }
            const GLuint list = map.list;
            m_renderer.releaseGutterMap(map);
            EXPECT_EQ(map.list, 0u);
            EXPECT_FALSE(gl()->glIsBuffer(list)) << "the list outlives its map";
        }
    }
}

// A map that let its texture go for its list, or was uploaded without it, gathers what the map with
// it gathers: rectangles that cut tiles and the canvas edge (clipped list pairs), whole, tile by tile
// and after a tile composite, in both formats and with both sources. A map without a list keeps its
// texture.
TEST_F(DilationRendererGlTest, AMapWithoutItsTextureGathersWhatTheTextureGathers)
{
    constexpr int n = 37;
    TestRng rng(61);
    const GatherMasks masks = randomGatherMasks(rng, n);
    std::vector<uint32_t> words;
    ASSERT_TRUE(computeGutterWords(masks.geometric.data(), masks.conservative.data(), n, words));
    const std::pair<const FormatCase*, DilationRenderer::GatherSource> kinds[] = {
        {&kFormats[0], DilationRenderer::GatherSource::FloodAndRim},
        {&kFormats[3], DilationRenderer::GatherSource::Flood},
    };
    for (const int tile : {16, 4}) {
        SCOPED_TRACE("tiles of " + std::to_string(tile));
        DilationRenderer::GutterMap kept, dropped, uploadedListed;
        ASSERT_TRUE(m_renderer.uploadGutterMap(words, n, tile, kept));
        ASSERT_TRUE(m_renderer.uploadGutterMap(words, n, tile, dropped));
        const GLuint texture = dropped.map;
        ASSERT_TRUE(m_renderer.dropTextureIfListed(dropped));
        EXPECT_EQ(dropped.map, 0u);
        EXPECT_FALSE(gl()->glIsTexture(texture));
        EXPECT_TRUE(dropped.valid());
        EXPECT_FALSE(m_renderer.dropTextureIfListed(dropped)) << "nothing left to drop";
        ASSERT_TRUE(m_renderer.uploadGutterMap(words, n, tile, uploadedListed,
                                               DilationRenderer::MapTexture::IfUnlisted));
        EXPECT_EQ(uploadedListed.map, 0u) << "a texture made that the list makes unneeded";
        ASSERT_TRUE(uploadedListed.valid());
        for (DilationRenderer::GutterMap* listedMap : {&dropped, &uploadedListed}) {
            SCOPED_TRACE(listedMap == &dropped ? "texture dropped" : "uploaded without texture");
            DilationRenderer::GutterMap& listed = *listedMap;
            const int tiles = listed.tilesPerSide;
            std::vector<DilationRenderer::TexelRect> rects = {{0, 0, n, n}, {-3, -3, n + 5, 9}, {n - 1, n - 1, n + 4, n + 4}};
            for (int k = 0; k < 6; ++k) {
                const int x0 = int(rng.below(uint32_t(n))), y0 = int(rng.below(uint32_t(n)));
                rects.push_back({x0, y0, x0 + 1 + int(rng.below(uint32_t(n))), y0 + 1 + int(rng.below(uint32_t(n)))});
            }
            for (const auto& [format, source] : kinds) {
                SCOPED_TRACE(format->name);
                for (const DilationRenderer::TexelRect& r : rects) {
                    SCOPED_TRACE(std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," +
                                 std::to_string(r.y1));
                    const std::vector<uint8_t> texels = randomTexels(rng, *format, size_t(n) * n);
                    const GLuint a = upload(*format, n, texels), b = upload(*format, n, texels);
                    m_renderer.dispatchGutterGatherRect(a, kept, source, format->format, r);
                    m_renderer.dispatchGutterGatherRect(b, listed, source, format->format, r);
                    EXPECT_EQ(download(*format, b, n), download(*format, a, n));
                }
                const std::vector<uint8_t> texels = randomTexels(rng, *format, size_t(n) * n);
                const GLuint a = upload(*format, n, texels), b = upload(*format, n, texels), c = upload(*format, n, texels);
                m_renderer.dispatchGutterGather(a, kept, source, format->format);
                m_renderer.dispatchGutterGather(b, listed, source, format->format);
                for (int k = 0; k < tiles * tiles; ++k)
                    m_renderer.dispatchGutterGatherTile(c, listed, source, format->format, k % tiles, k / tiles);
                const std::vector<uint8_t> whole = download(*format, a, n);
                EXPECT_EQ(download(*format, b, n), whole) << "whole canvas";
                EXPECT_EQ(download(*format, c, n), whole) << "tile by tile";
                const std::vector<std::pair<int, int>> changed = {{0, 0}, {tiles - 1, tiles - 1}};
                const GLuint d = upload(*format, n, texels), e = upload(*format, n, texels);
                m_renderer.dispatchGutterGatherTiles(d, kept, source, format->format, changed);
                m_renderer.dispatchGutterGatherTiles(e, listed, source, format->format, changed);
                EXPECT_EQ(download(*format, e, n), download(*format, d, n)) << "by tiles";
            }
            const GLuint list = listed.list;
            m_renderer.releaseGutterMap(listed);
            EXPECT_FALSE(gl()->glIsBuffer(list));
        }
        m_renderer.releaseGutterMap(kept);
    }
    DilationRenderer::GutterMap unlisted;
    ASSERT_TRUE(m_renderer.uploadGutterMap(words, n, 16, unlisted));
    const GLuint list = unlisted.list;
    unlisted.list = 0;
    EXPECT_FALSE(m_renderer.dropTextureIfListed(unlisted));
    EXPECT_NE(unlisted.map, 0u);
    gl()->glDeleteBuffers(1, &list);
    m_renderer.releaseGutterMap(unlisted);
}

// A map cannot be built from nothing, and a gather without a map, a texture or a supported format
// changes nothing.
TEST_F(DilationRendererGlTest, GatherBadInputIsANoOp)
{
    constexpr int n = 16;
    const std::vector<uint8_t> mask = islandMask(n);
    const GLuint uvMask = r8(n, mask);
    DilationRenderer::GutterMap map;
    EXPECT_FALSE(m_renderer.buildGutterMap(0, 0, n, 4, map));
    EXPECT_FALSE(m_renderer.buildGutterMap(uvMask, 0, 0, 4, map));
    EXPECT_FALSE(m_renderer.buildGutterMap(uvMask, 0, n, 0, map));
    EXPECT_FALSE(m_renderer.buildGutterMap(uvMask, 0, 8193, 4, map));
    EXPECT_FALSE(map.valid());

    TestRng rng(47);
    const std::vector<uint8_t> before = randomTexels(rng, kFormats[0], size_t(n) * n);
    const GLuint tex = rgba8(n, before);
    m_renderer.dispatchGutterGather(tex, map, DilationRenderer::GatherSource::Flood, Format::Rgba8);
    ASSERT_TRUE(m_renderer.buildGutterMap(uvMask, 0, n, 4, map));
    m_renderer.dispatchGutterGather(0, map, DilationRenderer::GatherSource::Flood, Format::Rgba8);
    m_renderer.dispatchGutterGather(tex, map, DilationRenderer::GatherSource::Flood, Format::Rgba16f);
    m_renderer.dispatchGutterGatherRect(tex, map, DilationRenderer::GatherSource::Flood, Format::Rgba8, {n, 0, n + 4, 4});
    m_renderer.dispatchGutterGatherTiles(tex, map, DilationRenderer::GatherSource::Flood, Format::Rgba8,
                                         {{-1, 0}, {4, 0}, {0, 9}});
    EXPECT_EQ(download(kFormats[0], tex, n), before);
    const GLuint name = map.map;
    m_renderer.releaseGutterMap(map);
    EXPECT_FALSE(map.valid());
    EXPECT_FALSE(gl()->glIsTexture(name));
}

} // namespace
} // namespace tsln::render
