// Ray, closest-point and plane queries against small meshes whose answers are known by hand.
#include "mesh/Raycast.h"

#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

using V3 = std::array<float, 3>;

// N is deduced from actual alone, because a braced list such as {0, 0, 1} takes no part in
// deduction; that is what lets callers write expected values inline. The tolerance is absolute and
// applies to each component.
template <size_t N>
void expectNear(const std::array<float, N>& actual, const std::array<float, N>& expected, float tol = 1e-5f)
{
    for (size_t k = 0; k < N; ++k)
        EXPECT_NEAR(actual[k], expected[k], tol) << "component " << k;
}

// Appends one triangle with explicit per-corner normals and UVs (zero normals allowed).
void addTriangle(Mesh& mesh, const V3& a, const V3& b, const V3& c, const V3& normal = {0, 0, 1},
                 const std::array<float, 2>& uvShift = {0, 0})
{
    for (const V3& p : {a, b, c}) {
        Mesh::Vertex v;
        std::copy(p.begin(), p.end(), v.position);
        std::copy(normal.begin(), normal.end(), v.normal);
        // UV follows XY, so the expected UV can be read straight off a hit position. The shift
        // gives triangles at the same place different UVs, which shows whose corners were
        // interpolated.
        v.uv[0] = p[0] + uvShift[0];
        v.uv[1] = p[1] + uvShift[1];
        // The index has to be pushed before the vertex: size() is then the slot the vertex is
        // about to take. Corners are not shared, so in a mesh built only by this helper triangle k
        // uses vertices 3k to 3k + 2.
        mesh.indices.push_back(uint32_t(mesh.vertices.size()));
        mesh.vertices.push_back(v);
    }
}

TEST(RaycastTest, RayCasesAgainstAQuad)
{
    // Quad (0,0,0)-(1,1,0) facing +Z; UV equals XY. Triangle 0 is (0,0,0),(1,0,0),(1,1,0).
    const auto quad = test::makeQuad();
    struct Case
    {
        const char* what;
        V3 origin, direction;
        bool hit;
        // Measured in lengths of direction, not in world units. Rows that expect a miss leave it
        // at 0, and that value is not compared.
        float t;
        uint32_t triangle;
        // Weights in corner order. For triangle 0, (0.25, 0.5, 0.25) gives x = 0.5 * 1 + 0.25 * 1
        // = 0.75 and y = 0.25 * 1 = 0.25, the point where the first ray lands.
        V3 barycentric;
    };
    // The oblique ray reaches the same point as the first row: (0.5, -0.25, 1) + 1 * (0.25, 0.5,
    // -1) = (0.75, 0.25, 0). A start on the surface would be a hit at t = 0, and it must be
    // reported as a miss.
    const Case cases[] = {
        {"front face, unit direction", {0.75f, 0.25f, 1}, {0, 0, -1}, true, 1.0f, 0, {0.25f, 0.5f, 0.25f}},
        {"t counts direction lengths", {0.75f, 0.25f, 1}, {0, 0, -2}, true, 0.5f, 0, {0.25f, 0.5f, 0.25f}},
        {"second triangle", {0.25f, 0.75f, 3}, {0, 0, -1}, true, 3.0f, 1, {0.25f, 0.25f, 0.5f}},
        {"oblique", {0.5f, -0.25f, 1}, {0.25f, 0.5f, -1}, true, 1.0f, 0, {0.25f, 0.5f, 0.25f}},
        {"back face", {0.75f, 0.25f, -1}, {0, 0, 1}, false, 0, 0, {}},
        {"parallel above", {-1, 0.5f, 0.5f}, {1, 0, 0}, false, 0, 0, {}},
        {"parallel within the plane", {-1, 0.5f, 0}, {1, 0, 0}, false, 0, 0, {}},
        {"starts on the surface", {0.75f, 0.25f, 0}, {0, 0, -1}, false, 0, 0, {}},
        {"points away", {0.75f, 0.25f, 1}, {0, 0, 1}, false, 0, 0, {}},
        {"outside the quad", {1.5f, 0.5f, 1}, {0, 0, -1}, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RayHit hit = Raycaster::raycast(Ray{c.origin, c.direction}, *quad);
        ASSERT_EQ(hit.hit, c.hit);
        if (!c.hit) {
            // A miss has fixed values that callers may read without checking hit first: the
            // largest float for t, so any real hit compares nearer, a +Z normal and no submesh.
            EXPECT_EQ(hit.t, FLT_MAX);
            expectNear(hit.normal, {0, 0, 1});
            EXPECT_EQ(hit.subMesh, -1);
            continue;
        }
        EXPECT_NEAR(hit.t, c.t, 1e-6f);
        EXPECT_EQ(hit.triangle, c.triangle);
        EXPECT_EQ(hit.subMesh, 0);
        expectNear(hit.barycentric, c.barycentric);
        // The position is worked out from the ray instead of being listed in the table, so
        // position, t and direction are checked against each other. Its x and y serve as the
        // expected UV too.
        const V3 expectedPos = {c.origin[0] + c.t * c.direction[0], c.origin[1] + c.t * c.direction[1],
                                c.origin[2] + c.t * c.direction[2]};
        expectNear(hit.position, expectedPos);
        expectNear(hit.uv, {expectedPos[0], expectedPos[1]});
        expectNear(hit.normal, {0, 0, 1});
    }
}

TEST(RaycastTest, NearestHitWinsAndTiesGoToTheEarlierTriangle)
{
    Mesh mesh;
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5}); // coincident, other UVs
    addTriangle(mesh, {0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}, {0, 0, 1}, {9, 9}); // nearer, later
    test::finishMesh(mesh);

    // From z = 2 the ray meets the sheet at z = 0.5 after 1.5 and the pair at z = 0 after 2, so
    // the triangle stored last must replace the earlier hits.
    const RayHit nearest = Raycaster::raycast(Ray{{0.2f, 0.2f, 2}, {0, 0, -1}}, mesh);
    ASSERT_TRUE(nearest.hit);
    EXPECT_EQ(nearest.triangle, 2u);
    EXPECT_NEAR(nearest.t, 1.5f, 1e-6f);

    // Starting at z = 0.25 puts the nearer sheet behind the ray. Both coincident triangles are
    // then hit at t = 0.25, and the lower index must win.
    const RayHit tie = Raycaster::raycast(Ray{{0.2f, 0.2f, 0.25f}, {0, 0, -1}}, mesh);
    ASSERT_TRUE(tie.hit);
    EXPECT_EQ(tie.triangle, 0u);
    // Triangle 1 would give (5.2, 5.2) here, so this catches a result that pairs one triangle's
    // index with the other's attributes.
    expectNear(tie.uv, {0.2f, 0.2f});

    // Height 0.1 is 0.1 from the coincident pair and 0.4 from the upper sheet, so the same tie
    // rule applies. At height 0.4 the distances swap and triangle 2 wins.
    const ClosestHit closest = Raycaster::closestPointOnMesh({0.2f, 0.2f, 0.1f}, mesh);
    ASSERT_TRUE(closest.found);
    EXPECT_EQ(closest.triangle, 0u);
    expectNear(closest.uv, {0.2f, 0.2f});
    EXPECT_EQ(Raycaster::closestPointOnMesh({0.2f, 0.2f, 0.4f}, mesh).triangle, 2u);
}

TEST(RaycastTest, NormalIsNormalisedUnlessItInterpolatesToZero)
{
    Mesh mesh;
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}); // long normals
    addTriangle(mesh, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {0, 0, 0}); // zero normals
    test::finishMesh(mesh);
    expectNear(Raycaster::raycast(Ray{{0.2f, 0.2f, 1}, {0, 0, -1}}, mesh).normal, {0, 0, 1});
    expectNear(Raycaster::closestPointOnMesh({0.2f, 0.2f, 1}, mesh).normal, {0, 0, 1});
    const RayHit zero = Raycaster::raycast(Ray{{5.2f, 0.2f, 1}, {0, 0, -1}}, mesh);
    ASSERT_TRUE(zero.hit);
    // Dividing by a zero length would give NaN, which fails any EXPECT_NEAR. The zero vector also
    // differs from the +Z normal of a miss, so a hit without a usable normal can be told apart.
    expectNear(zero.normal, {0, 0, 0});
    expectNear(Raycaster::closestPointOnMesh({5.2f, 0.2f, 1}, mesh).normal, {0, 0, 0});
}

TEST(RaycastTest, SubMeshIsTheFirstRangeHoldingTheTriangle)
{
    Mesh mesh;
    for (float x : {0.0f, 2.0f, 4.0f})
        addTriangle(mesh, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0});
    // Ranges count indices, not triangles: "a" holds indices 0 to 2, which is triangle 0, and "b"
    // holds 0 to 5, triangles 0 and 1. Triangle 0 is in both and must report the first; triangle 2
    // starts at index 6, past both.
    mesh.subMeshes = {{"a", 0, 3, 0}, {"b", 0, 6, 0}}; // overlapping; triangle 2 in none
    mesh.materialNames = {"m"};
    const int32_t expected[3] = {0, 1, -1};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        // The triangles start two units apart and are one unit wide, so x = 0.2, 2.2 and 4.2 each
        // fall inside a single one. The closest-point query half a unit up is more than one unit
        // from any neighbour.
        const float x = 2.0f * float(t) + 0.2f;
        const RayHit hit = Raycaster::raycast(Ray{{x, 0.2f, 1}, {0, 0, -1}}, mesh);
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.triangle, uint32_t(t));
        EXPECT_EQ(hit.subMesh, expected[t]);
        EXPECT_EQ(Raycaster::closestPointOnMesh({x, 0.2f, 0.5f}, mesh).subMesh, expected[t]);
    }
}

TEST(RaycastTest, MeshWithoutTrianglesAnswersNothing)
{
    Mesh mesh;
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // Two indices do not make a triangle, though all three vertices remain. The ray, the point and
    // the plane below would each find something on the whole triangle, so an empty answer must
    // come from the index count.
    mesh.indices.resize(2);
    const RayHit hit = Raycaster::raycast(Ray{{0.2f, 0.2f, 1}, {0, 0, -1}}, mesh);
    EXPECT_FALSE(hit.hit);
    EXPECT_EQ(hit.t, FLT_MAX);
    expectNear(hit.normal, {0, 0, 1});
    EXPECT_EQ(hit.subMesh, -1);
    const ClosestHit closest = Raycaster::closestPointOnMesh({0, 0, 0}, mesh);
    EXPECT_FALSE(closest.found);
    EXPECT_EQ(closest.distanceSquared, FLT_MAX);
    expectNear(closest.normal, {0, 0, 1});
    EXPECT_TRUE(Raycaster::planeMeshIntersection({0, 0, 0}, {1, 0, 0}, mesh).empty());
}

TEST(RaycastTest, ClosestPointInEveryRegionOfATriangle)
{
    Mesh mesh;
    addTriangle(mesh, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    test::finishMesh(mesh);
    struct Case
    {
        const char* region;
        V3 query, closest;
        float distanceSquared;
    };
    // Squared distances follow from the offsets: corner b is (1, -0.5) away, 1 + 0.25 = 1.25, and
    // edge bc is (0.5, 0.5) away, 0.5. The row below the face expects a result too, so facing
    // plays no part here, unlike in raycast.
    const Case cases[] = {
        {"corner a", {-1, -1, 0}, {0, 0, 0}, 2.0f},
        {"corner b", {2, -0.5f, 0}, {1, 0, 0}, 1.25f},
        {"corner c", {-0.5f, 2, 0}, {0, 1, 0}, 1.25f},
        {"edge ab", {0.5f, -1, 0}, {0.5f, 0, 0}, 1.0f},
        {"edge ac", {-1, 0.5f, 0}, {0, 0.5f, 0}, 1.0f},
        {"edge bc", {1, 1, 0}, {0.5f, 0.5f, 0}, 0.5f},
        {"face, above", {0.25f, 0.25f, 2}, {0.25f, 0.25f, 0}, 4.0f},
        {"face, below", {0.25f, 0.5f, -1}, {0.25f, 0.5f, 0}, 1.0f},
        {"on the surface", {0.2f, 0.3f, 0}, {0.2f, 0.3f, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        const ClosestHit hit = Raycaster::closestPointOnMesh(c.query, mesh);
        ASSERT_TRUE(hit.found);
        EXPECT_NEAR(hit.distanceSquared, c.distanceSquared, 1e-6f);
        expectNear(hit.position, c.closest);
        expectNear(hit.uv, {c.closest[0], c.closest[1]});
        EXPECT_EQ(hit.triangle, 0u);
        EXPECT_EQ(hit.subMesh, 0);
    }
}

TEST(RaycastTest, ClosestPointOnASphereLiesOnTheRadiusTowardsTheQuery)
{
    const auto sphere = test::makeUvSphere(2.0f, 64, 32);
    // The last query lies inside the sphere, about 1.37 from the centre. The expected normal still
    // points outwards along the radius, and fabs keeps the expected distance positive.
    for (const V3& q : {V3{2.5f, 0.3f, 0.1f}, V3{-0.1f, -2.4f, 0.7f}, V3{1.2f, 0.3f, -0.6f}}) {
        const ClosestHit hit = Raycaster::closestPointOnMesh(q, *sphere);
        ASSERT_TRUE(hit.found);
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        const float expectedDist = std::fabs(len - 2.0f);
        // Flat facets dip slightly inside the true sphere, hence the loose tolerances here and on
        // the normal. The check of position against distanceSquared does not depend on the facets
        // and can be tighter.
        EXPECT_NEAR(std::sqrt(hit.distanceSquared), expectedDist, 0.01f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(hit.normal[k], q[k] / len, 0.05f);
        const V3 d = {hit.position[0] - q[0], hit.position[1] - q[1], hit.position[2] - q[2]};
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], hit.distanceSquared, 1e-4f);
    }
}

// Sums the segment lengths and checks every point lies in the plane y = 0.5.
float cutLength(const std::vector<V3>& points)
{
    float length = 0.0f;
    // Points come in pairs, one pair per segment. Writing i + 1 < size() also copes with an empty
    // list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        const V3 &p = points[i], &q = points[i + 1];
        EXPECT_NEAR(p[1], 0.5f, 1e-6f);
        EXPECT_NEAR(q[1], 0.5f, 1e-6f);
        length += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                            (p[2] - q[2]) * (p[2] - q[2]));
    }
    return length;
}

TEST(RaycastTest, PlaneCutsACubeAlongItsPerimeter)
{
    for (int cells : {1, 3}) {
        SCOPED_TRACE(cells);
        const auto cube = test::makeGridCube(cells);
        // Flipping or scaling the normal describes the same plane, so both must give the same
        // count and length. The plane point lies well outside the cube, since any point on the
        // plane will do.
        for (const V3& normal : {V3{0, 1, 0}, V3{0, -3, 0}}) {
            const auto points = Raycaster::planeMeshIntersection({7, 0.5f, -2}, normal, *cube);
            ASSERT_EQ(points.size() % 2, 0u);
            // Four side faces, each crossed by cells rows of two triangles.
            EXPECT_EQ(points.size(), size_t(4 * cells * 2 * 2));
            EXPECT_NEAR(cutLength(points), 8.0f, 1e-4f);
        }
    }
    EXPECT_TRUE(Raycaster::planeMeshIntersection({0, 5, 0}, {0, 1, 0}, *test::makeGridCube(2)).empty());
}

TEST(RaycastTest, PlaneSegmentRunsFromEdgeToEdgeInCornerOrder)
{
    // The plane z = 0; which two edges cross it decides the segment and the order of its ends.
    struct Case
    {
        const char* what;
        // Ends are expected in the order the edges are walked: ab, bc, ca.
        V3 a, b, c, from, to;
    };
    // Each end is interpolated by height. In the last row c is at -3 and a at 1, so edge ca
    // crosses a quarter of the way from a to c, at y = 0.25.
    const Case cases[] = {
        {"ab then bc", {0, 0, -1}, {1, 0, 1}, {2, 0, -1}, {0.5f, 0, 0}, {1.5f, 0, 0}},
        {"ab then ca", {0, 0, -1}, {1, 0, 1}, {0, 1, 1}, {0.5f, 0, 0}, {0, 0.5f, 0}},
        {"bc then ca", {0, 0, -1}, {1, 0, -1}, {0, 1, 1}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}},
        {"a above, b and c below", {0, 0, 1}, {1, 0, -1}, {0, 1, -3}, {0.5f, 0, 0.0f}, {0, 0.25f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh mesh;
        addTriangle(mesh, c.a, c.b, c.c);
        test::finishMesh(mesh);
        const auto points = Raycaster::planeMeshIntersection({3, -2, 0}, {0, 0, 2}, mesh);
        ASSERT_EQ(points.size(), 2u);
        expectNear(points[0], c.from);
        expectNear(points[1], c.to);
    }
}

TEST(RaycastTest, PlaneThroughCornersAndEdges)
{
    // Corners on the plane count as below it.
    Mesh touch;
    addTriangle(touch, {0, 0, 0}, {1, 0, 1}, {0, 1, 1});
    test::finishMesh(touch);
    const auto corner = Raycaster::planeMeshIntersection({0, 0, 0}, {0, 0, 1}, touch);
    // With a counted as below, edges ab and ca both cross, and both crossings fall on a. The
    // result is a segment of zero length, not an empty list, so callers must accept equal ends.
    ASSERT_EQ(corner.size(), 2u);
    expectNear(corner[0], {0, 0, 0});
    expectNear(corner[1], {0, 0, 0});

    Mesh edge;
    addTriangle(edge, {0, 0, 0}, {1, 0, 0}, {0, 1, 1});  // edge ab in the plane, c above
    addTriangle(edge, {1, 0, 0}, {0, 0, 0}, {0, -1, -1}); // the neighbour below
    test::finishMesh(edge);
    const auto cut = Raycaster::planeMeshIntersection({0, 0, 0}, {0, 0, 1}, edge);
    // In the first triangle a and b count as below and c is above, so bc crosses at b and ca at a,
    // giving the shared edge from b to a. The neighbour has no corner above the plane and adds
    // nothing, so the edge appears once instead of twice.
    ASSERT_EQ(cut.size(), 2u);
    expectNear(cut[0], {1, 0, 0});
    expectNear(cut[1], {0, 0, 0});
}

} // namespace
} // namespace tsln
