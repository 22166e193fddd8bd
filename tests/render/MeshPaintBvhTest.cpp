// The paint hierarchy by its contract: a capsule's leaves cover the tiles of every triangle the
// capsule's box can reach, every triangle sits in one leaf, leaves stay small unless the depth
// limit stopped them, and bad UVs or positions end on border tiles instead of in undefined
// behaviour. The dirty-tile set and its key are checked alongside.
#include "render/DirtyTileSet.h"
#include "render/MeshPaintBvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace tsln;
using render::BrushCapsule;
using render::MeshPaintBvh;
using tsln::tiles::TileKey;

namespace {

// Appends one triangle with per-corner vertices.
void addTriangle(Mesh& mesh, const std::array<std::array<float, 3>, 3>& p, const std::array<std::array<float, 2>, 3>& uv)
{
    for (int c = 0; c < 3; ++c) {
        Mesh::Vertex v;
        std::copy(p[c].begin(), p[c].end(), v.position);
        std::copy(uv[c].begin(), uv[c].end(), v.uv);
        mesh.indices.push_back(uint32_t(mesh.vertices.size()));
        mesh.vertices.push_back(v);
    }
}

// Small triangles scattered through a 10-unit box, with UV boxes that reach a little past [0, 1].
Mesh randomMesh(uint32_t seed, int triangles)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.0f, 10.0f), off(-0.15f, 0.15f), uv(-0.05f, 1.05f), duv(0.0f, 0.04f);
    Mesh mesh;
    for (int t = 0; t < triangles; ++t) {
        const std::array<float, 3> c = {pos(rng), pos(rng), pos(rng)};
        std::array<std::array<float, 3>, 3> p;
        std::array<std::array<float, 2>, 3> w;
        const float u0 = uv(rng), v0 = uv(rng);
        for (int k = 0; k < 3; ++k) {
            p[k] = {c[0] + off(rng), c[1] + off(rng), c[2] + off(rng)};
            w[k] = {u0 + duv(rng), v0 + duv(rng)};
        }
        addTriangle(mesh, p, w);
    }
    return mesh;
}

// The tiles a triangle's UV box covers: texel columns floor(uMin R) .. ceil(uMax R) - 1 (at least
// one), rows likewise from V, clamped to the canvas, divided by the tile size.
std::set<TileKey> triangleTiles(const Mesh& mesh, size_t t, int R, int S)
{
    float uMin = INFINITY, uMax = -INFINITY, vMin = INFINITY, vMax = -INFINITY;
    for (int c = 0; c < 3; ++c) {
        const float* uv = mesh.vertices[mesh.indices[3 * t + size_t(c)]].uv;
        uMin = std::min(uMin, uv[0]);
        uMax = std::max(uMax, uv[0]);
        vMin = std::min(vMin, uv[1]);
        vMax = std::max(vMax, uv[1]);
    }
    auto clampTexel = [R](double texel) { return int(std::clamp(texel, 0.0, double(R - 1))); };
    const double c0 = std::floor(double(uMin * float(R))), r0 = std::floor(double(vMin * float(R)));
    const double c1 = std::max(c0, std::ceil(double(uMax * float(R))) - 1.0);
    const double r1 = std::max(r0, std::ceil(double(vMax * float(R))) - 1.0);
    std::set<TileKey> out;
    for (int y = clampTexel(r0) / S; y <= clampTexel(r1) / S; ++y)
        for (int x = clampTexel(c0) / S; x <= clampTexel(c1) / S; ++x)
            out.insert({x, y});
    return out;
}

bool boxesMeet(const float* aMin, const float* aMax, const float* bMin, const float* bMax)
{
    for (int k = 0; k < 3; ++k)
        if (!(aMin[k] <= bMax[k] && aMax[k] >= bMin[k]))
            return false;
    return true;
}

void capsuleBox(const BrushCapsule& c, float lo[3], float hi[3])
{
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(c.a[k], c.b[k]) - c.radius;
        hi[k] = std::max(c.a[k], c.b[k]) + c.radius;
    }
}

int depthOf(const MeshPaintBvh& bvh, int node)
{
    // Parents come before children, so a backwards scan finds the parent of any node.
    int depth = 0;
    for (int n = node; n != 0; ++depth) {
        int parent = n - 1;
        while (!(bvh.nodes[size_t(parent)].left == n || bvh.nodes[size_t(parent)].left + 1 == n))
            --parent;
        n = parent;
    }
    return depth;
}

// Structure every build must have: the triangle order is a permutation, leaves partition it,
// boxes hold their triangles and children, leaves hold at most 2500 triangles unless they sit at
// the depth limit, tile lists are sorted and unique. Returns the leaf indices.
std::vector<int> checkStructure(const MeshPaintBvh& bvh, const Mesh& mesh)
{
    const size_t T = mesh.indices.size() / 3;
    std::vector<int> seen(T, 0);
    std::vector<int> leaves;
    for (size_t n = 0; n < bvh.nodes.size(); ++n) {
        const MeshPaintBvh::Node& node = bvh.nodes[n];
        if (node.left != -1) {
            EXPECT_GT(node.left, int(n));
            EXPECT_LT(node.left + 1, int(bvh.nodes.size()));
            for (int child : {node.left, node.left + 1})
                for (int k = 0; k < 3; ++k) {
                    EXPECT_LE(node.boundsMin[k], bvh.nodes[size_t(child)].boundsMin[k]);
                    EXPECT_GE(node.boundsMax[k], bvh.nodes[size_t(child)].boundsMax[k]);
                }
            continue;
        }
        leaves.push_back(int(n));
        if (node.count > MeshPaintBvh::kMaxLeafTriangles) {
            EXPECT_EQ(depthOf(bvh, int(n)), MeshPaintBvh::kMaxSplitDepth + 1) << "large leaf " << n;
        }
        EXPECT_TRUE(std::is_sorted(node.tiles.begin(), node.tiles.end()));
        EXPECT_EQ(std::adjacent_find(node.tiles.begin(), node.tiles.end()), node.tiles.end());
        for (int i = node.first; i < node.first + node.count; ++i) {
            const int t = bvh.triangleOrder[size_t(i)];
            ++seen[size_t(t)];
            for (int k = 0; k < 3; ++k) {
                float p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = mesh.vertices[mesh.indices[3 * size_t(t) + size_t(c)]].position[k];
                if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))
                    continue; // such a triangle has no box on this axis
                EXPECT_LE(node.boundsMin[k], std::min({p[0], p[1], p[2]}));
                EXPECT_GE(node.boundsMax[k], std::max({p[0], p[1], p[2]}));
            }
        }
    }
    EXPECT_EQ(bvh.triangleOrder.size(), T);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; })) << "each triangle in one leaf";
    return leaves;
}

} // namespace

TEST(MeshPaintBvhTest, CapsuleLeavesCoverTheTilesOfEveryReachableTriangle)
{
    constexpr int R = 1024, S = 64;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Mesh mesh = randomMesh(seed, 9000 + 1500 * int(seed));
        MeshPaintBvh bvh;
        bvh.build(mesh);
        bvh.buildTileLists(mesh, R, S);
        ASSERT_TRUE(bvh.tileListsValid);
        EXPECT_EQ(bvh.tileListResolution, R);
        EXPECT_EQ(bvh.tileListTileSize, S);
        const std::vector<int> leaves = checkStructure(bvh, mesh);
        EXPECT_GT(leaves.size(), 3u);

        std::mt19937 rng(seed * 77);
        std::uniform_real_distribution<float> pos(-1.0f, 11.0f), step(-0.5f, 0.5f), radius(0.0f, 0.6f);
        for (int q = 0; q < 60; ++q) {
            BrushCapsule cap;
            cap.a = {pos(rng), pos(rng), pos(rng)};
            cap.b = {cap.a[0] + step(rng), cap.a[1] + step(rng), cap.a[2] + step(rng)};
            cap.radius = radius(rng);
            std::vector<int32_t> hits = {-7}; // query appends
            bvh.query(cap, hits);
            ASSERT_FALSE(hits.empty());
            EXPECT_EQ(hits.front(), -7);
            hits.erase(hits.begin());

            // Exactly the leaves whose box meets the capsule's box, each once.
            float lo[3], hi[3];
            capsuleBox(cap, lo, hi);
            std::set<int> expectedLeaves;
            for (int leaf : leaves)
                if (boxesMeet(bvh.nodes[size_t(leaf)].boundsMin, bvh.nodes[size_t(leaf)].boundsMax, lo, hi))
                    expectedLeaves.insert(leaf);
            EXPECT_EQ(std::set<int>(hits.begin(), hits.end()), expectedLeaves);
            EXPECT_EQ(hits.size(), expectedLeaves.size());

            std::set<TileKey> marked;
            for (int leaf : hits)
                marked.insert(bvh.nodes[size_t(leaf)].tiles.begin(), bvh.nodes[size_t(leaf)].tiles.end());
            for (size_t t = 0; t < mesh.indices.size() / 3; ++t) {
                float tMin[3], tMax[3];
                for (int k = 0; k < 3; ++k) {
                    tMin[k] = INFINITY;
                    tMax[k] = -INFINITY;
                    for (int c = 0; c < 3; ++c) {
                        const float p = mesh.vertices[mesh.indices[3 * t + size_t(c)]].position[k];
                        tMin[k] = std::min(tMin[k], p);
                        tMax[k] = std::max(tMax[k], p);
                    }
                }
                if (!boxesMeet(tMin, tMax, lo, hi))
                    continue;
                for (const TileKey& k : triangleTiles(mesh, t, R, S))
                    ASSERT_TRUE(marked.count(k)) << "triangle " << t << " tile " << k.x << "," << k.y;
            }
        }
    }
}

// Leaf size, halving of coincident centroids, the depth limit, and node storage that grows past its
// first reservation.
TEST(MeshPaintBvhTest, SplitsStopAtLeafSizeAndDepthLimit)
{
    const std::array<std::array<float, 2>, 3> uv = {{{0, 0}, {0, 0}, {0, 0}}};
    auto row = [&](int count, float spacing) {
        Mesh m;
        for (int i = 0; i < count; ++i) {
            const float x = float(i) * spacing;
            addTriangle(m, {{{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 0.5f, 0}}}, uv);
        }
        return m;
    };

    MeshPaintBvh bvh;
    const Mesh m2500 = row(2500, 1.0f);
    bvh.build(m2500);
    ASSERT_EQ(bvh.nodes.size(), 1u);
    EXPECT_EQ(bvh.nodes[0].count, 2500);
    checkStructure(bvh, m2500);

    const Mesh m2501 = row(2501, 1.0f);
    bvh.build(m2501);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    EXPECT_EQ(bvh.nodes[0].left, 1);
    EXPECT_EQ(bvh.nodes[1].count + bvh.nodes[2].count, 2501);
    checkStructure(bvh, m2501);

    // 6000 identical triangles: every split falls to one side, so slices are halved: 4 leaves of 1500.
    const Mesh same = row(6000, 0.0f);
    bvh.build(same);
    std::vector<int> leaves = checkStructure(bvh, same);
    ASSERT_EQ(leaves.size(), 4u);
    for (int leaf : leaves)
        EXPECT_EQ(bvh.nodes[size_t(leaf)].count, 1500);

    // A cluster at the origin and outliers at 4^k on the x and the y axis: each midpoint split
    // peels off one outlier, so the depth limit, not the leaf size, ends the descent, and the node
    // count outgrows the reservation made from the triangle count.
    Mesh clustered = row(2600, 0.0f);
    for (int k = 1; k <= 63; ++k) {
        const float d = std::ldexp(1.0f, 2 * k);
        addTriangle(clustered, {{{d, 0, 0}, {d, 0, 0}, {d, 0, 0}}}, uv);
        addTriangle(clustered, {{{0, d, 0}, {0, d, 0}, {0, d, 0}}}, uv);
    }
    bvh.build(clustered);
    leaves = checkStructure(bvh, clustered);
    const size_t reserved = 4 * ((clustered.indices.size() / 3 + 2499) / 2500 + 4);
    EXPECT_GT(bvh.nodes.size(), reserved);
    const auto big = std::find_if(leaves.begin(), leaves.end(),
                                  [&](int l) { return bvh.nodes[size_t(l)].count > MeshPaintBvh::kMaxLeafTriangles; });
    ASSERT_NE(big, leaves.end());
    EXPECT_EQ(depthOf(bvh, *big), 64);

    // NaN positions: no split can order them, halving still ends the recursion.
    Mesh nanMesh = row(6000, 1.0f);
    for (size_t v = 0; v < nanMesh.vertices.size(); v += 2)
        nanMesh.vertices[v].position[0] = std::numeric_limits<float>::quiet_NaN();
    bvh.build(nanMesh);
    checkStructure(bvh, nanMesh);
}

TEST(MeshPaintBvhTest, TileListsFollowTheTexelExtentOfEachTriangle)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int R, S;
        std::array<std::array<float, 2>, 3> uv;
        std::vector<TileKey> tiles;
    };
    const Case cases[] = {
        {"columns 245..266 of row 1024", 2048, 256, {{{0.12f, 0.5f}, {0.13f, 0.5f}, {0.125f, 0.5f}}}, {{0, 4}, {1, 4}}},
        {"extent ending on a texel edge", 8, 4, {{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.0f, 0.5f}}}, {{0, 0}}},
        {"one texel past the edge", 8, 4, {{{0.0f, 0.0f}, {0.51f, 0.0f}, {0.0f, 0.5f}}}, {{0, 0}, {1, 0}}},
        {"zero width", 8, 4, {{{0.75f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.25f}}}, {{1, 0}}},
        {"below 0 and above 1", 2048, 256, {{{-0.5f, 1.5f}, {-0.4f, 1.5f}, {-0.5f, 1.7f}}}, {{0, 7}}},
        {"spanning everything", 16, 8, {{{-3.0f, -3.0f}, {3.0f, -3.0f}, {-3.0f, 3.0f}}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"NaN", 2048, 256, {{{nan, nan}, {nan, nan}, {nan, nan}}}, {{0, 0}}},
        {"infinities", 2048, 256, {{{inf, -inf}, {inf, -inf}, {inf, -inf}}}, {{7, 0}}},
        {"huge", 2048, 256, {{{3e38f, -3e38f}, {3e38f, -3e38f}, {3e38f, -3e38f}}}, {{7, 0}}},
        {"huge extent", 2048, 1024, {{{-3e38f, 0.1f}, {3e38f, 0.1f}, {0.0f, 0.1f}}}, {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        addTriangle(mesh, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, c.uv);
        MeshPaintBvh bvh;
        bvh.build(mesh);
        bvh.buildTileLists(mesh, c.R, c.S);
        ASSERT_EQ(bvh.nodes.size(), 1u);
        EXPECT_EQ(bvh.nodes[0].tiles, c.tiles);
    }
}

TEST(MeshPaintBvhTest, DegenerateInputsLeaveEmptyOrInvalidStructures)
{
    for (size_t indexCount : {0u, 1u, 2u}) {
        Mesh mesh;
        mesh.vertices.resize(3);
        mesh.indices.assign(indexCount, 0);
        MeshPaintBvh bvh;
        bvh.build(mesh);
        EXPECT_TRUE(bvh.nodes.empty());
        EXPECT_TRUE(bvh.triangleOrder.empty());
        std::vector<int32_t> out = {5};
        bvh.query(BrushCapsule{}, out);
        EXPECT_EQ(out, std::vector<int32_t>{5});
        bvh.buildTileLists(mesh, 1024, 256);
        EXPECT_FALSE(bvh.tileListsValid);
    }

    // A remainder of indices is ignored; bad resolutions or tile sizes invalidate earlier lists.
    Mesh mesh;
    addTriangle(mesh, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0.1f, 0.1f}, {0.2f, 0.1f}, {0.1f, 0.2f}}});
    mesh.indices.push_back(0);
    MeshPaintBvh bvh;
    bvh.build(mesh);
    EXPECT_EQ(bvh.triangleOrder, std::vector<int32_t>{0});
    for (auto [R, S] : {std::pair{0, 256}, std::pair{1024, 0}, std::pair{-5, 256}}) {
        bvh.buildTileLists(mesh, 1024, 256);
        ASSERT_TRUE(bvh.tileListsValid);
        bvh.buildTileLists(mesh, R, S);
        EXPECT_FALSE(bvh.tileListsValid);
        EXPECT_EQ(bvh.tileListResolution, 0);
        EXPECT_EQ(bvh.tileListTileSize, 0);
        EXPECT_TRUE(bvh.nodes[0].tiles.empty());
    }

    // A capsule touching the box at a face still hits; one a hair away does not.
    std::vector<int32_t> out;
    bvh.query(BrushCapsule{{1.5f, 0.5f, 0.0f}, {1.5f, 0.5f, 0.0f}, 0.5f}, out);
    EXPECT_EQ(out, std::vector<int32_t>{0});
    out.clear();
    bvh.query(BrushCapsule{{1.5f, 0.5f, 0.0f}, {1.5f, 0.5f, 0.0f}, 0.49f}, out);
    EXPECT_TRUE(out.empty());

    bvh.clear();
    EXPECT_TRUE(bvh.nodes.empty() && bvh.triangleOrder.empty());
    EXPECT_FALSE(bvh.tileListsValid);
}

TEST(MeshPaintBvhTest, DirtyTileSetKeepsEachKeyOnce)
{
    render::tiles::DirtyTileSet set;
    EXPECT_TRUE(set.tiles().empty());
    const TileKey keys[] = {{0, 0}, {3, 1}, {-1, 2}, {3, 1}, {1, 3}, {0, 0}};
    for (const TileKey& k : keys)
        set.markDirty(k);
    std::vector<TileKey> got = set.tiles();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<TileKey>{{0, 0}, {3, 1}, {-1, 2}, {1, 3}}));
    set.clear();
    EXPECT_TRUE(set.empty());

    // The hash mixes the sign-extended coordinates as unsigned 64-bit numbers.
    EXPECT_EQ(tsln::tiles::TileKeyHash{}(TileKey{-1, 2}), 0x21c8864680b58429ull);
    EXPECT_EQ(tsln::tiles::TileKeyHash{}(TileKey{3, -5}), 0x9e3779b97f4a7cd3ull);
}
