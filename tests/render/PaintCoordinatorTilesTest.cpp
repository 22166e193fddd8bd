/*
 * Checks which canvas tiles and channels a dab marks for compositing, without a GL context. The
 * first test gives the UV-square marking plain numbers; the fixture tests go through the per-dab
 * entry point, which picks between that square and tile lists held by the mesh hierarchy. The
 * coordinator keeps a pointer to the fixture's hierarchy, so building or invalidating the lists in
 * a test changes what the next mark uses. Marks add up in a FrameState, so cases that must not mix
 * each take a new one.
 */
#include "render/PaintCoordinator.h"

#include "render/FrameState.h"
#include "render/MeshPaintBvh.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace tsln::render {
namespace {

using Tiles = std::set<std::pair<int, int>>;

// Keeps only tile x and y in a set, so the order of marking does not affect a comparison.
Tiles tilesOf(const FrameState& state)
{
    Tiles out;
    for (const auto& key : state.dirtyTiles.tiles())
        out.insert({key.x, key.y});
    return out;
}

Tiles allTiles(int side)
{
    Tiles out;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            out.insert({x, y});
    return out;
}

TEST(PaintCoordinatorTilesTest, LegacyMarkingClampsTheDabSquareToTheCanvas)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        float u, v, radius;
        int res, tile;
        Tiles expected;
    };
    // The dab left of the canvas spans u -0.45 to 0.05 and v 0.65 to 1.15. Clamped at 1024 that is
    // column 0 and rows 2 and 3. An infinite radius marks nothing, but a huge finite one marks all
    // 16 tiles, so its bounds must be clamped before they become integers.
    const Row rows[] = {
        {"inside one tile", 0.1f, 0.1f, 0.01f, 1024, 256, {{0, 0}}},
        {"across a tile corner", 0.25f, 0.25f, 0.01f, 1024, 256, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"origin left of the canvas", -0.2f, 0.9f, 0.25f, 1024, 256, {{0, 2}, {0, 3}}},
        {"far outside", 5.0f, 5.0f, 0.1f, 1024, 256, {}},
        {"whole UV square", 0.5f, 0.5f, 8.0f, 1024, 256, allTiles(4)},
        {"infinite radius", 0.5f, 0.5f, inf, 1024, 256, {}},
        {"huge radius beyond int range", 0.5f, 0.5f, 1e12f, 1024, 256, allTiles(4)},
        {"no canvas", 0.5f, 0.5f, 0.1f, 0, 256, {}},
        {"no tile size", 0.5f, 0.5f, 0.1f, 1024, 0, {}},
    };
    for (const Row& row : rows) {
        FrameState state;
        PaintCoordinator::markPaintDirtyTilesLegacy(row.u, row.v, row.radius, row.res, row.tile, state);
        EXPECT_EQ(tilesOf(state), row.expected) << row.name;
    }
}

class PaintCoordinatorTileSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mesh = test::makePlaneGrid(40); // enough triangles for several leaves
        bvh.build(*mesh);
        TextureSet set;
        // The tile lists are used only when built for this side, so tests pass the same 1024 to
        // buildTileLists.
        set.resolution = 1024;
        project.textureSets.push_back(set);
        project.activeTextureSetIndex = 0;
    }

    // A 3D dab near the plane's corner (UV 0.05, 0.05), whose recorded UV claims the opposite corner.
    static PaintOperation cornerDab()
    {
        // The two positions lead to different tiles, so the result shows which source was used:
        // 0.05 of 1024 is texel 51 in tile 0, and 0.95 is texel 972 in tile 3.
        PaintOperation op;
        op.worldPos = {0.05f, 0.05f, 0.0f};
        op.radius3D = 0.02f;
        op.uv = {0.95f, 0.95f};
        op.radiusUV = 0.01f;
        return op;
    }

    Tiles mark(const PaintOperation& op)
    {
        FrameState state;
        coordinator.markPaintDirtyTilesForDab(op, state, &project);
        return tilesOf(state);
    }

    std::shared_ptr<Mesh> mesh;
    MeshPaintBvh bvh;
    Project project;
    // Declared after bvh, so the hierarchy it points to is constructed before it and destroyed
    // after it.
    PaintCoordinator coordinator{PaintServices{}, &bvh};
};

TEST_F(PaintCoordinatorTileSourceTest, SurfaceDabsUseTheHierarchyBuiltForThisCanvasAndUvDabsTheirUvSquare)
{
    bvh.buildTileLists(*mesh, 1024, PaintCoordinator::kTileSize);
    const Tiles fromSurface = mark(cornerDab());
    ASSERT_FALSE(fromSurface.empty());
    EXPECT_TRUE(fromSurface.count({0, 0})) << "the leaf under the dab";
    EXPECT_FALSE(fromSurface.count({3, 3})) << "not where the dab's UV points";

    PaintOperation uvDab = cornerDab();
    uvDab.useUvDistance = 1;
    EXPECT_EQ(mark(uvDab), (Tiles{{3, 3}})) << "a UV-distance dab covers its UV square";

    PaintOperation fill = cornerDab();
    fill.useUvDistance = 1;
    // From 0.95 a radius of 8 reaches far past both ends of the UV range, so every tile is marked.
    fill.radiusUV = 8.0f;
    EXPECT_EQ(mark(fill), allTiles(4)) << "a Fill dab covers the whole canvas";

    // When side or tile size does not match, marking falls back to the dab's UV square, here tile
    // 3, 3.
    bvh.buildTileLists(*mesh, 512, PaintCoordinator::kTileSize);
    EXPECT_EQ(mark(cornerDab()), (Tiles{{3, 3}})) << "lists built for another canvas are not used";
    bvh.buildTileLists(*mesh, 1024, 128);
    EXPECT_EQ(mark(cornerDab()), (Tiles{{3, 3}})) << "lists built for another tile size are not used";
    bvh.invalidateTileLists();
    EXPECT_EQ(mark(cornerDab()), (Tiles{{3, 3}}));
}

// A dab into a layer's channel marks its tiles for that channel's composite alone; one into a mask,
// a paint-select dab (no channel) and a dab of a stroke into the selection mark every channel.
TEST_F(PaintCoordinatorTileSourceTest, DabsMarkTheChannelsTheyChange)
{
    const auto channelsOf = [&](const PaintOperation& op, bool intoSelection) {
        FrameState state;
        // The selection flag belongs to the running stroke, not to the dab, so it has to be set on
        // the state before marking.
        state.stroke.intoSelection = intoSelection;
        coordinator.markPaintDirtyTilesForDab(op, state, &project);
        return state.dirtyTiles.freshChannels();
    };
    constexpr std::uint32_t kEvery = tiles::DirtyTileSet::kEveryChannel;
    PaintOperation op = cornerDab();
    op.channel = 2;
    // Each channel is one bit, so channel 2 gives 4. Channel -1 needs its own case, as a shift by
    // a negative count is undefined.
    EXPECT_EQ(channelsOf(op, false), 1u << 2);
    EXPECT_EQ(channelsOf(op, true), kEvery);
    op.channel = -1;
    EXPECT_EQ(channelsOf(op, false), kEvery);
    op.channel = 0;
    op.toMask = true;
    EXPECT_EQ(channelsOf(op, false), kEvery);

    // Both dabs go into one state here, so bits 0 and 3 combine to 9.
    FrameState state;
    op.toMask = false;
    coordinator.markPaintDirtyTilesForDab(op, state, &project);
    op.channel = 3;
    coordinator.markPaintDirtyTilesForDab(op, state, &project);
    EXPECT_EQ(state.dirtyTiles.freshChannels(), (1u << 0) | (1u << 3)) << "the marks of a frame add up";
    state.dirtyTiles.settleFresh();
    EXPECT_EQ(state.dirtyTiles.freshChannels(), 0u) << "composited tiles name no channel";
}

} // namespace
} // namespace tsln::render
