// The box averages a cell keeps against the box smooth worked out on the CPU: taps clamped at the
// canvas edge, left out by the tap mask, the texel itself where no tap is covered; only the blocks
// asked for are made, a made block is not made again, and a new content of the snapshot is
// averaged anew.
#include "render/BoxAverageCells.h"

#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

constexpr int kSide = 40;
constexpr int kBlockSide = 8;

using Texel = std::array<float, 4>;

struct Canvas
{
    std::vector<float> rgba;    // kSide x kSide, straight colour and coverage
    std::vector<uint8_t> mask;  // taps that count: 255
};

Canvas randomCanvas(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Canvas c;
    c.rgba.resize(size_t(kSide * kSide * 4));
    c.mask.resize(size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            float* t = &c.rgba[size_t((y * kSide + x) * 4)];
            for (int k = 0; k < 3; ++k)
                t[k] = unit(rng);
            // A bare corner, where some texels have no covered tap at all.
            t[3] = x < 12 && y < 12 ? 0.0f : unit(rng);
            c.mask[size_t(y * kSide + x)] = unit(rng) < 0.7f ? 255 : 0;
        }
    return c;
}

// The box smooth of texel (x, y), its rows summed first and then added, in the paint program's order.
Texel boxAverage(const Canvas& c, int x, int y, int r, bool masked)
{
    const auto at = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, kSide - 1);
        ty = std::clamp(ty, 0, kSide - 1);
        return &c.rgba[size_t((ty * kSide + tx) * 4)];
    };
    const auto counts = [&](int tx, int ty) {
        return !masked || c.mask[size_t(std::clamp(ty, 0, kSide - 1) * kSide + std::clamp(tx, 0, kSide - 1))] != 0;
    };
    float color[3] = {0, 0, 0};
    float coverage = 0.0f;
    float count = 0.0f;
    for (int dy = -r; dy <= r; ++dy) {
        float rowColor[3] = {0, 0, 0};
        float rowCoverage = 0.0f;
        float rowCount = 0.0f;
        for (int dx = -r; dx <= r; ++dx) {
            if (!counts(x + dx, y + dy))
                continue;
            const float* t = at(x + dx, y + dy);
            for (int k = 0; k < 3; ++k)
                rowColor[k] += t[3] * t[k];
            rowCoverage += t[3];
            rowCount += 1.0f;
        }
        for (int k = 0; k < 3; ++k)
            color[k] += rowColor[k];
        coverage += rowCoverage;
        count += rowCount;
    }
    if (coverage <= 1e-6f) {
        const float* t = at(x, y);
        return {t[0], t[1], t[2], t[3]};
    }
    return {color[0] / coverage, color[1] / coverage, color[2] / coverage, coverage / std::max(count, 1.0f)};
}

class BoxAverageCellsGlTest : public test::GlTextureTest
{
protected:
    GLuint made(GLenum format, GLenum filter)
    {
        const GLuint t = texture(format, kSide);
        gl()->glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GLint(filter));
        gl()->glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GLint(filter));
        gl()->glTextureParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl()->glTextureParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    }
    void upload(const Canvas& c, GLuint snapshot, GLuint mask)
    {
        test::writeTight(gl(), snapshot, kSide, kSide, GL_RGBA, GL_FLOAT, c.rgba.data());
        test::writeTight(gl(), mask, kSide, kSide, GL_RED, GL_UNSIGNED_BYTE, c.mask.data());
    }
    // The texels of `area` in the cell's texture against the CPU's averages; "" when all agree.
    std::string compare(GLuint cellTex, const TexelRect& cell, const TexelRect& area, const Canvas& c, int r,
                        bool masked)
    {
        const int w = cell.x1 - cell.x0;
        const std::vector<uint8_t> bytes = test::readTight(gl(), cellTex, w, cell.y1 - cell.y0, GL_RGBA, GL_FLOAT, 16);
        const auto* got = reinterpret_cast<const float*>(bytes.data());
        for (int y = area.y0; y < area.y1; ++y)
            for (int x = area.x0; x < area.x1; ++x) {
                const Texel want = boxAverage(c, x, y, r, masked);
                const float* g = got + size_t(((y - cell.y0) * w + (x - cell.x0)) * 4);
                for (int k = 0; k < 4; ++k)
                    if (!(std::fabs(g[k] - want[size_t(k)]) <= 1e-5f))
                        return "texel " + std::to_string(x) + "," + std::to_string(y) + " component " +
                               std::to_string(k) + ": " + std::to_string(g[k]) + " against " +
                               std::to_string(want[size_t(k)]);
            }
        return "";
    }
};

struct CellCase
{
    const char* name;
    int radius;
    bool masked;
    TexelRect cell;
};

TEST_F(BoxAverageCellsGlTest, BlocksAskedForHoldTheBoxSmoothOfTheSnapshot)
{
    const Canvas canvas = randomCanvas(7);
    const GLuint snapshot = made(GL_RGBA32F, GL_LINEAR);
    const GLuint mask = made(GL_R8, GL_LINEAR);
    upload(canvas, snapshot, mask);

    const CellCase cases[] = {
        {"CornerNoMaskR1", 1, false, {0, 0, 16, 16}},
        {"CornerMaskedR8", 8, true, {0, 0, 16, 16}},
        {"InsideMaskedR3", 3, true, {16, 16, 32, 32}},
        {"EdgeCellCutByTheCanvasR8", 8, true, {32, 16, 40, 32}},
    };
    for (const CellCase& c : cases) {
        BoxAverageCells cells(gl());
        cells.setBlockSide(kBlockSide);
        BoxAverageCells::Request request;
        request.snapshotTex = snapshot;
        request.generation = 1;
        request.tapMaskTex = c.masked ? mask : 0;
        request.radius = c.radius;
        request.cell = c.cell;

        // One texel asked for: its block alone is made.
        const TexelRect first{c.cell.x0 + 1, c.cell.y0 + 2, c.cell.x0 + 2, c.cell.y0 + 3};
        const GLuint tex = cells.cellFor(request, {first});
        ASSERT_NE(tex, 0u) << c.name;
        EXPECT_EQ(cells.blocksMade(), 1) << c.name;
        const TexelRect firstBlock = TexelRect{c.cell.x0, c.cell.y0, c.cell.x0 + kBlockSide, c.cell.y0 + kBlockSide};
        EXPECT_EQ(compare(tex, c.cell, firstBlock.intersected(c.cell), canvas, c.radius, c.masked), "") << c.name;

        // The whole cell: the other blocks are made, the first is not made again.
        const int blocks = ((c.cell.x1 - c.cell.x0 + kBlockSide - 1) / kBlockSide) *
                           ((c.cell.y1 - c.cell.y0 + kBlockSide - 1) / kBlockSide);
        EXPECT_EQ(cells.cellFor(request, {c.cell}), tex) << c.name;
        EXPECT_EQ(cells.blocksMade(), blocks) << c.name;
        EXPECT_EQ(cells.cellsMade(), 1) << c.name;
        EXPECT_EQ(compare(tex, c.cell, c.cell, canvas, c.radius, c.masked), "") << c.name;
        cells.release();
    }
}

TEST_F(BoxAverageCellsGlTest, ANewContentOfTheSnapshotIsAveragedAnew)
{
    const Canvas before = randomCanvas(11);
    const Canvas after = randomCanvas(12);
    const GLuint snapshot = made(GL_RGBA32F, GL_LINEAR);
    const GLuint mask = made(GL_R8, GL_LINEAR);
    upload(before, snapshot, mask);

    BoxAverageCells cells(gl());
    BoxAverageCells::Request request;
    request.snapshotTex = snapshot;
    request.generation = 1;
    request.tapMaskTex = mask;
    request.radius = 4;
    request.cell = {8, 8, 24, 24};
    ASSERT_NE(cells.cellFor(request, {request.cell}), 0u);

    upload(after, snapshot, mask);
    request.generation = 2;
    const GLuint tex = cells.cellFor(request, {request.cell});
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(compare(tex, request.cell, request.cell, after, 4, true), "");
    EXPECT_EQ(cells.cellCount(), 1u) << "the older content's cell is still kept";

    // A request without a known content makes nothing.
    request.generation = 0;
    EXPECT_EQ(cells.cellFor(request, {request.cell}), 0u);
    cells.release();
}

} // namespace
} // namespace tsln::render
