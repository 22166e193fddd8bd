// Curvature signs and magnitudes on shapes whose answer is known: flat, convex, concave, and values
// worked out by hand for a tetrahedron and a pyramid.
#include "mesh/CurvatureBuilder.h"

#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tsln {
namespace {

using V3 = std::array<float, 3>;

// Appends a triangle whose corners all carry `normal` (per-corner vertices, as a paint mesh).
void addTriangleWithNormal(Mesh& mesh, const V3& a, const V3& b, const V3& c, const V3& normal)
{
    for (const V3& p : {a, b, c}) {
        Mesh::Vertex v;
        std::copy(p.begin(), p.end(), v.position);
        std::copy(normal.begin(), normal.end(), v.normal);
        mesh.indices.push_back(uint32_t(mesh.vertices.size()));
        mesh.vertices.push_back(v);
    }
}

void translate(Mesh& mesh, const V3& offset)
{
    for (Mesh::Vertex& v : mesh.vertices)
        for (int k = 0; k < 3; ++k)
            v.position[k] += offset[k];
    test::finishMesh(mesh);
}

// Vertices that share a position must share a value (the weld makes seams invisible).
void expectEqualAtSharedPositions(const Mesh& mesh, const std::vector<float>& values)
{
    std::map<V3, float> seen;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const V3 p = {mesh.vertices[v].position[0], mesh.vertices[v].position[1], mesh.vertices[v].position[2]};
        const auto [it, inserted] = seen.emplace(p, values[v]);
        if (!inserted) {
            ASSERT_EQ(it->second, values[v]) << "vertex " << v;
        }
    }
}

TEST(CurvatureBuilderTest, SphereIsUniformlyConvexAndInsideOutUniformlyConcave)
{
    for (int passes : {0, 2}) {
        SCOPED_TRACE(passes);
        const auto sphere = test::makeUvSphere(3.0f, 24, 12);
        const std::vector<float> outward = CurvatureBuilder::computePerVertex(*sphere, passes);
        ASSERT_EQ(outward.size(), sphere->vertices.size());
        expectEqualAtSharedPositions(*sphere, outward);
        const auto [lo, hi] = std::minmax_element(outward.begin(), outward.end());
        EXPECT_GT(*lo, 0.03f);
        EXPECT_LT(*hi, 0.25f);
        EXPECT_LT(*hi / *lo, passes == 0 ? 3.0f : 2.0f) << "near-constant over the sphere";

        Mesh inverted = *sphere;
        for (Mesh::Vertex& v : inverted.vertices)
            for (float& n : v.normal)
                n = -n;
        const std::vector<float> inward = CurvatureBuilder::computePerVertex(inverted, passes);
        ASSERT_EQ(inward.size(), outward.size());
        for (size_t v = 0; v < inward.size(); ++v)
            ASSERT_FLOAT_EQ(inward[v], -outward[v]);
    }
}

TEST(CurvatureBuilderTest, FlatGridIsZeroEverywhere)
{
    for (int passes : {0, 3}) {
        const auto plane = test::makePlaneGrid(6);
        const std::vector<float> values = CurvatureBuilder::computePerVertex(*plane, passes);
        ASSERT_EQ(values.size(), plane->vertices.size());
        for (float value : values)
            ASSERT_NEAR(value, 0.0f, 1e-6f);
    }
}

TEST(CurvatureBuilderTest, CubeEdgesAreConvexAndFacesFlat)
{
    const auto cube = test::makeGridCube(4);
    const std::vector<float> values = CurvatureBuilder::computePerVertex(*cube, 0);
    ASSERT_EQ(values.size(), cube->vertices.size());
    expectEqualAtSharedPositions(*cube, values);
    for (size_t v = 0; v < values.size(); ++v) {
        const float* p = cube->vertices[v].position;
        int onBoundary = 0; // how many coordinates sit at +-1: 1 face, 2 edge, 3 corner
        for (int k = 0; k < 3; ++k)
            onBoundary += std::fabs(std::fabs(p[k]) - 1.0f) < 1e-6f ? 1 : 0;
        SCOPED_TRACE(testing::Message() << "vertex at " << p[0] << ", " << p[1] << ", " << p[2]);
        if (onBoundary == 1)
            ASSERT_NEAR(values[v], 0.0f, 1e-6f);
        else
            ASSERT_GT(values[v], 0.2f);
    }
}

TEST(CurvatureBuilderTest, FoldedSheetIsConcaveOrConvexAlongTheFold)
{
    // A floor (z = 0, normal +Z) meeting a wall along the line x = 0, z = 0. A wall rising above the
    // floor with its face towards it makes a concave fold (a room's corner); a wall dropping below
    // it with its face away makes a convex one (a step's edge).
    struct Case
    {
        const char* what;
        V3 wallOrigin, wallU, wallV;
        bool concave;
    };
    const Case cases[] = {
        {"room corner", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
        {"step edge", {0, 0, 0}, {0, 1, 0}, {0, 0, -1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh mesh;
        const float floorOrigin[3] = {0, 0, 0}, floorU[3] = {1, 0, 0}, floorV[3] = {0, 1, 0};
        test::appendGrid(mesh, floorOrigin, floorU, floorV, 4);
        test::appendGrid(mesh, c.wallOrigin.data(), c.wallU.data(), c.wallV.data(), 4);
        test::finishMesh(mesh);
        const std::vector<float> values = CurvatureBuilder::computePerVertex(mesh, 0);
        int foldVertices = 0;
        for (size_t v = 0; v < values.size(); ++v) {
            const float* p = mesh.vertices[v].position;
            // Interior points of the fold line (its ends lie on the open border).
            if (p[0] != 0.0f || p[2] != 0.0f || p[1] <= 0.0f || p[1] >= 1.0f)
                continue;
            ++foldVertices;
            if (c.concave)
                EXPECT_LT(values[v], -0.2f);
            else
                EXPECT_GT(values[v], 0.2f);
        }
        EXPECT_GT(foldVertices, 0);
    }
}

// Regular tetrahedron with outward flat face normals, one vertex per corner.
Mesh makeTetrahedron(const V3& shiftOfOneCorner = {0, 0, 0})
{
    const V3 p[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    Mesh mesh;
    for (int f = 0; f < 4; ++f) {
        V3 corner[3];
        for (int c = 0; c < 3; ++c)
            corner[c] = p[faces[f][c]];
        const V3 e1 = {corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]};
        const V3 e2 = {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]};
        V3 n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& x : n)
            x /= len;
        if (f == 0) // move corner 0's copy in the first face only
            for (int k = 0; k < 3; ++k)
                corner[0][k] += shiftOfOneCorner[k];
        addTriangleWithNormal(mesh, corner[0], corner[1], corner[2], n);
    }
    test::finishMesh(mesh);
    return mesh;
}

TEST(CurvatureBuilderTest, TetrahedronCornersShareTheWorkedValueAndWeldOnlyWithinAStep)
{
    // Each corner's welded normal points away from the centre; every edge leaves it at
    // cos = -sqrt(2/3) to that normal.
    const float expected = std::sqrt(2.0f / 3.0f);
    const Mesh welded = makeTetrahedron();
    const std::vector<float> weldedValues = CurvatureBuilder::computePerVertex(welded, 0);
    ASSERT_EQ(weldedValues.size(), welded.vertices.size());
    for (float value : weldedValues)
        EXPECT_NEAR(value, expected, 1e-5f);

    // Ten weld steps apart (the step is 1e-5 of the diagonal): the copy stands alone with its face
    // normal only, and corner 0 loses one face from its normal.
    const float diagonal = std::sqrt(12.0f);
    const Mesh split = makeTetrahedron({1e-4f * diagonal, 0, 0});
    const std::vector<float> values = CurvatureBuilder::computePerVertex(split, 0);
    ASSERT_EQ(values.size(), split.vertices.size());
    EXPECT_GT(std::fabs(values[0] - expected), 0.05f) << "the moved copy is not welded";
    EXPECT_GT(std::fabs(values[3] - expected), 0.05f) << "corner 0's other copies lost a face normal";
}

TEST(CurvatureBuilderTest, SmoothingAveragesWithTheNeighbours)
{
    // Open pyramid: apex (0,0,1) over the square (+-1, +-1, 0), every normal +Z. The apex sees its
    // four neighbours at cos = -1/sqrt(3): +0.577; a base corner sees the apex at +1/sqrt(3) and
    // two base neighbours at 0: -0.192. One pass: apex (k + 4 k_b) / 5, base (k_b + k + 2 k_b) / 4 = 0.
    Mesh pyramid;
    const V3 apex = {0, 0, 1};
    const V3 base[4] = {{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
    for (int i = 0; i < 4; ++i)
        addTriangleWithNormal(pyramid, apex, base[i], base[(i + 1) % 4], {0, 0, 1});
    test::finishMesh(pyramid);
    const float kApex = 1.0f / std::sqrt(3.0f), kBase = -kApex / 3.0f;
    struct Case
    {
        int passes;
        float apex, base;
    };
    const Case cases[] = {
        {0, kApex, kBase},
        {-2, kApex, kBase},
        {1, (kApex + 4.0f * kBase) / 5.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        const std::vector<float> values = CurvatureBuilder::computePerVertex(pyramid, c.passes);
        ASSERT_EQ(values.size(), pyramid.vertices.size());
        for (size_t v = 0; v < values.size(); ++v)
            EXPECT_NEAR(values[v], v % 3 == 0 ? c.apex : c.base, 1e-6f) << "vertex " << v;
    }
}

TEST(CurvatureBuilderTest, ModelFarFromTheOriginWeldsLikeOneAtTheOrigin)
{
    // A few units across and millions of units out: weld keys reach beyond 32 bits.
    const auto centred = test::makeUvSphere(10.0f, 12, 6);
    Mesh far = *centred;
    translate(far, {3.0e6f, -2.0e6f, 1.0e6f});
    const std::vector<float> reference = CurvatureBuilder::computePerVertex(*centred, 0);
    ASSERT_EQ(reference.size(), centred->vertices.size());
    const std::vector<float> values = CurvatureBuilder::computePerVertex(far, 0);
    ASSERT_EQ(values.size(), reference.size());
    for (size_t v = 0; v < values.size(); ++v)
        ASSERT_NEAR(values[v], reference[v], 0.03f) << "vertex " << v;
}

// The obvious computation, each neighbour list searched linearly for duplicates. Every neighbour
// list, and so every float sum, has the order the builder must reproduce.
std::vector<float> referenceCurvature(const Mesh& mesh, int passes)
{
    double diag2 = 0.0;
    for (int k = 0; k < 3; ++k)
        diag2 += std::pow(double(mesh.boundsMax[k]) - double(mesh.boundsMin[k]), 2.0);
    const double scale = 1.0 / (std::sqrt(diag2) * 1e-5);
    std::map<std::array<long long, 3>, uint32_t> weldIndex;
    std::vector<V3> position, normal;
    std::vector<uint32_t> weldOf;
    for (const Mesh::Vertex& v : mesh.vertices) {
        const V3 p = {v.position[0], v.position[1], v.position[2]};
        const std::array<long long, 3> key = {std::llround(p[0] * scale), std::llround(p[1] * scale),
                                              std::llround(p[2] * scale)};
        const auto [it, inserted] = weldIndex.emplace(key, uint32_t(position.size()));
        if (inserted) {
            position.push_back(p);
            normal.push_back({v.normal[0], v.normal[1], v.normal[2]});
        } else {
            for (int k = 0; k < 3; ++k)
                normal[it->second][size_t(k)] += v.normal[k];
        }
        weldOf.push_back(it->second);
    }
    for (V3& n : normal) {
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 1e-12f)
            for (float& c : n)
                c /= len;
    }
    std::vector<std::vector<uint32_t>> adjacency(position.size());
    auto link = [&](uint32_t a, uint32_t b) {
        if (a == b || std::find(adjacency[a].begin(), adjacency[a].end(), b) != adjacency[a].end())
            return;
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
    };
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t a = weldOf[mesh.indices[t]], b = weldOf[mesh.indices[t + 1]], c = weldOf[mesh.indices[t + 2]];
        link(a, b);
        link(b, c);
        link(a, c);
    }
    std::vector<float> kappa(position.size(), 0.0f);
    for (size_t i = 0; i < position.size(); ++i) {
        float sum = 0.0f;
        int used = 0;
        for (uint32_t j : adjacency[i]) {
            const float d[3] = {position[j][0] - position[i][0], position[j][1] - position[i][1],
                                position[j][2] - position[i][2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len < 1e-12f)
                continue;
            sum += (d[0] * normal[i][0] + d[1] * normal[i][1] + d[2] * normal[i][2]) / len;
            ++used;
        }
        kappa[i] = used > 0 ? -sum / float(used) : 0.0f;
    }
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<float> next(kappa.size());
        for (size_t i = 0; i < kappa.size(); ++i) {
            float sum = kappa[i];
            for (uint32_t j : adjacency[i])
                sum += kappa[j];
            next[i] = sum / float(adjacency[i].size() + 1);
        }
        kappa.swap(next);
    }
    std::vector<float> result;
    for (uint32_t w : weldOf)
        result.push_back(kappa[w]);
    return result;
}

TEST(CurvatureBuilderTest, HighValenceFansGiveTheReferenceValuesBitForBit)
{
    // A wavy fan of 6000 triangles around one hub, every triangle listed a second time with its
    // winding reversed (each edge met again from the other side); a book of 500 pages, triangles
    // sharing one spine edge between two vertices of high valence; and a sphere.
    Mesh fan;
    constexpr int kRim = 6000;
    const V3 hub = {0.0f, 0.0f, 0.3f};
    auto rim = [](int i) {
        const float a = 6.2831853f * float(i % kRim) / kRim;
        return V3{std::cos(a), std::sin(a), 0.05f * std::sin(5.0f * a)};
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kRim; ++i) {
            const V3 b = rim(i), c = rim(i + 1);
            const V3 e1 = {b[0] - hub[0], b[1] - hub[1], b[2] - hub[2]}, e2 = {c[0] - hub[0], c[1] - hub[1], c[2] - hub[2]};
            V3 n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& k : n)
                k /= len;
            if (pass == 0)
                addTriangleWithNormal(fan, hub, b, c, n);
            else
                addTriangleWithNormal(fan, c, b, hub, n);
        }
    }
    test::finishMesh(fan);
    Mesh book;
    for (int page = 0; page < 500; ++page) {
        const float a = 6.2831853f * float(page) / 500.0f;
        const V3 top = {0, 0, 1}, bottom = {0, 0, -1}, edge = {std::cos(a), std::sin(a), 0.0f};
        addTriangleWithNormal(book, page % 2 ? top : bottom, page % 2 ? bottom : top, edge, {-std::sin(a), std::cos(a), 0.0f});
    }
    test::finishMesh(book);
    const auto sphere = test::makeUvSphere(2.0f, 40, 20);
    for (const Mesh* mesh : {&fan, &book, sphere.get()}) {
        for (int passes : {0, 3}) {
            SCOPED_TRACE(std::to_string(mesh->vertices.size()) + " vertices, " + std::to_string(passes) + " passes");
            const std::vector<float> values = CurvatureBuilder::computePerVertex(*mesh, passes);
            const std::vector<float> expected = referenceCurvature(*mesh, passes);
            ASSERT_EQ(values.size(), expected.size());
            for (size_t v = 0; v < values.size(); ++v)
                ASSERT_EQ(values[v], expected[v]) << "vertex " << v;
        }
    }
}

TEST(CurvatureBuilderTest, DegenerateMeshesGiveZeros)
{
    EXPECT_TRUE(CurvatureBuilder::computePerVertex(Mesh{}, 1).empty());

    Mesh point; // every vertex at one position: zero diagonal
    addTriangleWithNormal(point, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {0, 0, 1});
    test::finishMesh(point);
    EXPECT_EQ(CurvatureBuilder::computePerVertex(point, 1), std::vector<float>(3, 0.0f));

    Mesh pyramidCorner = makeTetrahedron();
    pyramidCorner.indices.resize(2); // no triangle left
    EXPECT_EQ(CurvatureBuilder::computePerVertex(pyramidCorner, 0), std::vector<float>(12, 0.0f));
}

} // namespace
} // namespace tsln
