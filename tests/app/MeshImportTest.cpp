// Which UV layouts reach beyond what can be painted.
#include "app/MeshImport.h"

#include "mesh/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Two vertices without any triangles are enough here, since the bounds are taken from the vertex
// UVs alone. Each row goes through uvBounds and then uvsReachTooFar.
TEST(MeshImportRulesTest, UvsBeyondTwoHundredFiftySixOrNotANumberReachTooFar)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float u0, v0, u1, v1;
        bool tooFar;
    };
    // The limit is inclusive: -256 and 256 pass, while 256.001f, still distinct from 256 in a
    // float, fails. New rows need u0 <= u1 and v0 <= v1, because the checks below expect minU from
    // the first vertex and maxV from the second.
    const Case cases[] = {
        {0, 0, 1, 1, false},
        {-256, 0, 1, 256, false},        // the reach itself is still paintable
        {0, 0, 256.001f, 1, true},
        {0, -256.001f, 1, 1, true},
        {-1.0e6f, -1.0e6f, 1.0e6f, 1.0e6f, true},
        {0, 0, kInf, 1, true},
        {0, 0, 1, kNan, true},
        {kNan, kNan, kNan, kNan, true}, // no number at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.u0) + " " + std::to_string(c.v0) + " " + std::to_string(c.u1) + " " +
                     std::to_string(c.v1));
        tsln::Mesh mesh;
        mesh.vertices.assign(2, {});
        mesh.vertices[0].uv[0] = c.u0;
        mesh.vertices[0].uv[1] = c.v0;
        mesh.vertices[1].uv[0] = c.u1;
        mesh.vertices[1].uv[1] = c.v1;
        const tsln::mesh_import::UvBounds bounds = tsln::mesh_import::uvBounds(mesh);
        EXPECT_EQ(tsln::mesh_import::uvsReachTooFar(bounds), c.tooFar);
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on those rows whatever the
        // bounds hold.
        if (!std::isnan(c.u0) && !std::isnan(c.v1)) {
            EXPECT_EQ(bounds.minU, c.u0);
            EXPECT_EQ(bounds.maxV, c.v1);
        }
    }
    // A mesh without vertices is not too far, unlike the all-NaN row, so the bounds must keep the
    // two apart.
    EXPECT_FALSE(tsln::mesh_import::uvsReachTooFar(tsln::mesh_import::uvBounds(tsln::Mesh())));
}

} // namespace
