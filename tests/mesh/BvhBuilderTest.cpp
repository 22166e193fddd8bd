// The hierarchy is tested by its contract: the walk agrees with brute force, every triangle sits in
// exactly one small leaf, and the per-triangle arrays follow their triangles through the reordering.
#include "mesh/BvhBuilder.h"

#include "mesh/Raycast.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace tsln {
namespace {

using BvhBuilder::BvhNode;
using BvhBuilder::Result;
using V3 = std::array<float, 3>;

// Triangles of random size and orientation scattered through a box around `centre`.
std::shared_ptr<Mesh> makeTriangleSoup(int count, uint32_t seed, const V3& centre = {0, 0, 0})
{
    // A fixed seed repeats the same soup on every run with the same standard library, so a failing
    // ray or triangle can be found again.
    std::mt19937 rng(seed);
    // First corners lie within 1 of the centre on each axis and the other two within 0.3 of the
    // first, so no coordinate is further than about 1.3 from the centre.
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f), edge(-0.3f, 0.3f);
    auto mesh = std::make_shared<Mesh>();
    const float uv[2] = {0, 0};
    std::vector<uint32_t> materials;
    for (int i = 0; i < count; ++i) {
        float p[3][3];
        for (int k = 0; k < 3; ++k)
            p[0][k] = centre[k] + pos(rng);
        for (int c = 1; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[c][k] = p[0][k] + edge(rng);
        test::appendTriangle(*mesh, p[0], p[1], p[2], uv, uv, uv);
        // Materials change in runs of seven triangles: 0 to 6 get slot 0, 7 to 13 slot 1, 14 to 20
        // slot 2, and 21 starts again with slot 0.
        materials.push_back(uint32_t(i / 7 % 3));
    }
    mesh->materialNames = {"rust", "paint", "chrome"};
    test::finishMesh(*mesh, materials);
    return mesh;
}

// For every entry of `tris`, the mesh triangle with the same corners (each triangle used once).
std::vector<size_t> entryTriangles(const Result& bvh, const Mesh& mesh)
{
    // The builder reorders triangles, so entries are matched to the mesh by their nine corner
    // coordinates. A multimap is needed because triangles with equal corners would otherwise
    // overwrite each other.
    std::multimap<std::array<float, 9>, size_t> byCorners;
    for (size_t t = 0; t < mesh.indices.size() / 3; ++t) {
        std::array<float, 9> key;
        for (int c = 0; c < 3; ++c)
            std::copy_n(mesh.vertices[mesh.indices[3 * t + c]].position, 3, key.begin() + 3 * c);
        byCorners.emplace(key, t);
    }
    std::vector<size_t> result;
    for (const BvhBuilder::Tri& tri : bvh.tris) {
        std::array<float, 9> key;
        // The key keeps the corner order and compares floats exactly, so an entry with rotated
        // corners or rounded positions counts as no match.
        std::copy_n(tri.v0, 3, key.begin());
        std::copy_n(tri.v1, 3, key.begin() + 3);
        std::copy_n(tri.v2, 3, key.begin() + 6);
        const auto it = byCorners.find(key);
        if (it == byCorners.end()) {
            ADD_FAILURE() << "entry " << result.size() << " matches no remaining mesh triangle";
            // An empty result makes the size check in the caller fail, so the comparison does not
            // go on with a partial mapping.
            return {};
        }
        result.push_back(it->second);
        // A matched triangle is taken out, so two entries cannot both claim it. A triangle
        // duplicated by the builder then finds no partner and is reported.
        byCorners.erase(it);
    }
    return result;
}

// A run of consecutive entries in the reordered triangle array, unpacked from the payload of a
// leaf node.
struct Leaf
{
    uint32_t first, count;
};

// Walks the tree from the root, checking the shape every consumer relies on, and returns the leaves.
std::vector<Leaf> checkedLeaves(const Result& bvh)
{
    std::vector<Leaf> leaves;
    // Counting visits catches shared children and cycles during the walk, and unreachable nodes
    // after it.
    std::vector<int> visits(bvh.nodes.size(), 0);
    std::vector<uint32_t> stack = {0};
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        // The range is tested before the counter is touched, so a bad index is not used. Stopping
        // at the second visit also keeps a cyclic tree from looping forever.
        if (index >= bvh.nodes.size() || ++visits[index] > 1) {
            ADD_FAILURE() << "node " << index << " out of range or reached twice";
            return {};
        }
        const BvhNode& node = bvh.nodes[index];
        // A leaf packs its range into one number, with the count in the low three bits and the
        // first entry above them: 19 is 2 * 8 + 3, so first 2 and count 3. An inner node holds the
        // indices of its two children instead.
        if (node.payloadA == BvhBuilder::kLeafFlag) {
            leaves.push_back({uint32_t(node.payloadB) >> 3, uint32_t(node.payloadB) & 7u});
            continue;
        }
        EXPECT_EQ(node.payloadB, node.payloadA + 1) << "siblings sit next to each other";
        for (int32_t child : {node.payloadA, node.payloadB}) {
            const BvhNode& c = bvh.nodes[size_t(child)];
            for (int k = 0; k < 3; ++k) {
                // A child box may touch its parent's box but not stick out of it. Otherwise a walk
                // that skips a node on missing its box could lose hits inside the child.
                EXPECT_LE(node.aabbMin[k], c.aabbMin[k]);
                EXPECT_GE(node.aabbMax[k], c.aabbMax[k]);
            }
            stack.push_back(uint32_t(child));
        }
    }
    for (size_t i = 0; i < visits.size(); ++i)
        EXPECT_EQ(visits[i], 1) << "node " << i << " unreachable";
    // In a tree where each inner node has exactly two children, n leaves go with n - 1 inner
    // nodes: two leaves make three nodes in all.
    EXPECT_EQ(bvh.nodes.size(), 2 * leaves.size() - 1);
    return leaves;
}

// Each leaf adds one to every entry in its range. At the end a gap shows as 0 and an overlap as 2,
// so exactly 1 everywhere means the leaves divide the array completely.
void checkLeafCoverage(const Result& bvh, const std::vector<Leaf>& leaves)
{
    const size_t triangles = bvh.tris.size();
    std::vector<int> owners(triangles, 0);
    for (const Leaf& leaf : leaves) {
        // Up to four triangles may share a single leaf of any size. From five on, nodes are
        // halved, and the smallest node that is split, with five, gives 2 and 3, so a leaf with
        // one triangle would mean an uneven split.
        EXPECT_GE(leaf.count, triangles <= 4 ? 1u : 2u);
        EXPECT_LE(leaf.count, uint32_t(BvhBuilder::kLeafSize));
        for (uint32_t e = leaf.first; e < leaf.first + leaf.count; ++e) {
            // This has to end the helper, since the next line would write past the counters. The
            // calling test goes on regardless.
            ASSERT_LT(e, triangles);
            ++owners[e];
        }
    }
    for (size_t e = 0; e < triangles; ++e)
        EXPECT_EQ(owners[e], 1) << "entry " << e;
}

// The tree may change only the speed of a query, not its answer, so each ray is traced both ways
// and compared without tolerance.
TEST(BvhBuilderTest, TraversalFindsTheSameNearestHitAsBruteForce)
{
    struct Scene
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        V3 centre;
    };
    // The soup gives overlapping boxes, the distant one adds coordinates with coarser float steps,
    // and the sphere has neighbouring triangles that share edges.
    const Scene scenes[] = {
        {"soup", makeTriangleSoup(3000, 7), {0, 0, 0}},
        {"soup far from the origin", makeTriangleSoup(1500, 11, {1000, -500, 200}), {1000, -500, 200}},
        {"closed sphere", test::makeUvSphere(0.8f, 48, 24), {0, 0, 0}},
    };
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), length(0.2f, 3.0f);
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        const Mesh& mesh = *scene.mesh;
        const Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
        const size_t triangles = mesh.indices.size() / 3;
        int hits = 0;
        const int rays = 1500;
        for (int r = 0; r < rays; ++r) {
            Ray ray;
            // Origins lie within 2 of the centre on each axis, so some rays start inside the
            // geometry and others outside.
            for (int k = 0; k < 3; ++k)
                ray.origin[k] = scene.centre[k] + 2.0f * unit(rng);
            if (r % 2 == 0) {
                // Aim at a random triangle's centroid so that many rays hit something; every other
                // such ray runs in an axis plane through the centroid (a zero direction component).
                const size_t t = size_t(std::uniform_int_distribution<size_t>(0, triangles - 1)(rng));
                // Directions are deliberately not of unit length: a walk that silently assumed it
                // would return a different t from the brute-force search.
                const float scale = length(rng);
                // This picks rays 2, 6, 10, 14 and so on, and the axis goes round: ray 2 gives 0,
                // ray 6 gives 1, ray 10 gives 2 and ray 14 gives 0 again. The other aimed rays get
                // -1, which matches no axis.
                const int flatAxis = r % 4 == 2 ? (r / 4) % 3 : -1;
                for (int k = 0; k < 3; ++k) {
                    float centroid = 0.0f;
                    for (int c = 0; c < 3; ++c)
                        centroid += mesh.vertices[mesh.indices[3 * t + c]].position[k] / 3.0f;
                    // With the origin moved onto the centroid's coordinate, the subtraction below
                    // gives exactly zero, the case in which a box test by division would divide by
                    // zero.
                    if (k == flatAxis)
                        ray.origin[k] = centroid;
                    ray.direction[k] = (centroid - ray.origin[k]) * scale;
                }
            } else {
                // The odd rays point anywhere and may miss, so agreement on misses is tested as
                // well.
                for (int k = 0; k < 3; ++k)
                    ray.direction[k] = unit(rng);
            }
            const RayHit brute = Raycaster::raycast(ray, mesh);
            const BvhBuilder::TraceHit walked = BvhBuilder::trace(bvh, ray);
            // Both must agree on the hit before the other fields mean anything, so a mismatch ends
            // the test.
            ASSERT_EQ(walked.hit, brute.hit) << "ray " << r;
            if (!brute.hit)
                continue;
            ++hits;
            // Exact equality demands the same intersection arithmetic on both sides. A tolerance
            // could hide a walk that settled on a slightly farther triangle.
            ASSERT_EQ(walked.t, brute.t) << "ray " << r;
            EXPECT_EQ(walked.barycentric, brute.barycentric) << "ray " << r;
            // The walk reports a position in the reordered array and brute force a triangle of the
            // mesh, so the numbers cannot be compared directly. Equal corners show that both chose
            // the same triangle, even where two hits are equally near.
            const BvhBuilder::Tri& tri = bvh.tris[walked.entry];
            const float* corners[3] = {tri.v0, tri.v1, tri.v2};
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(corners[c][k], mesh.vertices[mesh.indices[3 * brute.triangle + c]].position[k]);
        }
        // Half of the 1500 rays are aimed at a triangle, so 375 hits is a low bar that fails only
        // if the aiming stops working.
        EXPECT_GT(hits, rays / 4) << "too few rays hit for the comparison to mean much";
    }
}

// A hierarchy kept without its triangle records (as the ray-query index keeps it) reads the corners
// from the mesh: every walk must give what the walk over the records gives, field for field.
TEST(BvhBuilderTest, WalksReadingTheMeshGiveWhatWalksOverTheRecordsGive)
{
    const std::shared_ptr<Mesh> meshes[] = {makeTriangleSoup(2000, 5), makeTriangleSoup(600, 9, {300, 40, -80}),
                                            test::makeUvSphere(0.8f, 40, 20)};
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const std::shared_ptr<Mesh>& scene : meshes) {
        const Mesh& mesh = *scene;
        const Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
        // Only the triangle records are dropped from the copy. The nodes and the order of entries
        // stay the same, which is why entry numbers can be compared directly below.
        Result recordless = bvh;
        recordless.tris.clear();
        const V3 centre = {bvh.rootMin[0] * 0.5f + bvh.rootMax[0] * 0.5f, bvh.rootMin[1] * 0.5f + bvh.rootMax[1] * 0.5f,
                           bvh.rootMin[2] * 0.5f + bvh.rootMax[2] * 0.5f};
        int hits = 0;
        for (int q = 0; q < 800; ++q) {
            Ray ray;
            V3 point;
            for (int k = 0; k < 3; ++k) {
                ray.origin[k] = centre[k] + 2.0f * unit(rng);
                // The ray aims at a random point within 0.5 of the centre on each axis. The
                // direction is the full difference, so t is 1 at that point.
                ray.direction[k] = centre[k] + 0.5f * unit(rng) - ray.origin[k];
                point[k] = centre[k] + 1.5f * unit(rng);
            }
            const BvhBuilder::TraceHit want = BvhBuilder::trace(bvh, ray);
            const BvhBuilder::TraceHit got = BvhBuilder::trace(recordless, mesh, ray);
            // The result of the walk over the records is the reference. Every field must match
            // exactly, which also requires both walks to settle equal distances in the same way.
            ASSERT_EQ(got.hit, want.hit) << "ray " << q;
            EXPECT_EQ(got.t, want.t) << "ray " << q;
            EXPECT_EQ(got.entry, want.entry) << "ray " << q;
            EXPECT_EQ(got.barycentric, want.barycentric) << "ray " << q;
            hits += want.hit ? 1 : 0;

            const BvhBuilder::NearestHit near = BvhBuilder::nearest(bvh, point);
            const BvhBuilder::NearestHit found = BvhBuilder::nearest(recordless, mesh, point);
            ASSERT_EQ(found.found, near.found) << "point " << q;
            EXPECT_EQ(found.distanceSquared, near.distanceSquared) << "point " << q;
            EXPECT_EQ(found.entry, near.entry) << "point " << q;
            EXPECT_EQ(found.position, near.position) << "point " << q;
            // The weights are a plain array, which would compare as pointers. Copying them into
            // vectors compares the values and prints them on failure.
            EXPECT_EQ(std::vector<float>(found.weights, found.weights + 3),
                      std::vector<float>(near.weights, near.weights + 3))
                << "point " << q;
        }
        EXPECT_GT(hits, 100) << "too few rays hit for the comparison to mean much";
        // Without records the record walks find nothing, rather than reading past an empty array.
        EXPECT_FALSE(BvhBuilder::trace(recordless, Ray{{centre[0], centre[1], centre[2] + 5}, {0, 0, -1}}).hit);
        // The nodes are still there in this copy, so the walk cannot rely on an empty tree to stop
        // it; it has to notice that the records are missing.
        EXPECT_FALSE(BvhBuilder::nearest(recordless, centre).found);
    }
}

// With every optional array requested, each entry is traced back to its mesh triangle and its
// normals, curvature and group are compared with that triangle's own.
TEST(BvhBuilderTest, EveryTriangleSitsInExactlyOneSmallLeafWithItsData)
{
    // The counts surround the interesting sizes: 1, 2 and 4 fit in one leaf, 5 is the first that
    // splits, 9 and 2049 are one past a power of two, where halves come out uneven.
    for (int count : {1, 2, 4, 5, 9, 100, 2049}) {
        SCOPED_TRACE(count);
        const auto mesh = makeTriangleSoup(count, uint32_t(count));
        // Later sub-meshes override earlier ones; triangles outside every range get ordinal 0.
        mesh->subMeshes.push_back({"override", 3, uint32_t(std::min(count, 3)) * 3, 2});
        // Every vertex gets its own value, and steps of 0.25 are exact in a float, so a curvature
        // value moved to the wrong corner cannot pass by chance.
        std::vector<float> curvature(mesh->vertices.size());
        for (size_t v = 0; v < curvature.size(); ++v)
            curvature[v] = float(v) * 0.25f - 3.0f;
        const Result bvh = BvhBuilder::build(*mesh, &curvature, true, true);
        ASSERT_EQ(bvh.tris.size(), size_t(count));
        checkLeafCoverage(bvh, checkedLeaves(bvh));

        // From here e counts entries in tree order and t is the triangle of the mesh behind the
        // entry.
        const std::vector<size_t> original = entryTriangles(bvh, *mesh);
        ASSERT_EQ(original.size(), size_t(count));
        // The optional arrays run parallel to the triangle entries, so their sizes must be
        // established before they are indexed with e.
        ASSERT_EQ(bvh.triCurv.size(), size_t(count));
        ASSERT_EQ(bvh.triGroup.size(), size_t(count));
        ASSERT_EQ(bvh.triColor.size(), size_t(count));
        for (size_t e = 0; e < original.size(); ++e) {
            const size_t t = original[e];
            const BvhBuilder::Tri& tri = bvh.tris[e];
            const float* normals[3] = {tri.n0, tri.n1, tri.n2};
            for (int c = 0; c < 3; ++c) {
                // Reading corner c at 3 * t + c works without the index list because each soup
                // triangle has three vertices of its own, stored in order.
                EXPECT_EQ(bvh.triCurv[e][c], curvature[3 * t + c]);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(normals[c][k], mesh->vertices[3 * t + c].normal[k]);
            }
            EXPECT_EQ(bvh.triCurv[e][3], 0.0f);
            EXPECT_EQ(tri.pad0 + tri.pad1 + tri.pad2 + tri.pad3 + tri.pad4 + tri.pad5, 0.0f);
            // The loop does not stop at a match, so the last sub-mesh containing the triangle
            // wins. With five triangles the added range covers indices 3 to 11, which are
            // triangles 1 to 3; with one triangle it starts past the end and covers nothing.
            int ordinal = 0;
            for (size_t s = 0; s < mesh->subMeshes.size(); ++s) {
                const Mesh::SubMesh& sub = mesh->subMeshes[s];
                if (3 * t >= sub.firstIndex && 3 * t < size_t(sub.firstIndex) + sub.indexCount)
                    ordinal = int(s);
            }
            EXPECT_EQ(bvh.triGroup[e], uint32_t(ordinal)) << "triangle " << t;
        }
        // The root box must equal the bounds of the mesh exactly, without padding, in the result
        // header as well as in node 0.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bvh.rootMin[k], mesh->boundsMin[k]);
            EXPECT_EQ(bvh.rootMax[k], mesh->boundsMax[k]);
            EXPECT_EQ(bvh.nodes[0].aabbMin[k], mesh->boundsMin[k]);
        }
    }
}

// Exact node contents are pinned here, because readers of the nodes depend on this layout. The
// same mesh is then cut down to one triangle and to none by shortening its index list.
TEST(BvhBuilderTest, SmallMeshesHaveTheDocumentedLayout)
{
    const float uv[2] = {0, 0};
    Mesh five;
    // The triangles stand side by side at x = 0 to 4, each 0.5 wide, so boxes on either side of a
    // split along x cannot overlap.
    for (int i = 0; i < 5; ++i) {
        const float a[3] = {float(i), 0, 0}, b[3] = {float(i) + 0.5f, 0, 0}, c[3] = {float(i), 0.5f, 0};
        test::appendTriangle(five, a, b, c, uv, uv, uv);
    }
    test::finishMesh(five);
    const Result bvh = BvhBuilder::build(five, nullptr, false, false);
    // Five is one too many for a leaf, so the root splits once into 2 and 3, giving three nodes
    // with the children at 1 and 2.
    ASSERT_EQ(bvh.nodes.size(), 3u);
    EXPECT_EQ(bvh.nodes[0].payloadA, 1);
    EXPECT_EQ(bvh.nodes[0].payloadB, 2);
    EXPECT_EQ(bvh.nodes[1].payloadA, -1);
    EXPECT_EQ(bvh.nodes[1].payloadB, 2);  // first 0, count 2
    EXPECT_EQ(bvh.nodes[2].payloadB, 19); // first 2, count 3
    EXPECT_LE(bvh.nodes[1].aabbMax[0], bvh.nodes[2].aabbMin[0]) << "median split along x";

    // All fifteen vertices stay in the mesh and only the indices shrink. The bounds checked below
    // must therefore come from the one remaining triangle: x ends at 0.5, not at the 4.5 of the
    // last vertex.
    five.indices.resize(3); // one triangle
    const Result single = BvhBuilder::build(five, nullptr, false, false);
    ASSERT_EQ(single.nodes.size(), 1u);
    EXPECT_EQ(single.nodes[0].payloadA, -1);
    EXPECT_EQ(single.nodes[0].payloadB, 1);
    EXPECT_EQ(single.rootMin, (V3{0, 0, 0}));
    EXPECT_EQ(single.rootMax, (V3{0.5f, 0.5f, 0}));

    // Two indices make no whole triangle. Colours and groups are requested all the same, to show
    // that they stay empty, that the bounds are zero and that a trace without a root node is a
    // miss.
    five.indices.resize(2); // not a triangle
    const Result empty = BvhBuilder::build(five, nullptr, true, true);
    EXPECT_TRUE(empty.nodes.empty() && empty.tris.empty() && empty.triColor.empty() && empty.triGroup.empty());
    EXPECT_EQ(empty.rootMin, (V3{0, 0, 0}));
    EXPECT_EQ(empty.rootMax, (V3{0, 0, 0}));
    EXPECT_FALSE(BvhBuilder::trace(empty, Ray{{0, 0, 1}, {0, 0, -1}}).hit);
}

TEST(BvhBuilderTest, EqualExtentsSplitAlongTheLowerAxis)
{
    // Centres on the anti-diagonal of the XY square: x and y extents are equal. A split along x puts
    // the small-x half left; along y it would put the large-x half left.
    Mesh mesh;
    const float uv[2] = {0, 0};
    // Triangle i sits at (i, 7 - i), so both axes run over the same distance and only the tie rule
    // decides which one is split.
    for (int i = 0; i < 8; ++i) {
        const float x = float(i), y = float(7 - i);
        const float a[3] = {x - 0.1f, y - 0.1f, 0}, b[3] = {x + 0.1f, y - 0.1f, 0}, c[3] = {x - 0.1f, y + 0.1f, 0};
        test::appendTriangle(mesh, a, b, c, uv, uv, uv);
    }
    test::finishMesh(mesh);
    const Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
    ASSERT_GE(bvh.nodes.size(), 3u);
    // After a split along x the left half holds triangles 0 to 3 and ends at about 3.1, while the
    // right half starts at about 3.9. A split along y would put these the other way round.
    EXPECT_LT(bvh.nodes[1].aabbMax[0], bvh.nodes[2].aabbMin[0]);
}

// All centres coincide, so no position separates the triangles. The builder has to divide by
// count, or it would never finish or would leave one oversized leaf.
TEST(BvhBuilderTest, IdenticalTrianglesStillGiveABalancedTree)
{
    Mesh mesh;
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, uv[2] = {0, 0};
    for (int i = 0; i < 100; ++i)
        test::appendTriangle(mesh, a, b, c, uv, uv, uv);
    test::finishMesh(mesh);
    const Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
    const std::vector<Leaf> leaves = checkedLeaves(bvh);
    checkLeafCoverage(bvh, leaves);
    // Halving 100 gives 50, 25, then 12 and 13, then 6 and 7, and finally 3 and 4, where splitting
    // stops. Other leaf sizes would mean that the halves were not even.
    for (const Leaf& leaf : leaves)
        EXPECT_TRUE(leaf.count == 3 || leaf.count == 4) << leaf.count;
}

// Colour of mesh triangle `t` in a result built with colours.
std::array<float, 4> colorOf(const Result& bvh, const Mesh& mesh, size_t t)
{
    // Colours are stored in tree order, so the triangle has to be looked up through its corners
    // first. This needs a mesh in which no two triangles have the same corners.
    const std::vector<size_t> original = entryTriangles(bvh, mesh);
    for (size_t e = 0; e < original.size(); ++e)
        if (original[e] == t)
            return bvh.triColor[e];
    ADD_FAILURE() << "triangle " << t << " not found";
    return {};
}

// One triangle per entry of `triangleMaterials`, each at its own x.
Mesh meshWithMaterials(const std::vector<std::string>& names, const std::vector<uint32_t>& triangleMaterials)
{
    Mesh mesh;
    const float uv[2] = {0, 0};
    for (size_t i = 0; i < triangleMaterials.size(); ++i) {
        // The shift along x makes the corners of each triangle unique, which colorOf needs to find
        // the right one.
        const float x = float(i);
        const float a[3] = {x, 0, 0}, b[3] = {x + 1, 0, 0}, c[3] = {x, 1, 0};
        test::appendTriangle(mesh, a, b, c, uv, uv, uv);
    }
    test::finishMesh(mesh, triangleMaterials);
    // The names are set last and replace whatever is there, so an empty list really reaches the
    // builder as empty.
    mesh.materialNames = names;
    return mesh;
}

TEST(BvhBuilderTest, MaterialColoursFollowTheRankOfTheName)
{
    // Entry r is the colour expected for the name at rank r, with the first name in sorted order
    // at 0. The values are written to four decimals, hence the tolerance of 1e-4 below.
    const std::array<float, 4> rank[4] = {{0.95f, 0.6289f, 0.3325f, 1},
                                          {0.4487f, 0.3325f, 0.95f, 1},
                                          {0.3965f, 0.95f, 0.3325f, 1},
                                          {0.95f, 0.3325f, 0.5767f, 1}};
    // The expected ranks are listed by mesh triangle, not by slot, so a case can use slots in any
    // order or refer to one that does not exist.
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        std::vector<uint32_t> triangleMaterials;
        std::vector<int> expectedRank; // per triangle
    };
    // For b, a, a the sorted order is slot 1, slot 2, slot 0, so triangles using slots 0, 1 and 2
    // get ranks 2, 0 and 1. In the second case "B" comes before "a", "a" before "ab", and the byte
    // 0xC3 last; with signed bytes it would come first. Slot 7 of three becomes slot 2, the "a" at
    // rank 0.
    const Case cases[] = {
        {"equal names keep slot order", {"b", "a", "a"}, {0, 1, 2}, {2, 0, 1}},
        {"bytes compare unsigned, prefixes first", {"ab", "a", "B", "\xc3\xa9"}, {0, 1, 2, 3}, {2, 1, 0, 3}},
        {"same names in another order, same colours", {"a", "\xc3\xa9", "B", "ab"}, {0, 1, 2, 3}, {1, 3, 0, 2}},
        {"index past the slots takes the last slot", {"c", "b", "a"}, {0, 7}, {2, 0}},
        {"no names: one slot", {}, {0, 0, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mesh mesh = meshWithMaterials(c.names, c.triangleMaterials);
        const Result bvh = BvhBuilder::build(mesh, nullptr, true, false);
        ASSERT_EQ(bvh.triColor.size(), c.triangleMaterials.size());
        for (size_t t = 0; t < c.triangleMaterials.size(); ++t) {
            SCOPED_TRACE(t);
            // The builder may have moved the triangle, so its colour is fetched by mesh index and
            // not read at position t.
            const std::array<float, 4> color = colorOf(bvh, mesh, t);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(color[k], rank[c.expectedRank[t]][k], 1e-4f);
        }
    }
}

TEST(BvhBuilderTest, OptionalArraysOnlyWhenAskedAndValid)
{
    const auto mesh = test::makeTwoMaterialCube();
    // One value is missing, so the curvature does not cover all vertices. The builder must leave
    // the array empty rather than read past the end or fill it in part.
    const std::vector<float> tooShort(mesh->vertices.size() - 1, 1.0f);
    const Result plain = BvhBuilder::build(*mesh, &tooShort, false, false);
    EXPECT_EQ(plain.tris.size(), 12u);
    EXPECT_TRUE(plain.triCurv.empty());
    EXPECT_TRUE(plain.triColor.empty());
    EXPECT_TRUE(plain.triGroup.empty());
    // A null curvature must not affect the other two arrays, which are still filled with one value
    // for each of the twelve triangles.
    const Result noCurvature = BvhBuilder::build(*mesh, nullptr, true, true);
    EXPECT_TRUE(noCurvature.triCurv.empty());
    EXPECT_EQ(noCurvature.triColor.size(), 12u);
    EXPECT_EQ(noCurvature.triGroup.size(), 12u);
}

} // namespace
} // namespace tsln
