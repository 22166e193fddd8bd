// The shared fixtures must satisfy the loader's invariants, or every test built on them lies.
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln::test {
namespace {

void expectLoaderInvariants(const Mesh& mesh)
{
    // The running end of the previous sub-mesh: each must start there, and the last must end at
    // the index count, which rules out gaps and overlaps.
    uint32_t next = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        EXPECT_EQ(sub.firstIndex, next);
        EXPECT_LT(sub.materialIndex, mesh.materialNames.size());
        next += sub.indexCount;
    }
    EXPECT_EQ(next, mesh.indices.size());
    for (size_t i = 0; i < mesh.indices.size(); ++i)
        ASSERT_EQ(mesh.indices[i], i) << "paint meshes are one vertex per corner";
}

TEST(MeshFixturesTest, FixturesKeepLoaderInvariantsAndOutwardWinding)
{
    for (const auto& mesh : {makeQuad(), makeTwoMaterialCube(), makeUvSphere(), makePlaneGrid(), makeGridCube()}) {
        SCOPED_TRACE(mesh->sourcePath);
        expectLoaderInvariants(*mesh);
        // Flat normal from the winding must point away from the centre of closed meshes.
        if (mesh->sourcePath == "quad" || mesh->sourcePath == "plane")
            continue;
        // Corners are read straight from the vertex array, which is valid because the indices were
        // just checked to be 0, 1, 2, ...
        for (size_t t = 0; t < mesh->indices.size(); t += 3) {
            const Mesh::Vertex& a = mesh->vertices[t];
            const Mesh::Vertex& b = mesh->vertices[t + 1];
            const Mesh::Vertex& c = mesh->vertices[t + 2];
            float e1[3], e2[3], centroid[3];
            for (int k = 0; k < 3; ++k) {
                e1[k] = b.position[k] - a.position[k];
                e2[k] = c.position[k] - a.position[k];
                // The closed fixtures are convex and centred at the origin, so the centroid itself
                // serves as the outward direction.
                centroid[k] = (a.position[k] + b.position[k] + c.position[k]) / 3.0f;
            }
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            // Only the sign matters, so the normal is not normalised. A triangle without area
            // gives 0 and fails too, which covers the ones the sphere must leave out at its poles.
            ASSERT_GT(n[0] * centroid[0] + n[1] * centroid[1] + n[2] * centroid[2], 0.0f) << "triangle " << t / 3;
        }
    }
    EXPECT_EQ(makeTwoMaterialCube()->subMeshes.size(), 2u);
}

TEST(MeshFixturesTest, TriangleTangentsFollowUAndCarryHandedness)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<Mesh> mesh;
        float sign;
    };
    // The quad's u runs along +X; v along +Y (right-handed) or, with v flipped, along -Y.
    const Case cases[] = {{"quad", makeQuad(), 1.0f}, {"v flipped", makeQuad(0.0f, 1.0f, 1.0f, 0.0f), -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builders leave tangents at their defaults, so this call has to come before the
        // checks.
        assignTriangleTangents(*c.mesh);
        for (const Mesh::Vertex& v : c.mesh->vertices) {
            EXPECT_NEAR(v.tangent[0], 1.0f, 1e-6f);
            EXPECT_NEAR(v.tangent[1], 0.0f, 1e-6f);
            EXPECT_NEAR(v.tangent[2], 0.0f, 1e-6f);
            // Compared exactly, since w is assigned as a literal 1 or -1. With v flipped, det is
            // -1 and b becomes (0,-1,0), against cross(normal, tangent) = (0,1,0).
            EXPECT_EQ(v.tangent[3], c.sign);
        }
    }
    // The cube adds faces in all six directions; here the tangents need only be of unit length and
    // perpendicular to the normal.
    auto cube = makeTwoMaterialCube();
    assignTriangleTangents(*cube);
    for (const Mesh::Vertex& v : cube->vertices) {
        const float dot = v.tangent[0] * v.normal[0] + v.tangent[1] * v.normal[1] + v.tangent[2] * v.normal[2];
        const float len = std::sqrt(v.tangent[0] * v.tangent[0] + v.tangent[1] * v.tangent[1] + v.tangent[2] * v.tangent[2]);
        EXPECT_NEAR(dot, 0.0f, 1e-5f);
        EXPECT_NEAR(len, 1.0f, 1e-5f);
    }
}

} // namespace
} // namespace tsln::test
