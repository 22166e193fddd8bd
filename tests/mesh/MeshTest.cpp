// The vertex layout is read raw by the GPU stages; a default vertex must carry the documented
// "absent" values so that loaders only write what a file provides.
#include "mesh/Mesh.h"

#include <gtest/gtest.h>

TEST(MeshTest, DefaultsAreTheValuesForMissingAttributes)
{
    const tsln::Mesh::Vertex v;
    EXPECT_FLOAT_EQ(v.tangent[3], 1.0f);
    for (float c : v.color)
        EXPECT_FLOAT_EQ(c, 1.0f);
    for (float n : v.normal)
        EXPECT_FLOAT_EQ(n, 0.0f);
    const tsln::Mesh mesh;
    EXPECT_GT(mesh.boundsMin[0], mesh.boundsMax[0]) << "empty bounds start inverted";
}
