// The winding vote of a part against its corners' normals, and the turn of the parts that lose it.
#include "mesh/PartWinding.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tsln::Mesh;
namespace PartWinding = tsln::PartWinding;

// Sets position and normal only; the other attributes keep the defaults of a new vertex.
Mesh::Vertex corner(float x, float y, float z, float nx, float ny, float nz)
{
    Mesh::Vertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.normal[0] = nx;
    v.normal[1] = ny;
    v.normal[2] = nz;
    return v;
}

// One triangle in the z = 0 plane, wound counter-clockwise seen from +z, every corner with `n`.
Mesh triangleWithNormal(float nx, float ny, float nz)
{
    Mesh mesh;
    // The edges from the first corner are (1, 0, 0) and (0, 1, 0), whose cross product is (0, 0,
    // 1), so a normal with positive z agrees with the winding.
    mesh.vertices = {corner(0, 0, 0, nx, ny, nz), corner(1, 0, 0, nx, ny, nz), corner(0, 1, 0, nx, ny, nz)};
    mesh.indices = {0, 1, 2};
    mesh.subMeshes = {{"tri", 0, 3, 0}};
    mesh.materialNames = {"Mat"};
    return mesh;
}

TEST(PartWindingTest, EachTriangleVotesByItsFaceNormalAgainstItsCornerNormals)
{
    struct Row
    {
        const char* name;
        Mesh mesh;
        std::size_t agree, disagree;
    };
    Mesh flat = triangleWithNormal(0, 0, 1);
    flat.vertices[2].position[0] = 2.0f; // all three corners on the x axis
    flat.vertices[2].position[1] = 0.0f;
    Mesh badIndex = triangleWithNormal(0, 0, 1);
    // Only three vertices exist, so index 7 must make the count skip the triangle, not read past
    // the array.
    badIndex.indices[2] = 7;
    // Only the side matters, not the angle: (0.9, 0, 0.1) has a dot product of 0.1 with the face
    // normal and still agrees, while (1, 0, 0) gives 0 and casts no vote either way.
    const Row rows[] = {
        {"normal along the face normal", triangleWithNormal(0, 0, 1), 1, 0},
        {"normal against it", triangleWithNormal(0, 0, -1), 0, 1},
        {"tilted normal on the face's side", triangleWithNormal(0.9f, 0, 0.1f), 1, 0},
        {"normal in the plane", triangleWithNormal(1, 0, 0), 0, 0},
        {"no normal", triangleWithNormal(0, 0, 0), 0, 0},
        {"no area", flat, 0, 0},
        {"index past the vertices", badIndex, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PartWinding::Votes votes = PartWinding::count(row.mesh, 0, 3);
        EXPECT_EQ(votes.agree, row.agree);
        EXPECT_EQ(votes.disagree, row.disagree);
    }
}

TEST(PartWindingTest, OnlyPartsMostOfWhoseTrianglesDisagreeAreTurned)
{
    // Three parts of the same sphere: wound with its normals, against them, and a tie (one
    // triangle each way), which stays as it is.
    auto sphere = tsln::test::makeUvSphere(1.0f, 8, 4);
    const std::size_t n = sphere->indices.size();
    Mesh mesh;
    mesh.materialNames = {"Mat"};
    for (int part = 0; part < 3; ++part) {
        // Each part gets its own copy of the sphere's vertices, so its indices are shifted by the
        // number already present.
        const uint32_t base = uint32_t(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), sphere->vertices.begin(), sphere->vertices.end());
        const uint32_t first = uint32_t(mesh.indices.size());
        for (uint32_t index : sphere->indices)
            mesh.indices.push_back(base + index);
        uint32_t count = uint32_t(n);
        // Swapping the last two corners reverses a triangle's winding and leaves its first corner
        // in place.
        if (part == 1)
            for (std::size_t t = first; t < mesh.indices.size(); t += 3)
                std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
        if (part == 2) {
            // Part 2 keeps just two triangles, and the swap turns the second one, giving one vote
            // each way.
            mesh.indices.resize(first + 6);
            std::swap(mesh.indices[first + 4], mesh.indices[first + 5]);
            count = 6;
        }
        mesh.subMeshes.push_back({"part" + std::to_string(part), first, count, 0});
    }
    const std::vector<uint32_t> before = mesh.indices;
    // The result is the number of parts turned, here part 1 alone.
    EXPECT_EQ(PartWinding::orientToNormals(mesh), 1u);
    for (std::size_t k = 0; k < mesh.indices.size(); ++k) {
        const bool inTurnedPart = k >= n && k < 2 * n;
        const std::size_t corner = k % 3;
        // A turned triangle must keep its first corner and exchange the other two: index n + 1 now
        // holds what n + 2 held, and the reverse. Outside part 1 each index must be unchanged.
        const std::size_t expected = !inTurnedPart || corner == 0 ? k : (corner == 1 ? k + 1 : k - 1);
        EXPECT_EQ(mesh.indices[k], before[expected]) << "index " << k;
    }
    const PartWinding::Votes turned = PartWinding::count(mesh, uint32_t(n), uint32_t(n));
    EXPECT_EQ(turned.disagree, 0u);
    // Every triangle of the turned part has to vote, so the sphere fixture must not contain
    // triangles that abstain, such as ones without area.
    EXPECT_EQ(turned.agree, n / 3);
}

} // namespace
