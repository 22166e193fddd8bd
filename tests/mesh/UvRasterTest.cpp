// The UV rasteriser decides which texels a texture set owns and what surface point each paints;
// these tests pin its rules on meshes small enough to count texels by hand, and compare the fast
// scan against a literal per-texel evaluation over the whole grid.
#include "mesh/UvRaster.h"
#include "mesh/UvCoverage.h"
#include "mesh/UvGBuffer.h"
#include "support/HugeAllocations.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace tsln {
namespace {

using Tri = std::array<float, 6>; // x0 y0 x1 y1 x2 y2 in texel units

// A mesh of triangles given in texel units of an n x n grid; positions follow the UVs on z = 0.
Mesh texelMesh(int n, const std::vector<Tri>& tris, const std::vector<uint32_t>& materials = {})
{
    Mesh mesh;
    for (const Tri& t : tris) {
        float p[3][3], uv[3][2];
        for (int k = 0; k < 3; ++k) {
            uv[k][0] = t[2 * k] / float(n);
            uv[k][1] = t[2 * k + 1] / float(n);
            p[k][0] = uv[k][0];
            p[k][1] = uv[k][1];
            p[k][2] = 0.0f;
        }
        test::appendTriangle(mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
    }
    test::finishMesh(mesh, materials);
    return mesh;
}

// Row 0 first, '#' for 255, '.' for 0, '?' for anything else.
std::string picture(const std::vector<uint8_t>& mask, int n)
{
    std::string s;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const uint8_t v = mask[size_t(r) * n + c];
            s += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
        s += '\n';
    }
    return s;
}

std::string rows(std::initializer_list<const char*> lines)
{
    std::string s;
    for (const char* line : lines)
        s += std::string(line) + '\n';
    return s;
}

struct Planes
{
    std::vector<uint8_t> coverage, conservative;
    std::vector<float> pos, normal, tangent, color;
    std::vector<uint16_t> subMesh;

    UvRasterOutputs outputs()
    {
        return {&coverage, &conservative, &pos, &normal, &tangent, &color, &subMesh};
    }
};

TEST(UvRasterTest, MasksMatchHandCountedTexels)
{
    struct Case
    {
        const char* name;
        Tri tri;
        std::string coverage;
        std::string conservative;
    };
    const Case cases[] = {
        // The four centres on the hypotenuse x + y = 4 are covered: edges are inclusive.
        {"corner triangle",
         {0, 0, 4, 0, 0, 4},
         rows({"####", "###.", "##..", "#..."}),
         rows({"####", "###.", "##..", "#..."})},
        // Centres exactly half a texel outside the legs x = 1 and y = 1 still belong to the rim.
        {"interior triangle",
         {1, 1, 3, 1, 1, 3},
         rows({"....", ".##.", ".#..", "...."}),
         rows({"####", "###.", "##..", "#..."})},
        // Smaller than a texel and around no centre: nothing covered, one rim texel.
        {"sub-texel triangle",
         {1.1f, 1.1f, 1.3f, 1.1f, 1.1f, 1.3f},
         rows({"....", "....", "....", "...."}),
         rows({"....", ".#..", "....", "...."})},
        // Smaller than a texel with a corner on a centre; the grown triangle reaches past the acute
        // corner further than half a texel.
        {"sub-texel triangle on a centre",
         {1.5f, 1.5f, 1.8f, 1.5f, 1.5f, 1.8f},
         rows({"....", ".#..", "....", "...."}),
         rows({"....", ".##.", ".#..", "...."})},
        // Crossing the upper UV border: only texels inside the grid are marked.
        {"over the upper border",
         {2, 2, 6, 2, 2, 6},
         rows({"....", "....", "..##", "..##"}),
         rows({"....", ".###", ".###", ".###"})},
        // Starting below zero in both axes.
        {"over the lower border",
         {-2, -2, 4, -2, -2, 4},
         rows({"##..", "#...", "....", "...."}),
         rows({"##..", "#...", "....", "...."})},
        {"collinear corners",
         {0, 0, 2, 2, 4, 4},
         rows({"....", "....", "....", "...."}),
         rows({"....", "....", "....", "...."})},
        {"outside the grid",
         {5, 5, 7, 5, 5, 7},
         rows({"....", "....", "....", "...."}),
         rows({"....", "....", "....", "...."})},
    };
    for (const Case& c : cases) {
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flipped ? " (clockwise)" : ""));
            Tri tri = c.tri;
            if (flipped) {
                std::swap(tri[2], tri[4]);
                std::swap(tri[3], tri[5]);
            }
            const Mesh mesh = texelMesh(4, {tri});
            Planes planes;
            computeUvRaster(mesh, 4, 0, planes.outputs());
            EXPECT_EQ(picture(planes.coverage, 4), c.coverage);
            EXPECT_EQ(picture(planes.conservative, 4), c.conservative);
            // Rim-only texels carry no attributes; covered texels carry all of them.
            for (size_t i = 0; i < 16; ++i) {
                const bool covered = planes.coverage[i] == 255;
                EXPECT_EQ(planes.pos[4 * i + 3], covered ? 1.0f : 0.0f) << "texel " << i;
                EXPECT_EQ(planes.normal[4 * i + 3], covered ? 1.0f : 0.0f) << "texel " << i;
                EXPECT_EQ(planes.subMesh[i], covered ? 0 : kNoSubMesh) << "texel " << i;
            }
        }
    }
}

TEST(UvRasterTest, TexelsOnASharedEdgeTakeTheLaterTriangle)
{
    // A 4 x 4 quad split along the diagonal x = y, which passes through four texel centres.
    const Tri below = {0, 0, 4, 0, 4, 4}, above = {0, 0, 4, 4, 0, 4};
    for (bool aboveLast : {true, false}) {
        SCOPED_TRACE(aboveLast ? "upper triangle last" : "lower triangle last");
        Mesh mesh = aboveLast ? texelMesh(4, {below, above}, {0, 1}) : texelMesh(4, {above, below}, {1, 0});
        for (size_t v = 0; v < mesh.vertices.size(); ++v) {
            const bool isAbove = (v / 3 == 1) == aboveLast;
            const float color[4] = {isAbove ? 0.0f : 1.0f, 0.0f, isAbove ? 1.0f : 0.0f, 1.0f};
            std::copy(color, color + 4, mesh.vertices[v].color);
        }
        Planes planes;
        computeUvRaster(mesh, 4, -1, planes.outputs());
        EXPECT_EQ(picture(planes.coverage, 4), rows({"####", "####", "####", "####"}));
        const uint16_t laterOrdinal = 1;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const size_t i = size_t(r) * 4 + c;
                const bool expectAbove = r > c || (r == c && aboveLast);
                EXPECT_EQ(planes.color[4 * i + 2], expectAbove ? 1.0f : 0.0f) << "texel " << r << "," << c;
                if (r == c) {
                    EXPECT_EQ(planes.subMesh[i], laterOrdinal) << "texel " << r << "," << c;
                }
            }
        }
    }
}

TEST(UvRasterTest, AttributesInterpolateAffinelyInUv)
{
    Mesh mesh = texelMesh(4, {{0, 0, 4, 0, 0, 4}});
    const float positions[3][3] = {{0, 0, 0}, {4, 0, 8}, {0, 4, 0}};
    const float tangents[3][4] = {{2, 0, 0, -1}, {2, 0, 0, 1}, {0, 2, 0, 1}};
    const float colors[3][4] = {{0, 0, 0, 0}, {4, 0, 0, 1}, {0, 4, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        Mesh::Vertex& v = mesh.vertices[k];
        std::copy(positions[k], positions[k] + 3, v.position);
        const float normal[3] = {0, 0, 2}; // not unit: the plane renormalises
        std::copy(normal, normal + 3, v.normal);
        std::copy(tangents[k], tangents[k] + 4, v.tangent);
        std::copy(colors[k], colors[k] + 4, v.color);
    }
    Planes planes;
    computeUvRaster(mesh, 4, 0, planes.outputs());

    // Texel (column 1, row 1), centre (1.5, 1.5): weights 0.25, 0.375, 0.375.
    const size_t i = 1 * 4 + 1;
    const float tangentLength = std::sqrt(1.25f * 1.25f + 0.75f * 0.75f);
    const float expected[4][4] = {
        {1.5f, 1.5f, 3.0f, 1.0f},
        {0.0f, 0.0f, 1.0f, 1.0f},
        {1.25f / tangentLength, 0.75f / tangentLength, 0.0f, -1.0f}, // sign of the first corner
        {1.5f, 1.5f, 0.0f, 0.75f},                                   // colours are not clamped
    };
    const std::vector<float>* planesOut[4] = {&planes.pos, &planes.normal, &planes.tangent, &planes.color};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR((*planesOut[p])[4 * i + k], expected[p][k], 1e-6f)
                << "plane " << p << " component " << k;

    // A normal that interpolates to zero stays zero rather than turning into NaN.
    for (Mesh::Vertex& v : mesh.vertices)
        std::fill(v.normal, v.normal + 3, 0.0f);
    computeUvRaster(mesh, 4, 0, planes.outputs());
    EXPECT_EQ(planes.normal[4 * i + 0], 0.0f);
    EXPECT_EQ(planes.normal[4 * i + 2], 0.0f);
    EXPECT_EQ(planes.normal[4 * i + 3], 1.0f);
}

TEST(UvRasterTest, MaterialIndexSelectsTrianglesByTheirFirstIndex)
{
    // Nine triangles, each around the centre of texel t of a 4 x 4 grid.
    std::vector<Tri> tris;
    for (int t = 0; t < 9; ++t) {
        const float c = float(t % 4), r = float(t / 4);
        tris.push_back({c + 0.2f, r + 0.2f, c + 0.8f, r + 0.2f, c + 0.2f, r + 0.8f});
    }
    Mesh mesh = texelMesh(4, tris);
    auto sub = [](uint32_t first, uint32_t count, uint32_t material) {
        Mesh::SubMesh s;
        s.firstIndex = first;
        s.indexCount = count;
        s.materialIndex = material;
        return s;
    };
    mesh.subMeshes = {
        sub(0, 3, 0), sub(3, 3, 3), sub(6, 3, 255), sub(9, 3, 256), sub(12, 3, 300),
        // triangle 5 (indices 15..17) belongs to no sub-mesh
        sub(18, 6, 0),  // triangles 6 and 7
        sub(18, 3, 3),  // a later sub-mesh overrides triangle 6
        sub(22, 100, 7) // starts inside triangle 7, so it claims only triangle 8; cut at the end
    };
    const struct
    {
        int material;
        std::vector<int> triangles;
    } cases[] = {
        {-1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {0, {0, 7}},
        {3, {1, 6}},
        {7, {8}},
        {255, {2}},
        {256, {3}}, // sets from 255 up keep apart
        {300, {4}},
        {1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("material " + std::to_string(c.material));
        const std::vector<uint8_t> coverage = UvCoverage::compute(mesh, 4, c.material);
        ASSERT_EQ(coverage.size(), 16u);
        for (int t = 0; t < 16; ++t) {
            const bool expected = std::find(c.triangles.begin(), c.triangles.end(), t) != c.triangles.end();
            EXPECT_EQ(coverage[t], expected ? 255 : 0) << "texel " << t;
        }
    }

    std::vector<uint16_t> ids;
    UvRasterOutputs outputs;
    outputs.subMeshIds = &ids;
    computeUvRaster(mesh, 4, -1, outputs);
    const std::vector<uint16_t> expectedIds = {
        0, 1,          2,          3,          4,          kNoSubMesh, 6,          5,
        7, kNoSubMesh, kNoSubMesh, kNoSubMesh, kNoSubMesh, kNoSubMesh, kNoSubMesh, kNoSubMesh};
    EXPECT_EQ(ids, expectedIds);
}

TEST(UvRasterTest, OutputsAreReusedClearedOrLeftAlone)
{
    const Mesh mesh = texelMesh(4, {{0, 0, 4, 0, 0, 4}});
    Planes planes;
    auto fillGarbage = [&](size_t texels) {
        planes.coverage.assign(texels, 7);
        planes.conservative.assign(texels, 7);
        planes.pos.assign(texels * 4, 7.0f);
        planes.normal.assign(texels * 4, 7.0f);
        planes.tangent.assign(texels * 4, 7.0f);
        planes.color.assign(texels * 4, 7.0f);
        planes.subMesh.assign(texels, 7);
    };
    for (int resolution : {0, -3}) {
        fillGarbage(5);
        computeUvRaster(mesh, resolution, 0, planes.outputs());
        EXPECT_EQ(planes.coverage, std::vector<uint8_t>(5, 7));
        EXPECT_EQ(planes.pos, std::vector<float>(20, 7.0f));
        EXPECT_EQ(planes.subMesh, std::vector<uint16_t>(5, 7));
        EXPECT_TRUE(UvCoverage::compute(mesh, resolution, 0).empty());
    }

    // Larger and smaller earlier contents are both replaced by a cleared grid.
    Mesh tooFewIndices = mesh;
    tooFewIndices.indices.resize(2);
    for (size_t earlier : {5u, 40u}) {
        fillGarbage(earlier);
        computeUvRaster(tooFewIndices, 4, 0, planes.outputs());
        EXPECT_EQ(planes.coverage, std::vector<uint8_t>(16, 0));
        EXPECT_EQ(planes.conservative, std::vector<uint8_t>(16, 0));
        EXPECT_EQ(planes.tangent, std::vector<float>(64, 0.0f));
        EXPECT_EQ(planes.color, std::vector<float>(64, 0.0f));
        EXPECT_EQ(planes.subMesh, std::vector<uint16_t>(16, kNoSubMesh));
    }

    fillGarbage(40);
    computeUvRaster(mesh, 4, 0, planes.outputs());
    EXPECT_EQ(picture(planes.coverage, 4), rows({"####", "###.", "##..", "#..."}));
    EXPECT_EQ(planes.pos[4 * 15 + 0], 0.0f) << "uncovered texels are cleared";
}

// The rules evaluated literally: every texel of the grid, barycentrics by division, the rim by the
// per-corner thresholds cut to one texel around the rounded bounds, later triangles overwriting
// earlier ones.
Planes literalRaster(const Mesh& mesh, int n)
{
    Planes out;
    const size_t texels = size_t(n) * n;
    out.coverage.assign(texels, 0);
    out.conservative.assign(texels, 0);
    out.pos.assign(texels * 4, 0.0f);
    out.color.assign(texels * 4, 0.0f);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Mesh::Vertex* v[3] = {&mesh.vertices[mesh.indices[t]], &mesh.vertices[mesh.indices[t + 1]],
                                    &mesh.vertices[mesh.indices[t + 2]]};
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = double(v[k]->uv[0]) * n;
            y[k] = double(v[k]->uv[1]) * n;
        }
        const double d = (y[0] - y[2]) * (x[2] - x[1]) + (y[1] - y[2]) * (x[0] - x[2]);
        if (std::abs(d) < 1e-8)
            continue;
        const double minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
        const double minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
        auto inRim = [&](int c, int r) {
            return c >= std::floor(minX) - 1 && c <= std::ceil(maxX) + 1 && r >= std::floor(minY) - 1 &&
                   r <= std::ceil(maxY) + 1;
        };
        double g[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            g[k] = -0.5 * std::max(std::hypot(x[a] - x[b], y[a] - y[b]), 1e-6) / std::abs(d);
        }
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                const double px = c + 0.5, py = r + 0.5;
                const double l0 = ((y[1] - y[2]) * (px - x[2]) + (x[2] - x[1]) * (py - y[2])) / d;
                const double l1 = ((y[2] - y[0]) * (px - x[2]) + (x[0] - x[2]) * (py - y[2])) / d;
                const double l2 = 1.0 - l0 - l1;
                const size_t i = size_t(r) * n + c;
                if (l0 >= 0 && l1 >= 0 && l2 >= 0) {
                    out.coverage[i] = out.conservative[i] = 255;
                    for (int k = 0; k < 3; ++k)
                        out.pos[4 * i + k] =
                            float(l0 * v[0]->position[k] + l1 * v[1]->position[k] + l2 * v[2]->position[k]);
                    out.pos[4 * i + 3] = 1.0f;
                    for (int k = 0; k < 4; ++k)
                        out.color[4 * i + k] =
                            float(l0 * v[0]->color[k] + l1 * v[1]->color[k] + l2 * v[2]->color[k]);
                } else if (l0 >= g[0] && l1 >= g[1] && l2 >= g[2] && inRim(c, r)) {
                    out.conservative[i] = 255;
                }
            }
        }
    }
    return out;
}

TEST(UvRasterTest, ScanAgreesWithLiteralEvaluationOnRandomTriangles)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> uv(-0.2f, 1.2f), large(-0.25f, 0.25f), small(-0.03f, 0.03f),
        value(-2.0f, 2.0f);
    // Sizes below, across and beyond one drawing tile, large enough for streamed output, and with
    // enough tiles to be drawn by several threads.
    for (int n : {7, 16, 33, 150, 300, 1100}) {
        SCOPED_TRACE("resolution " + std::to_string(n));
        Mesh mesh;
        for (int t = 0; t < 30; ++t) {
            float p[3][3], uvs[3][2];
            // Alternate large triangles, slivers and sub-texel ones, in both windings.
            const float cu = uv(rng), cv = uv(rng);
            for (int k = 0; k < 3; ++k) {
                if (t % 3 == 0) {
                    uvs[k][0] = cu + large(rng);
                    uvs[k][1] = cv + large(rng);
                } else if (t % 3 == 1) {
                    uvs[k][0] = cu + small(rng);
                    uvs[k][1] = cv + small(rng);
                } else {
                    uvs[k][0] = cu + (k == 1 ? 0.5f : 0.0f) + small(rng) * 0.1f;
                    uvs[k][1] = cv + (k == 2 ? 0.5f : 0.0f) * small(rng);
                }
                for (int a = 0; a < 3; ++a)
                    p[k][a] = value(rng);
            }
            test::appendTriangle(mesh, p[0], p[1], p[2], uvs[0], uvs[1], uvs[2]);
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 4; ++a)
                    mesh.vertices[mesh.vertices.size() - 1 - k].color[a] = value(rng);
        }
        test::finishMesh(mesh);

        const Planes literal = literalRaster(mesh, n);
        Planes fast;
        computeUvRaster(mesh, n, -1, fast.outputs());
        EXPECT_EQ(picture(fast.coverage, n), picture(literal.coverage, n));
        EXPECT_EQ(picture(fast.conservative, n), picture(literal.conservative, n));
        for (size_t i = 0; i < literal.pos.size(); ++i) {
            ASSERT_NEAR(fast.pos[i], literal.pos[i], 1e-4f) << "position component " << i;
            ASSERT_NEAR(fast.color[i], literal.color[i], 1e-4f) << "colour component " << i;
        }

        // Without the conservative mask the scan skips the rim's margin: the covered texels and
        // their attributes stay exactly the same.
        Planes plain;
        UvRasterOutputs outputs;
        outputs.coverageMask = &plain.coverage;
        outputs.worldPos = &plain.pos;
        outputs.vertexColor = &plain.color;
        computeUvRaster(mesh, n, -1, outputs);
        EXPECT_EQ(picture(plain.coverage, n), picture(fast.coverage, n));
        EXPECT_EQ(plain.pos, fast.pos);
        EXPECT_EQ(plain.color, fast.color);
    }
}

TEST(UvRasterTest, CentresExactlyOnEdgesOfWideTrianglesAreCovered)
{
    // Corners on texel centres or texel corners, with edges of slopes 0, 1, 2, 1/3 and -1 running
    // through many centres, and axis-aligned edges whose rim lies exactly half a texel out. Wide
    // triangles take the scan's per-row narrowing, which must keep every centre on an edge. All
    // coordinates are multiples of a quarter texel, so the edge functions below are exact.
    const int n = 64;
    const Tri tris[] = {
        {2.5f, 2.5f, 40.5f, 2.5f, 2.5f, 40.5f},    {10.5f, 50.5f, 60.5f, 50.5f, 60.5f, 0.5f},
        {5.5f, 5.5f, 25.5f, 45.5f, 5.5f, 45.5f},   {0.5f, 20.5f, 60.5f, 40.5f, 0.5f, 40.5f},
        {8.0f, 8.0f, 56.0f, 8.0f, 8.0f, 56.0f},    {0.5f, 0.5f, 60.5f, 60.5f, 0.5f, 2.5f},
        {-10.5f, 20.5f, 70.5f, 20.5f, 30.5f, 70.5f},
    };
    for (const Tri& base : tris) {
        for (bool flipped : {false, true}) {
            Tri t = base;
            if (flipped) {
                std::swap(t[2], t[4]);
                std::swap(t[3], t[5]);
            }
            SCOPED_TRACE(::testing::Message() << "corners " << t[0] << "," << t[1] << " " << t[2] << "," << t[3]
                                              << " " << t[4] << "," << t[5]);
            const double x[3] = {t[0], t[2], t[4]}, y[3] = {t[1], t[3], t[5]};
            const double d = (y[0] - y[2]) * (x[2] - x[1]) + (y[1] - y[2]) * (x[0] - x[2]);
            const double sign = d > 0 ? 1.0 : -1.0;
            double threshold[3];
            for (int k = 0; k < 3; ++k) {
                const int a = (k + 1) % 3, b = (k + 2) % 3;
                const double dx = x[a] - x[b], dy = y[a] - y[b];
                threshold[k] = -0.5 * std::max(std::sqrt(dx * dx + dy * dy), 1e-6);
            }
            const double minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
            const double minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
            std::vector<uint8_t> coverage(size_t(n) * n, 0), conservative(size_t(n) * n, 0);
            int onEdge = 0;
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) {
                    const double px = c + 0.5, py = r + 0.5;
                    const double e0 = (y[1] - y[2]) * (px - x[2]) + (x[2] - x[1]) * (py - y[2]);
                    const double e1 = (y[2] - y[0]) * (px - x[2]) + (x[0] - x[2]) * (py - y[2]);
                    const double e[3] = {sign * e0, sign * e1, sign * (d - e0 - e1)};
                    const size_t i = size_t(r) * n + c;
                    if (e[0] >= 0 && e[1] >= 0 && e[2] >= 0) {
                        coverage[i] = conservative[i] = 255;
                        onEdge += (e[0] == 0 || e[1] == 0 || e[2] == 0) ? 1 : 0;
                    } else if (e[0] >= threshold[0] && e[1] >= threshold[1] && e[2] >= threshold[2] &&
                               c >= std::floor(minX) - 1 && c <= std::ceil(maxX) + 1 &&
                               r >= std::floor(minY) - 1 && r <= std::ceil(maxY) + 1) {
                        conservative[i] = 255;
                    }
                }
            }
            EXPECT_GT(onEdge, 8) << "the case puts centres on its edges";
            Planes planes;
            computeUvRaster(texelMesh(n, {t}), n, 0, planes.outputs());
            EXPECT_EQ(picture(planes.coverage, n), picture(coverage, n));
            EXPECT_EQ(picture(planes.conservative, n), picture(conservative, n));
            std::vector<uint8_t> alone;
            UvRasterOutputs outputs;
            outputs.coverageMask = &alone;
            computeUvRaster(texelMesh(n, {t}), n, 0, outputs);
            EXPECT_EQ(picture(alone, n), picture(coverage, n)) << "coverage without the conservative mask";
        }
    }
}

// A quad whose UVs reach far beyond the grid draws only the grid's texels, whatever its UV area, and
// draws them as the same quad cut down to just around the grid does: the same diagonal, corners
// placed on the surface by the far quad's own map from UV to position. Attributes are compared where
// single precision still tells neighbouring texels apart; at a million the whole grid is a few
// float steps of the surface, and only the masks mean something.
TEST(UvRasterTest, FarUvsDrawOnlyTheGridAsTheQuadCutDownToItDoes)
{
    struct Case
    {
        double extent;
        int n;
        bool attributes;
    };
    const Case cases[] = {{1.0e3, 64, true}, {1.0e3, 300, true}, {1.0e6, 64, false}, {1.0e6, 300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("UVs at +-" + std::to_string(c.extent) + ", resolution " + std::to_string(c.n));
        const float e = float(c.extent);
        const std::shared_ptr<Mesh> far = test::makeQuad(-e, -e, e, e);

        // Corners at UV -1 and 2, on the surface where the far quad puts those UVs.
        auto at = [&](double u) { return float((u + c.extent) / (2.0 * c.extent)); };
        const float p[4][3] = {{at(-1), at(-1), 0}, {at(2), at(-1), 0}, {at(2), at(2), 0}, {at(-1), at(2), 0}};
        const float uv[4][2] = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
        Mesh cut;
        test::appendTriangle(cut, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        test::appendTriangle(cut, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        test::finishMesh(cut);

        Planes drawn, oracle;
        computeUvRaster(*far, c.n, -1, drawn.outputs());
        computeUvRaster(cut, c.n, -1, oracle.outputs());
        EXPECT_EQ(picture(drawn.coverage, c.n), picture(oracle.coverage, c.n));
        EXPECT_EQ(picture(drawn.conservative, c.n), picture(oracle.conservative, c.n));
        EXPECT_EQ(drawn.subMesh, oracle.subMesh);
        EXPECT_EQ(std::count(drawn.coverage.begin(), drawn.coverage.end(), uint8_t(255)), c.n * c.n);
        for (size_t i = 0; i < drawn.normal.size(); ++i)
            ASSERT_NEAR(drawn.normal[i], oracle.normal[i], 1e-6f) << "normal component " << i;
        if (!c.attributes)
            continue;
        // One texel moves the position by 1 / (2 extent n); the tolerance is a fraction of that.
        const float tolerance = float(0.25 / (2.0 * c.extent * c.n));
        for (size_t i = 0; i < drawn.pos.size(); ++i)
            ASSERT_NEAR(drawn.pos[i], oracle.pos[i], tolerance) << "position component " << i;
    }
}

TEST(UvRasterTest, WrappersReturnTheirSubsetOfTheRaster)
{
    const auto cube = test::makeTwoMaterialCube();
    for (int material : {0, 1}) {
        SCOPED_TRACE("material " + std::to_string(material));
        Planes full;
        computeUvRaster(*cube, 32, material, full.outputs());

        std::vector<uint8_t> conservative;
        EXPECT_EQ(UvCoverage::compute(*cube, 32, material, &conservative), full.coverage);
        EXPECT_EQ(conservative, full.conservative);

        const UvGBuffer::Result gbuffer = UvGBuffer::compute(*cube, 32, material);
        EXPECT_EQ(gbuffer.worldPos, full.pos);
        EXPECT_EQ(gbuffer.worldNormal, full.normal);
        EXPECT_EQ(gbuffer.worldTangent, full.tangent);
        EXPECT_EQ(gbuffer.vertexColor, full.color);
        // Four faces of material 0 and two of material 1, each a separate block of texels.
        const size_t covered = std::count(full.coverage.begin(), full.coverage.end(), 255);
        EXPECT_GT(covered, material == 0 ? 400u : 200u);
    }
}

// The half-float planes against qFloatToFloat16 of the float planes, bit for bit: asked for beside
// the float planes and alone, on grids smaller than a tile, of whole tiles and cut by the last tile,
// over a sphere and each material of a cube, with stale contents in the outputs.
TEST(UvRasterTest, HalfPlanesAreTheFloatPlanesConverted)
{
    auto bits = [](const std::vector<qfloat16>& halves) {
        std::vector<uint16_t> out(halves.size());
        std::memcpy(out.data(), halves.data(), out.size() * sizeof(uint16_t));
        return out;
    };
    auto converted = [&](const std::vector<float>& floats) {
        std::vector<qfloat16> halves(floats.size());
        qFloatToFloat16(halves.data(), floats.data(), qsizetype(floats.size()));
        return bits(halves);
    };
    const auto sphere = test::makeUvSphere(1.0f, 40, 20);
    const auto cube = test::makeTwoMaterialCube();
    const std::pair<const Mesh*, int> cases[] = {{sphere.get(), -1}, {cube.get(), 0}, {cube.get(), 1}};
    for (const auto& [mesh, material] : cases) {
        for (const int n : {37, 128, 300}) {
            SCOPED_TRACE("material " + std::to_string(material) + " at " + std::to_string(n));
            Planes full;
            std::vector<qfloat16> pos(3, qfloat16(5.0f)), normal(11, qfloat16(5.0f));
            UvRasterOutputs both = full.outputs();
            both.worldPosHalf = &pos;
            both.worldNormalHalf = &normal;
            computeUvRaster(*mesh, n, material, both);
            ASSERT_EQ(pos.size(), size_t(n) * n * 4);
            EXPECT_EQ(bits(pos), converted(full.pos));
            EXPECT_EQ(bits(normal), converted(full.normal));

            std::vector<qfloat16> posAlone, normalAlone;
            UvRasterOutputs alone;
            alone.worldPosHalf = &posAlone;
            alone.worldNormalHalf = &normalAlone;
            computeUvRaster(*mesh, n, material, alone);
            EXPECT_EQ(bits(posAlone), bits(pos));
            EXPECT_EQ(bits(normalAlone), bits(normal));
        }
    }
}

TEST(UvRasterTest, WrappersGiveEmptyResultsForGridsTooLargeToHold)
{
    const Mesh mesh = texelMesh(4, {{0, 0, 4, 0, 0, 4}});
    const int huge = 1 << 30; // 2^60 texels, beyond any address space
    const UvGBuffer::Result planes = UvGBuffer::compute(mesh, huge, 0);
    EXPECT_TRUE(planes.worldPos.empty());
    EXPECT_TRUE(planes.worldNormal.empty());
    EXPECT_TRUE(planes.worldTangent.empty());
    EXPECT_TRUE(planes.vertexColor.empty());
    if (test::kHugeAllocationsThrow) {
        std::vector<uint8_t> conservative(5, 7);
        EXPECT_TRUE(UvCoverage::compute(mesh, huge, 0, &conservative).empty());
        EXPECT_TRUE(conservative.empty());
    }
}

} // namespace
} // namespace tsln
