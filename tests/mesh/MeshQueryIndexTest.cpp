// The query index is an accelerator, so its oracle is the brute-force search it replaces: every
// field of every result must be identical, including which of several equally near triangles wins.
#include "mesh/MeshQueryIndex.h"

#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace tsln {
namespace {

using V3 = std::array<float, 3>;

// Fields are compared with exact equality and no tolerance, so a difference in the last bit fails.
// After a shared miss the other fields are still compared, so both searches must leave the same
// values in a record without a hit.
void expectSameRayHit(const RayHit& a, const RayHit& b, int query)
{
    // A fatal assertion returns from this helper only: a hit/miss mismatch skips the field checks,
    // and the caller goes on to its next ray.
    ASSERT_EQ(a.hit, b.hit) << "ray " << query;
    EXPECT_EQ(a.t, b.t) << "ray " << query;
    EXPECT_EQ(a.triangle, b.triangle) << "ray " << query;
    EXPECT_EQ(a.position, b.position) << "ray " << query;
    EXPECT_EQ(a.normal, b.normal) << "ray " << query;
    EXPECT_EQ(a.uv, b.uv) << "ray " << query;
    EXPECT_EQ(a.barycentric, b.barycentric) << "ray " << query;
    EXPECT_EQ(a.subMesh, b.subMesh) << "ray " << query;
}

void expectSameClosest(const ClosestHit& a, const ClosestHit& b, int query)
{
    ASSERT_EQ(a.found, b.found) << "point " << query;
    EXPECT_EQ(a.distanceSquared, b.distanceSquared) << "point " << query;
    EXPECT_EQ(a.triangle, b.triangle) << "point " << query;
    EXPECT_EQ(a.position, b.position) << "point " << query;
    EXPECT_EQ(a.normal, b.normal) << "point " << query;
    EXPECT_EQ(a.uv, b.uv) << "point " << query;
    EXPECT_EQ(a.subMesh, b.subMesh) << "point " << query;
}

// The grid cube with every triangle present twice, the copy first, so that exact duplicates tie.
std::shared_ptr<Mesh> makeDoubledCube()
{
    auto source = test::makeGridCube(3);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = source->vertices;
    const size_t triangles = source->indices.size() / 3;
    // Testing before the decrement lets an unsigned counter run down to 0 and skips the loop for
    // zero triangles. Triangle order is reversed but corner order is kept, so the winding does not
    // change. With 10 triangles, source triangle 0 lands at 9 and again at 10, and source triangle
    // 9 at 0 and 19.
    for (size_t t = triangles; t-- > 0;)
        for (int c = 0; c < 3; ++c)
            mesh->indices.push_back(source->indices[3 * t + c]);
    mesh->indices.insert(mesh->indices.end(), source->indices.begin(), source->indices.end());
    test::finishMesh(*mesh);
    return mesh;
}

struct Scene
{
    const char* what;
    std::shared_ptr<Mesh> mesh;
};

// The meshes are built anew on each call; the range-for loops below keep the returned vector alive
// while they refer into it.
std::vector<Scene> scenes()
{
    return {
        {"sphere", test::makeUvSphere(0.8f, 40, 20)},
        {"grid cube", test::makeGridCube(5)},
        {"two-material cube", test::makeTwoMaterialCube()},
        {"doubled cube", makeDoubledCube()},
        {"plane grid", test::makePlaneGrid(6)},
    };
}

TEST(MeshQueryIndexTest, RaysGiveTheBruteForceHitToTheBit)
{
    // A fixed seed repeats the same rays from run to run. The generator carries on from scene to
    // scene, so adding or reordering scenes changes the rays of those that follow.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.what);
        const Mesh& mesh = *scene.mesh;
        const MeshQueryIndex index(scene.mesh);
        int hits = 0;
        const int rays = 1200;
        for (int r = 0; r < rays; ++r) {
            Ray ray;
            for (int k = 0; k < 3; ++k)
                ray.origin[k] = 2.5f * unit(rng);
            // Of 1200 rays, 400 get a random direction and 800 aim at a vertex.
            if (r % 3 == 0) {
                for (int k = 0; k < 3; ++k)
                    ray.direction[k] = unit(rng);
            } else {
                // Aim at a vertex: the triangles around it meet the ray at the same distance.
                const size_t v = std::uniform_int_distribution<size_t>(0, mesh.vertices.size() - 1)(rng);
                // The difference is not normalised, so direction lengths vary from ray to ray.
                for (int k = 0; k < 3; ++k)
                    ray.direction[k] = mesh.vertices[v].position[k] - ray.origin[k];
            }
            const RayHit brute = Raycaster::raycast(ray, mesh);
            expectSameRayHit(index.raycast(ray), brute, r);
            // Counting the brute-force hits keeps the check below independent of the index: at
            // least 301 of 1200 rays must hit.
            hits += brute.hit ? 1 : 0;
        }
        EXPECT_GT(hits, rays / 4) << "too few hits for the comparison to mean much";
    }
}

TEST(MeshQueryIndexTest, ClosestPointsGiveTheBruteForceRecordToTheBit)
{
    std::mt19937 rng(91);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.what);
        const Mesh& mesh = *scene.mesh;
        const MeshQueryIndex index(scene.mesh);
        for (int q = 0; q < 1200; ++q) {
            V3 point;
            if (q % 2 == 0) {
                for (int k = 0; k < 3; ++k)
                    point[k] = 3.0f * unit(rng);
            } else {
                // Straight off a vertex (and on it): several triangles are exactly as near.
                const size_t v = std::uniform_int_distribution<size_t>(0, mesh.vertices.size() - 1)(rng);
                // Odd queries alternate: q = 1, 5, 9 lie exactly on the vertex, and q = 3, 7, 11
                // lie 0.3 times its normal away. That makes 600 random points and 300 of each
                // vertex kind.
                const float lift = q % 4 == 1 ? 0.0f : 0.3f;
                for (int k = 0; k < 3; ++k)
                    point[k] = mesh.vertices[v].position[k] + lift * mesh.vertices[v].normal[k];
            }
            expectSameClosest(index.closestPoint(point), Raycaster::closestPointOnMesh(point, mesh), q);
        }
    }
}

TEST(MeshQueryIndexTest, MeshesWithoutTrianglesFindNothing)
{
    auto empty = std::make_shared<Mesh>();
    auto lone = std::make_shared<Mesh>();
    lone->vertices.resize(2);
    lone->indices = {0, 1}; // a remainder of two indices is no triangle
    Ray ray;
    ray.direction = {0.0f, 0.0f, -1.0f};
    // The null pointer comes first: an index must be constructible without a mesh and still answer
    // both queries.
    for (const auto& mesh : {std::shared_ptr<Mesh>(), empty, lone}) {
        const MeshQueryIndex index(mesh);
        EXPECT_FALSE(index.raycast(ray).hit);
        const ClosestHit closest = index.closestPoint({0.0f, 0.0f, 0.0f});
        EXPECT_FALSE(closest.found);
        // With nothing found, the submesh must be -1, since 0 would be a valid index.
        EXPECT_EQ(closest.subMesh, -1);
    }
}

} // namespace
} // namespace tsln
