// The tangent generator is checked against what a tangent frame must be (dP/du projected on the
// normal, handedness from the UV winding) and, on a curved mesh with uneven UVs, against a slow
// obvious oracle that averages every matching corner.
#include "mesh/MikkTSpace.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

using tsln::Mesh;
namespace Mikk = tsln::MikkTSpace;

struct Vec3
{
    double x = 0, y = 0, z = 0;
};
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 unit(Vec3 a)
{
    const double len = std::sqrt(dot(a, a));
    return len > 0 ? scale(1.0 / len, a) : a;
}
Vec3 v3(const float* f) { return {f[0], f[1], f[2]}; }

// Faces of any corner count over a flat list of corners; the generator's output lands in `tangents`.
struct FaceMesh
{
    std::vector<Mesh::Vertex> corners;
    std::vector<int> faceStart; // first corner of each face, plus the end
    std::vector<std::array<float, 4>> tangents;
    std::vector<int> writes;
};

FaceMesh& faceMeshOf(const Mikk::Context* c) { return *static_cast<FaceMesh*>(c->userData); }
const Mesh::Vertex& cornerOf(const Mikk::Context* c, int f, int v)
{
    return faceMeshOf(c).corners[size_t(faceMeshOf(c).faceStart[f] + v)];
}

const Mikk::Interface kFaceInterface = {
    [](const Mikk::Context* c) { return int(faceMeshOf(c).faceStart.size()) - 1; },
    [](const Mikk::Context* c, int f) { return faceMeshOf(c).faceStart[f + 1] - faceMeshOf(c).faceStart[f]; },
    [](const Mikk::Context* c, float out[3], int f, int v) { std::memcpy(out, cornerOf(c, f, v).position, 12); },
    [](const Mikk::Context* c, float out[3], int f, int v) { std::memcpy(out, cornerOf(c, f, v).normal, 12); },
    [](const Mikk::Context* c, float out[2], int f, int v) { std::memcpy(out, cornerOf(c, f, v).uv, 8); },
    [](const Mikk::Context* c, const float t[3], float sign, int f, int v) {
        FaceMesh& m = faceMeshOf(c);
        const size_t k = size_t(m.faceStart[f] + v);
        m.tangents[k] = {t[0], t[1], t[2], sign};
        ++m.writes[k];
    },
};

bool run(FaceMesh& m, int threads = 1)
{
    m.tangents.assign(m.corners.size(), {0, 0, 0, 0});
    m.writes.assign(m.corners.size(), 0);
    Mikk::Context context{&kFaceInterface, &m};
    context.threads = threads;
    return Mikk::genTangSpaceDefault(&context);
}

// A triangle mesh in the loader's form (one vertex per corner) as faces of three.
FaceMesh fromTriangles(const Mesh& mesh)
{
    FaceMesh m;
    for (uint32_t i : mesh.indices)
        m.corners.push_back(mesh.vertices[i]);
    for (size_t f = 0; f <= m.corners.size() / 3; ++f)
        m.faceStart.push_back(int(f * 3));
    return m;
}

Vec3 tangentOf(const FaceMesh& m, size_t k) { return {m.tangents[k][0], m.tangents[k][1], m.tangents[k][2]}; }

void expectNear(Vec3 actual, Vec3 expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Every output is a unit vector perpendicular to its corner's normal with a sign of +1 or -1.
void expectValidFrames(const FaceMesh& m)
{
    for (size_t k = 0; k < m.corners.size(); ++k) {
        const Vec3 t = tangentOf(m, k);
        ASSERT_EQ(m.writes[k], 1) << "corner " << k;
        EXPECT_NEAR(dot(t, t), 1.0, 1e-4) << "corner " << k;
        EXPECT_NEAR(dot(t, unit(v3(m.corners[k].normal))), 0.0, 1e-4) << "corner " << k;
        EXPECT_TRUE(m.tangents[k][3] == 1.0f || m.tangents[k][3] == -1.0f) << "corner " << k;
    }
}

TEST(MikkTSpaceTest, PlanarQuadFollowsTheUDirectionAndUvWinding)
{
    // The quad lies in the XY plane with normal +Z; u runs along x and v along y unless mirrored.
    struct Case
    {
        const char* name;
        float u0, v0, u1, v1;
        Vec3 tangent;
        float sign;
    };
    const Case cases[] = {
        {"plain", 0, 0, 1, 1, {1, 0, 0}, 1.0f},
        {"u mirrored", 1, 0, 0, 1, {-1, 0, 0}, -1.0f},
        {"v mirrored", 0, 1, 1, 0, {1, 0, 0}, -1.0f},
        {"both mirrored (a half turn)", 1, 1, 0, 0, {-1, 0, 0}, 1.0f},
        {"stretched u", 0, 0, 7, 0.25f, {1, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        FaceMesh m = fromTriangles(*tsln::test::makeQuad(c.u0, c.v0, c.u1, c.v1));
        ASSERT_TRUE(run(m));
        expectValidFrames(m);
        for (size_t k = 0; k < m.corners.size(); ++k) {
            expectNear(tangentOf(m, k), c.tangent, 1e-5, c.name);
            EXPECT_EQ(m.tangents[k][3], c.sign) << c.name;
            // The frame's bitangent follows increasing v.
            const Vec3 b = scale(m.tangents[k][3], cross(v3(m.corners[k].normal), tangentOf(m, k)));
            EXPECT_GT(b.y * (c.v1 - c.v0), 0.0) << c.name;
        }
    }
}

TEST(MikkTSpaceTest, QuadFaceMatchesItsTwoTriangles)
{
    const auto quad = tsln::test::makeQuad(0.1f, 0.2f, 0.7f, 0.9f);
    FaceMesh m;
    // Corners 0, 1, 2, 3 of the quad: the first triangle holds 0, 1, 2 and the second 0, 2, 3.
    for (uint32_t i : {0u, 1u, 2u, 5u})
        m.corners.push_back(quad->vertices[i]);
    m.faceStart = {0, 4};
    ASSERT_TRUE(run(m));
    expectValidFrames(m);
    for (size_t k = 0; k < 4; ++k)
        expectNear(tangentOf(m, k), {1, 0, 0}, 1e-5, "quad corner");
}

TEST(MikkTSpaceTest, BentQuadSplitsAlongItsShorterUvDiagonal)
{
    // Corner 2 is lifted out of the plane, so the two ways of splitting the quad give different
    // tangents. The diagonal 0-2 is the shorter one in UV, 1-3 the shorter one in space.
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1.2f, 1.2f, 0.5f}, {0, 1, 0}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {0.8f, 0.8f}, {0, 1}};
    auto corner = [&](int k) {
        Mesh::Vertex v;
        std::copy_n(p[k], 3, v.position);
        std::copy_n(uv[k], 2, v.uv);
        v.normal[2] = 1.0f;
        return v;
    };
    FaceMesh quad;
    for (int k = 0; k < 4; ++k)
        quad.corners.push_back(corner(k));
    quad.faceStart = {0, 4};
    ASSERT_TRUE(run(quad));
    expectValidFrames(quad);

    // The same corners as two triangle faces, split either way.
    auto splitAlong = [&](const int (&tris)[2][3]) {
        FaceMesh m;
        for (const auto& tri : tris)
            for (int k : tri)
                m.corners.push_back(corner(k));
        m.faceStart = {0, 3, 6};
        EXPECT_TRUE(run(m));
        std::array<Vec3, 4> byCorner;
        for (int t = 0; t < 2; ++t)
            for (int c = 0; c < 3; ++c)
                byCorner[size_t(tris[t][c])] = tangentOf(m, size_t(t * 3 + c));
        return byCorner;
    };
    const int along02[2][3] = {{0, 1, 2}, {0, 2, 3}}, along13[2][3] = {{0, 1, 3}, {1, 2, 3}};
    const std::array<Vec3, 4> expected = splitAlong(along02), other = splitAlong(along13);
    double difference = 0.0;
    for (size_t k = 0; k < 4; ++k) {
        expectNear(tangentOf(quad, k), expected[k], 1e-6, "corner " + std::to_string(k));
        difference = std::max(difference, 1.0 - dot(expected[k], other[k]));
    }
    EXPECT_GT(difference, 1e-3) << "the fixture must tell the two splits apart";
}

// A sphere whose UVs are bent by a smooth function of the vertex, so that neighbouring faces give
// clearly different tangents that only the per-vertex average reconciles.
std::shared_ptr<Mesh> makeWarpedSphere()
{
    auto sphere = tsln::test::makeUvSphere(1.5f, 16, 9);
    for (Mesh::Vertex& v : sphere->vertices) {
        const float u = v.uv[0], w = v.uv[1];
        v.uv[0] = u + 0.04f * std::sin(6.0f * w) + 0.1f * w * w;
        v.uv[1] = w + 0.03f * std::cos(5.0f * u);
    }
    return sphere;
}

// Oracle: for every corner, the angle-weighted sum over all corners with the same position, normal,
// UV and handedness of the triangle's dP/du projected on the normal.
std::vector<Vec3> oracleTangents(const FaceMesh& m, std::vector<float>& signs)
{
    const size_t n = m.corners.size();
    std::vector<Vec3> faceTangent(n);
    signs.assign(n, 1.0f);
    for (size_t t = 0; t < n / 3; ++t) {
        const Mesh::Vertex* c = &m.corners[t * 3];
        const Vec3 d1 = sub(v3(c[1].position), v3(c[0].position)), d2 = sub(v3(c[2].position), v3(c[0].position));
        const double s1 = c[1].uv[0] - c[0].uv[0], t1 = c[1].uv[1] - c[0].uv[1];
        const double s2 = c[2].uv[0] - c[0].uv[0], t2 = c[2].uv[1] - c[0].uv[1];
        const double area = s1 * t2 - t1 * s2;
        const Vec3 dPdu = scale(1.0 / area, sub(scale(t2, d1), scale(t1, d2)));
        for (int k = 0; k < 3; ++k) {
            faceTangent[t * 3 + k] = dPdu;
            signs[t * 3 + k] = area > 0 ? 1.0f : -1.0f;
        }
    }
    using Key = std::array<float, 9>;
    auto keyOf = [&](size_t k) {
        const Mesh::Vertex& v = m.corners[k];
        return Key{v.position[0], v.position[1], v.position[2], v.normal[0], v.normal[1], v.normal[2],
                   v.uv[0],       v.uv[1],       signs[k]};
    };
    std::map<Key, Vec3> sums;
    for (size_t k = 0; k < n; ++k) {
        const size_t base = k - k % 3;
        const Vec3 nrm = unit(v3(m.corners[k].normal));
        auto inPlane = [&](Vec3 v) { return sub(v, scale(dot(nrm, v), nrm)); };
        const Vec3 p = v3(m.corners[k].position);
        const Vec3 e1 = unit(inPlane(sub(v3(m.corners[base + (k + 2) % 3].position), p)));
        const Vec3 e2 = unit(inPlane(sub(v3(m.corners[base + (k + 1) % 3].position), p)));
        const double angle = std::acos(std::max(-1.0, std::min(1.0, dot(e1, e2))));
        sums[keyOf(k)] = add(sums[keyOf(k)], scale(angle, unit(inPlane(faceTangent[k]))));
    }
    std::vector<Vec3> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = unit(sums[keyOf(k)]);
    return out;
}

TEST(MikkTSpaceTest, SmoothSurfaceAveragesMatchingCornersByAngle)
{
    FaceMesh m = fromTriangles(*makeWarpedSphere());
    ASSERT_TRUE(run(m));
    expectValidFrames(m);
    std::vector<float> signs;
    const std::vector<Vec3> expected = oracleTangents(m, signs);
    double largestFacetSpread = 0.0;
    for (size_t k = 0; k < m.corners.size(); ++k) {
        expectNear(tangentOf(m, k), expected[k], 2e-4, "corner " + std::to_string(k));
        EXPECT_EQ(m.tangents[k][3], signs[k]) << "corner " << k;
    }
    // No facet seams: corners of one vertex carry exactly one tangent, even where their faces disagree.
    std::map<std::array<float, 8>, size_t> firstCorner;
    for (size_t k = 0; k < m.corners.size(); ++k) {
        const Mesh::Vertex& v = m.corners[k];
        const std::array<float, 8> key{v.position[0], v.position[1], v.position[2], v.normal[0],
                                       v.normal[1],   v.normal[2],   v.uv[0],       v.uv[1]};
        auto [it, inserted] = firstCorner.emplace(key, k);
        if (inserted)
            continue;
        EXPECT_EQ(m.tangents[k], m.tangents[it->second]) << "corners " << it->second << " and " << k;
        const size_t a = k - k % 3, b = it->second - it->second % 3;
        const Vec3 ta = unit(sub(v3(m.corners[a + 1].position), v3(m.corners[a].position)));
        const Vec3 tb = unit(sub(v3(m.corners[b + 1].position), v3(m.corners[b].position)));
        largestFacetSpread = std::max(largestFacetSpread, 1.0 - std::fabs(dot(ta, tb)));
    }
    EXPECT_GT(largestFacetSpread, 0.01) << "the fixture must have faces that disagree";
}

TEST(MikkTSpaceTest, SeamsKeepEachSideApart)
{
    // Two unit quads side by side in the XY plane sharing the edge x = 1; normals +Z everywhere. The
    // right quad's UVs decide what kind of seam the shared edge is.
    struct Case
    {
        const char* name;
        float rightUv[4][2]; // corners (1,0), (2,0), (2,1), (1,1)
        Vec3 leftTangent, rightTangent;
        float rightSign;
    };
    const Case cases[] = {
        // Continuous UVs: no seam, one frame everywhere.
        {"continuous", {{1, 0}, {2, 0}, {2, 1}, {1, 1}}, {1, 0, 0}, {1, 0, 0}, 1.0f},
        // An island turned a quarter: the shared edge has other UVs on the right.
        {"uv seam", {{5, 0}, {5, 1}, {4, 1}, {4, 0}}, {1, 0, 0}, {0, -1, 0}, 1.0f},
        // A mirror seam: the same UVs on the shared edge, opposite handedness on the right.
        {"mirror seam", {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {1, 0, 0}, {-1, 0, 0}, -1.0f},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        const float left[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        const float right[4][3] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
        const float leftUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        tsln::test::appendTriangle(mesh, left[0], left[1], left[2], leftUv[0], leftUv[1], leftUv[2]);
        tsln::test::appendTriangle(mesh, left[0], left[2], left[3], leftUv[0], leftUv[2], leftUv[3]);
        tsln::test::appendTriangle(mesh, right[0], right[1], right[2], c.rightUv[0], c.rightUv[1], c.rightUv[2]);
        tsln::test::appendTriangle(mesh, right[0], right[2], right[3], c.rightUv[0], c.rightUv[2], c.rightUv[3]);
        FaceMesh m = fromTriangles(mesh);
        ASSERT_TRUE(run(m));
        expectValidFrames(m);
        for (size_t k = 0; k < m.corners.size(); ++k) {
            const bool isLeft = k < 6;
            expectNear(tangentOf(m, k), isLeft ? c.leftTangent : c.rightTangent, 1e-5, c.name);
            EXPECT_EQ(m.tangents[k][3], isLeft ? 1.0f : c.rightSign) << c.name << " corner " << k;
        }
    }
}

TEST(MikkTSpaceTest, DegenerateUvsGetADeterministicFrame)
{
    // No UVs at all (every corner at (0, 0)) and a triangle whose corners collapse.
    auto sphere = tsln::test::makeUvSphere(1.0f, 12, 6);
    for (Mesh::Vertex& v : sphere->vertices)
        v.uv[0] = v.uv[1] = 0.0f;
    const float p[3] = {0.25f, 0.5f, 2.0f}, q[3] = {1.0f, 0.5f, 2.0f};
    const float uv[2] = {0.5f, 0.5f};
    tsln::test::appendTriangle(*sphere, p, p, q, uv, uv, uv);
    sphere->vertices.back().normal[2] = 1.0f; // collapsed triangle: give its corners a usable normal
    sphere->vertices[sphere->vertices.size() - 2].normal[2] = 1.0f;
    sphere->vertices[sphere->vertices.size() - 3].normal[2] = 1.0f;
    FaceMesh a = fromTriangles(*sphere);
    FaceMesh b = fromTriangles(*sphere);
    ASSERT_TRUE(run(a));
    ASSERT_TRUE(run(b));
    expectValidFrames(a);
    for (size_t k = 0; k < a.corners.size(); ++k) {
        EXPECT_EQ(a.tangents[k], b.tangents[k]) << "corner " << k;
        EXPECT_EQ(a.tangents[k][3], 1.0f) << "corner " << k;
        for (float f : a.tangents[k])
            EXPECT_TRUE(std::isfinite(f));
    }
}

TEST(MikkTSpaceTest, TriangleWithoutUvAreaTakesItsNeighboursFrame)
{
    // A plain unit quad and, across its edge x = 1, a triangle whose UVs lie on one line: it has no
    // direction of its own, so it takes the quad's handedness and shares its corners' frames.
    Mesh mesh;
    const float q[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float quv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    tsln::test::appendTriangle(mesh, q[0], q[1], q[2], quv[0], quv[1], quv[2]);
    tsln::test::appendTriangle(mesh, q[0], q[2], q[3], quv[0], quv[2], quv[3]);
    const float tip[3] = {2, 0.5f, 0};
    const float tipUv[2] = {1, 0.5f};
    tsln::test::appendTriangle(mesh, q[1], tip, q[2], quv[1], tipUv, quv[2]);
    FaceMesh m = fromTriangles(mesh);
    ASSERT_TRUE(run(m));
    expectValidFrames(m);
    for (size_t k = 6; k < 9; ++k)
        EXPECT_EQ(m.tangents[k][3], 1.0f) << "corner " << k;
    EXPECT_EQ(m.tangents[6], m.tangents[1]) << "corner at (1, 0)";
    EXPECT_EQ(m.tangents[8], m.tangents[2]) << "corner at (1, 1)";
    expectNear(tangentOf(m, 6), {1, 0, 0}, 1e-5, "shared corner");
}

TEST(MikkTSpaceTest, ThreadsGiveTheSerialResultToTheBit)
{
    // Large enough for every stage to split: a fine sphere whose western half has mirrored UVs and
    // whose northern cap has none, then quads (one of them a bent pentagon, skipped), collapsed
    // triangles and triangles without UV area.
    auto sphere = tsln::test::makeUvSphere(1.0f, 240, 120);
    for (Mesh::Vertex& v : sphere->vertices) {
        if (v.position[0] < 0.0f)
            v.uv[0] = -v.uv[0];
        if (v.position[1] > 0.8f)
            v.uv[0] = v.uv[1] = 0.0f;
    }
    for (size_t k = 0; k + 2 < sphere->vertices.size(); k += 997) {
        sphere->vertices[k + 1] = sphere->vertices[k]; // collapses the triangle of corner k, or its neighbour
        sphere->vertices[k + 2].uv[0] = sphere->vertices[k].uv[0];
    }
    FaceMesh m = fromTriangles(*sphere);
    m.faceStart.pop_back();
    for (int row = 0; row < 60; ++row) {
        for (int col = 0; col < 200; ++col) {
            const int corners = row == 7 && col == 9 ? 5 : 4;
            m.faceStart.push_back(int(m.corners.size()));
            for (int c = 0; c < corners; ++c) {
                const int dx = c == 1 || c == 2 ? 1 : 0, dy = c >= 2 ? 1 : 0;
                Mesh::Vertex v;
                v.position[0] = float(col + dx) * 0.01f;
                v.position[1] = float(row + dy) * 0.01f;
                v.position[2] = 2.0f + 0.1f * std::sin(float(col + dx + row + dy));
                v.normal[2] = 1.0f;
                v.uv[0] = col < 100 ? v.position[0] : -v.position[0];
                v.uv[1] = v.position[1];
                m.corners.push_back(v);
            }
        }
    }
    m.faceStart.push_back(int(m.corners.size()));

    FaceMesh serial = m;
    ASSERT_TRUE(run(serial, 1));
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        FaceMesh parallel = m;
        ASSERT_TRUE(run(parallel, threads));
        ASSERT_EQ(parallel.writes, serial.writes);
        ASSERT_EQ(std::memcmp(parallel.tangents.data(), serial.tangents.data(), serial.tangents.size() * 16), 0);
    }
    int flipped = 0;
    for (const auto& t : serial.tangents)
        flipped += t[3] < 0.0f;
    EXPECT_GT(flipped, 1000) << "mirrored UVs take part";
}

TEST(MikkTSpaceTest, RefusesAnIncompleteInterface)
{
    FaceMesh m = fromTriangles(*tsln::test::makeQuad());
    Mikk::Interface partial = kFaceInterface;
    partial.getTexCoord = nullptr;
    m.tangents.assign(m.corners.size(), {0, 0, 0, 0});
    m.writes.assign(m.corners.size(), 0);
    const Mikk::Context context{&partial, &m};
    EXPECT_FALSE(Mikk::genTangSpaceDefault(&context));
    EXPECT_FALSE(Mikk::genTangSpaceDefault(nullptr));
    for (int w : m.writes)
        EXPECT_EQ(w, 0);
}

} // namespace
