// Which triangles and texels a dab is planned to draw: plans only for the mesh the reach was built
// from, rectangles that follow the dab rather than its triangles, one draw per island, mesh order
// within a draw, and the cases no derivative bound holds. Whether the plan is conservative enough
// to keep every pixel is proved against the whole-mesh draw on the GPU (PaintReachGlTest).
#include "render/MeshPaintBvh.h"
#include "render/PaintReach.h"
#include "render/PaintRenderer.h"

#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tsln::test {
namespace {

using render::DabFootprint;
using render::DabInstance;
using render::MeshPaintBvh;
using render::PaintReach;
using render::ReachPlan;
using render::TexelRect;

struct Built
{
    std::shared_ptr<Mesh> mesh;
    MeshPaintBvh bvh;
    PaintReach reach;

    explicit Built(std::shared_ptr<Mesh> m) : mesh(std::move(m))
    {
        bvh.build(*mesh);
        reach.build(mesh, bvh);
    }

    bool plan(int32_t set, const DabFootprint& footprint, const std::vector<DabInstance>& dabs, ReachPlan& out) const
    {
        return reach.plan(mesh.get(), int32_t(mesh->indices.size()), set, footprint, dabs.data(),
                          int32_t(dabs.size()), out);
    }
};

DabInstance worldDab(float x, float y, float z, float radius)
{
    DabInstance d;
    d.prevWorldPos[0] = d.currWorldPos[0] = x;
    d.prevWorldPos[1] = d.currWorldPos[1] = y;
    d.prevWorldPos[2] = d.currWorldPos[2] = z;
    d.radius3D = radius;
    d.opacity = 1.0f;
    return d;
}

DabInstance uvDab(float u, float v, float radius)
{
    DabInstance d;
    d.uv[0] = u;
    d.uv[1] = v;
    d.radiusUV = radius;
    d.opacity = 1.0f;
    return d;
}

DabFootprint footprint(int size, bool uvSpace = false, int stampKind = 0)
{
    DabFootprint f;
    f.size = size;
    f.uvSpace = uvSpace;
    f.stampKind = stampKind;
    // Orthographic, looking down -Z onto the unit square.
    f.viewProj = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f};
    f.viewportPxW = f.viewportPxH = size;
    return f;
}

// The texel square of a footprint of `radius` (UV) around (u, v), grown by `grow` texels.
TexelRect square(float u, float v, float radius, int size, int grow)
{
    return {int(std::floor((u - radius) * float(size))) - grow, int(std::floor((v - radius) * float(size))) - grow,
            int(std::ceil((u + radius) * float(size))) + grow, int(std::ceil((v + radius) * float(size))) + grow};
}

std::string describe(const TexelRect& r)
{
    return "[" + std::to_string(r.x0) + "," + std::to_string(r.x1) + ")x[" + std::to_string(r.y0) + "," +
           std::to_string(r.y1) + ")";
}

// Two quads of the unit square at z = 0 and z = `gap`, both covering the whole UV square.
std::shared_ptr<Mesh> stackedQuads(float gap)
{
    auto mesh = std::make_shared<Mesh>();
    const float axisU[3] = {1, 0, 0}, axisV[3] = {0, 1, 0};
    for (float z : {0.0f, gap}) {
        const float origin[3] = {0, 0, z};
        appendGrid(*mesh, origin, axisU, axisV, 1);
    }
    finishMesh(*mesh);
    return mesh;
}

TEST(PaintReachTest, PlansOnlyForTheMeshAndSetsItWasBuiltFrom)
{
    const Built cube(makeTwoMaterialCube());
    const std::vector<DabInstance> dabs = {worldDab(1.0f, 0.0f, 0.0f, 0.3f)};
    ReachPlan plan;
    EXPECT_TRUE(cube.plan(0, footprint(64), dabs, plan));
    EXPECT_FALSE(plan.draws.empty());
    EXPECT_TRUE(cube.plan(-1, footprint(64), dabs, plan)) << "the whole mesh";

    // Equal contents, another mesh: the hierarchy may be stale.
    const auto copy = std::make_shared<Mesh>(*cube.mesh);
    EXPECT_FALSE(cube.reach.plan(copy.get(), int32_t(copy->indices.size()), 0, footprint(64), dabs.data(), 1, plan));
    EXPECT_FALSE(cube.reach.plan(cube.mesh.get(), int32_t(cube.mesh->indices.size()) - 3, 0, footprint(64),
                                 dabs.data(), 1, plan))
        << "a vertex array of another index count";
    EXPECT_FALSE(cube.plan(0, footprint(0), dabs, plan));
    PaintReach empty;
    EXPECT_FALSE(empty.plan(cube.mesh.get(), int32_t(cube.mesh->indices.size()), 0, footprint(64), dabs.data(), 1,
                            plan));

    // Sub-meshes that do not draw a set as ascending whole triangles fall back for that set only.
    struct Case
    {
        const char* name;
        void (*edit)(Mesh&);
        int32_t brokenSet;
    };
    const Case cases[] = {
        {"descending",
         [](Mesh& m) {
             std::swap(m.subMeshes[0], m.subMeshes[1]);
             m.subMeshes[0].materialIndex = m.subMeshes[1].materialIndex = 0;
         },
         0},
        {"misaligned", [](Mesh& m) { m.subMeshes[0].firstIndex = 1; }, 0},
        {"overlapping", [](Mesh& m) { m.subMeshes[0].indexCount += 6; }, 0},
        {"past the end", [](Mesh& m) { m.subMeshes[1].indexCount += 3; }, 1},
    };
    for (const Case& c : cases) {
        auto mesh = std::make_shared<Mesh>(*cube.mesh);
        c.edit(*mesh);
        const Built edited(mesh);
        EXPECT_FALSE(edited.plan(c.brokenSet, footprint(64), dabs, plan)) << c.name;
        EXPECT_TRUE(edited.plan(-1, footprint(64), dabs, plan)) << c.name << ": the whole mesh";
    }
    const Built pastTheEnd([&] {
        auto mesh = std::make_shared<Mesh>(*cube.mesh);
        mesh->subMeshes[1].indexCount += 3;
        return mesh;
    }());
    EXPECT_TRUE(pastTheEnd.plan(0, footprint(64), dabs, plan)) << "another set's broken sub-mesh";
}

// A quad of two triangles over the whole UV square: every dab, in 3D or in UV, draws a rectangle
// about its own size at 1024 texels, not the triangles' boxes.
TEST(PaintReachTest, LargeTrianglesAreClippedToTheDab)
{
    const Built quad(makeQuad());
    constexpr int kSize = 1024;
    struct Case
    {
        const char* name;
        DabInstance dab;
        DabFootprint footprint;
        float reachUv; // the footprint's half side in UV
    };
    DabInstance stamp = worldDab(0.3f, 0.6f, 0.0f, 0.0f);
    stamp.radiusPx = 0.02f * kSize;
    stamp.rotation = 0.5f;
    DabInstance swept = worldDab(0.5f, 0.5f, 0.0f, 0.02f);
    swept.prevWorldPos[0] = 0.45f;
    const Case cases[] = {
        {"3D circle", worldDab(0.5f, 0.5f, 0.0f, 0.02f), footprint(kSize), 0.02f},
        {"UV circle", uvDab(0.25f, 0.75f, 0.02f), footprint(kSize, true), 0.02f},
        {"UV square stamp", uvDab(0.25f, 0.75f, 0.02f), footprint(kSize, true, 1), 0.02f * 1.4143f},
        {"screen-space square stamp", stamp, footprint(kSize, false, 1), 0.02f * 1.4143f},
    };
    for (const Case& c : cases) {
        ReachPlan plan;
        ASSERT_TRUE(quad.plan(0, c.footprint, {c.dab}, plan)) << c.name;
        ASSERT_EQ(plan.draws.size(), 1u) << c.name;
        const TexelRect rect = plan.draws[0].rect;
        const TexelRect inner = square(c.dab.currWorldPos[0] + c.dab.uv[0], c.dab.currWorldPos[1] + c.dab.uv[1],
                                       c.reachUv, kSize, 0);
        EXPECT_TRUE(rect.contains(inner)) << c.name << ": " << describe(rect) << " misses " << describe(inner);
        EXPECT_TRUE(square(c.dab.currWorldPos[0] + c.dab.uv[0], c.dab.currWorldPos[1] + c.dab.uv[1], c.reachUv,
                           kSize, 6)
                        .contains(rect))
            << c.name << ": " << describe(rect) << " is more than the dab's square";
    }

    // A swept dab covers its segment.
    ReachPlan plan;
    ASSERT_TRUE(quad.plan(0, footprint(kSize), {swept}, plan));
    ASSERT_EQ(plan.draws.size(), 1u);
    EXPECT_LE(plan.draws[0].rect.x0, int((0.45f - 0.02f) * kSize));
    EXPECT_GE(plan.draws[0].rect.x1, int((0.5f + 0.02f) * kSize));
}

// A dab on the edge between two cube faces, whose UV cells lie apart: one draw per cell, each
// inside its cell, rather than one rectangle spanning the atlas between them.
TEST(PaintReachTest, ADabAcrossASeamDrawsEachIslandApart)
{
    const Built cube(makeTwoMaterialCube());
    constexpr int kSize = 256;
    ReachPlan plan;
    ASSERT_TRUE(cube.plan(0, footprint(kSize), {worldDab(1.0f, 1.0f, 0.0f, 0.2f)}, plan));
    ASSERT_EQ(plan.draws.size(), 2u);
    EXPECT_FALSE(plan.draws[0].rect.overlaps(plan.draws[1].rect));
    // +X owns atlas cell (0, 0), +Y cell (2, 0); each draw stays within one cell's texels.
    const TexelRect cells[] = {{0, 0, kSize / 3 + 2, kSize / 2 + 2}, {2 * kSize / 3 - 2, 0, kSize, kSize / 2 + 2}};
    for (const auto& draw : plan.draws)
        EXPECT_TRUE(cells[0].contains(draw.rect) || cells[1].contains(draw.rect)) << describe(draw.rect);

    // Material 1 (the +Z and -Z faces) is out of this dab's reach.
    ASSERT_TRUE(cube.plan(1, footprint(kSize), {worldDab(1.0f, 1.0f, 0.0f, 0.2f)}, plan));
    EXPECT_TRUE(plan.draws.empty());
}

// Triangles whose UVs overlap share texels: they are drawn by one draw, in mesh order, so the last
// one written wins as in the whole-mesh draw.
TEST(PaintReachTest, TrianglesSharingTexelsAreDrawnTogetherInMeshOrder)
{
    const Built stacked(stackedQuads(0.01f));
    ReachPlan plan;
    ASSERT_TRUE(stacked.plan(0, footprint(64), {worldDab(0.5f, 0.5f, 0.005f, 0.1f)}, plan));
    ASSERT_EQ(plan.draws.size(), 1u);
    ASSERT_EQ(plan.draws[0].runCount, 1u);
    EXPECT_EQ(plan.runs[0].firstIndex, 0u);
    EXPECT_EQ(plan.runs[0].indexCount, 12u);

    // A capsule thinner than the gap reaches one quad; a screen-space stamp, which has no depth,
    // reaches both.
    ASSERT_TRUE(stacked.plan(0, footprint(64), {worldDab(0.5f, 0.5f, 0.5f, 0.1f)}, plan));
    EXPECT_TRUE(plan.draws.empty()) << "the capsule floats above both quads";
    DabInstance stamp = worldDab(0.5f, 0.5f, 0.5f, 0.1f);
    stamp.radiusPx = 6.0f;
    ASSERT_TRUE(stacked.plan(0, footprint(64, false, 2), {stamp}, plan));
    ASSERT_EQ(plan.draws.size(), 1u);
    EXPECT_EQ(plan.runs[plan.draws[0].firstRun].indexCount, 12u);
}

// On a grid the dab's triangles come as runs of consecutive triangles, ascending, one per row of
// cells, each run longer than one triangle.
TEST(PaintReachTest, RunsAreAscendingAndJoined)
{
    const Built grid(makePlaneGrid(32));
    ReachPlan plan;
    ASSERT_TRUE(grid.plan(0, footprint(256), {worldDab(0.5f, 0.5f, 0.0f, 0.1f)}, plan));
    ASSERT_EQ(plan.draws.size(), 1u);
    const auto& draw = plan.draws[0];
    EXPECT_GE(draw.runCount, 6u);
    EXPECT_LE(draw.runCount, 10u);
    uint32_t triangles = 0;
    for (uint32_t r = draw.firstRun; r < draw.firstRun + draw.runCount; ++r) {
        const auto& run = plan.runs[r];
        EXPECT_EQ(run.firstIndex % 3, 0u);
        EXPECT_GT(run.indexCount, 3u);
        if (r > draw.firstRun)
            EXPECT_GT(run.firstIndex, plan.runs[r - 1].firstIndex + plan.runs[r - 1].indexCount)
                << "runs touching each other were not joined";
        triangles += run.indexCount / 3;
    }
    EXPECT_LT(triangles, 2u * 32u * 32u / 4u) << "far more triangles than the dab reaches";
}

// Dabs and triangles no bound holds for: a damaged dab draws nothing (the program discards it
// whole), a triangle with no UV area is drawn in its own box by every dab.
TEST(PaintReachTest, DamagedDabsDrawNothingAndDegenerateTrianglesAlwaysDraw)
{
    auto mesh = makePlaneGrid(8);
    const float far[3][3] = {{50, 50, 0}, {51, 50, 0}, {52, 50, 0}};
    const float line[3][2] = {{0.9f, 0.9f}, {0.95f, 0.95f}, {0.97f, 0.97f}};
    appendTriangle(*mesh, far[0], far[1], far[2], line[0], line[1], line[2]);
    finishMesh(*mesh);
    const Built built(mesh);
    const uint32_t degenerate = uint32_t(mesh->indices.size()) - 3;

    ReachPlan plan;
    DabInstance damaged = worldDab(0.5f, 0.5f, 0.0f, 0.1f);
    damaged.rotation = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(built.plan(0, footprint(64), {damaged}, plan));
    EXPECT_TRUE(plan.draws.empty());

    ASSERT_TRUE(built.plan(0, footprint(64), {worldDab(0.1f, 0.1f, 0.0f, 0.05f)}, plan));
    ASSERT_EQ(plan.draws.size(), 2u) << "the dab's cells and the degenerate triangle's box";
    bool found = false;
    for (const auto& draw : plan.draws)
        for (uint32_t r = draw.firstRun; r < draw.firstRun + draw.runCount; ++r)
            if (plan.runs[r].firstIndex == degenerate) {
                found = true;
                EXPECT_TRUE(TexelRect({55, 55, 64, 64}).contains(draw.rect)) << describe(draw.rect);
            }
    EXPECT_TRUE(found);
}

// A grid whose triangles are lower than half a texel at a resolution: each dab would draw every
// one of them, so 3D dabs draw the whole mesh; UV dabs, which need no derivative, still plan.
TEST(PaintReachTest, ManyThinTrianglesFallBackToTheWholeMesh)
{
    const Built grid(makePlaneGrid(64)); // triangles 0.7 texels high at 64, 0.35 at 32
    ReachPlan plan;
    EXPECT_TRUE(grid.plan(0, footprint(64), {worldDab(0.5f, 0.5f, 0.0f, 0.1f)}, plan));
    EXPECT_FALSE(grid.plan(0, footprint(32), {worldDab(0.5f, 0.5f, 0.0f, 0.1f)}, plan));
    EXPECT_FALSE(grid.plan(0, footprint(32, false, 1), {worldDab(0.5f, 0.5f, 0.0f, 0.1f)}, plan));
    EXPECT_TRUE(grid.plan(0, footprint(32, true), {uvDab(0.5f, 0.5f, 0.1f)}, plan));
    EXPECT_EQ(plan.draws.size(), 1u);
}

TEST(PaintReachTest, CoverRectsAreDisjointAndCoverEveryRectangle)
{
    struct Case
    {
        const char* name;
        int size;
        std::vector<TexelRect> rects;
    };
    const Case cases[] = {
        {"one", 64, {{3, 5, 20, 9}}},
        {"overlapping", 64, {{3, 5, 20, 9}, {10, 7, 30, 40}, {0, 0, 4, 4}}},
        {"apart", 1024, {{0, 0, 10, 10}, {1000, 1000, 1024, 1024}, {500, 20, 530, 700}}},
        {"a diagonal stroke", 2048, [] {
             std::vector<TexelRect> r;
             for (int i = 0; i < 100; ++i)
                 r.push_back({i * 20, i * 20, i * 20 + 40, i * 20 + 40});
             return r;
         }()},
        {"outside", 64, {{-10, -10, 2, 70}}},
    };
    for (const Case& c : cases) {
        std::vector<TexelRect> cover;
        render::coverRects(c.rects, c.size, cover);
        std::vector<uint8_t> covered(size_t(c.size) * size_t(c.size), 0);
        int64_t area = 0;
        for (const TexelRect& r : cover) {
            ASSERT_FALSE(r.empty()) << c.name;
            ASSERT_TRUE(TexelRect({0, 0, c.size, c.size}).contains(r)) << c.name << " " << describe(r);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    EXPECT_EQ(covered[size_t(y) * size_t(c.size) + size_t(x)]++, 0)
                        << c.name << ": texel " << x << "," << y << " covered twice";
                    ++area;
                }
        }
        int64_t wanted = 0;
        for (const TexelRect& r : c.rects)
            for (int y = std::max(r.y0, 0); y < std::min(r.y1, c.size); ++y)
                for (int x = std::max(r.x0, 0); x < std::min(r.x1, c.size); ++x) {
                    EXPECT_TRUE(covered[size_t(y) * size_t(c.size) + size_t(x)])
                        << c.name << ": texel " << x << "," << y << " left out";
                    ++wanted;
                }
        EXPECT_LE(area, std::max<int64_t>(4 * wanted, 64 * 64)) << c.name;
    }
}

} // namespace
} // namespace tsln::test
