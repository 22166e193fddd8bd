/*
 * Walks a mesh one triangle at a time and reports through gtest where the winding, a ray hit or a
 * tangent frame disagrees with the stored normals. Positions and normals are widened to double
 * before the vector arithmetic. The edges e1 and e2 from the first corner feed all three checks:
 * their cross product gives the face normal, their sum locates the centre the ray aims at, and
 * their mix by UV differences gives dP/dv.
 */
#include "FacingChecks.h"

#include "mesh/Raycast.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tsln::test {
namespace {

using Vec = std::array<double, 3>;

Vec vec(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec scaled(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

} // namespace

void expectTrianglesFaceTheirNormals(const Mesh& mesh)
{
    // With no triangle the loop would pass without checking anything, so that fails here. A fatal
    // assertion leaves only this function; the calling test carries on.
    ASSERT_GE(mesh.indices.size(), 3u);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        SCOPED_TRACE("triangle " + std::to_string(t / 3));
        const Mesh::Vertex* v[3] = {&mesh.vertices[mesh.indices[t]], &mesh.vertices[mesh.indices[t + 1]],
                                    &mesh.vertices[mesh.indices[t + 2]]};
        const Vec p0 = vec(v[0]->position), e1 = sub(vec(v[1]->position), p0), e2 = sub(vec(v[2]->position), p0);
        const Vec face = cross(e1, e2);
        const double area2 = std::sqrt(dot(face, face));
        ASSERT_GT(area2, 0.0);
        // The cross product is as long as twice the triangle's area, so for a unit normal the
        // bound asks for a cosine above 0.5, that is less than 60 degrees off the face.
        for (const Mesh::Vertex* corner : v)
            EXPECT_GT(dot(face, vec(corner->normal)), 0.5 * area2) << "winding disagrees with the normal";

        // Down the corner normals onto the centre, from one unit above it.
        Vec normal{0, 0, 0};
        for (const Mesh::Vertex* corner : v)
            for (int a = 0; a < 3; ++a)
                normal[size_t(a)] += corner->normal[a];
        normal = scaled(normal, 1.0 / std::sqrt(dot(normal, normal)));
        Ray ray;
        for (int a = 0; a < 3; ++a) {
            const double centre = p0[size_t(a)] + (e1[size_t(a)] + e2[size_t(a)]) / 3.0;
            ray.origin[size_t(a)] = float(centre + normal[size_t(a)]);
            ray.direction[size_t(a)] = float(-normal[size_t(a)]);
        }
        const RayHit hit = Raycaster::raycast(ray, mesh);
        EXPECT_TRUE(hit.hit) << "a ray from the normal's side misses";
        if (hit.hit) {
            EXPECT_NEAR(hit.t, 1.0f, 1e-4f);
        }

        // dP/dv from the triangle's UVs; the tangent frame's bitangent must follow it.
        const double du1 = v[1]->uv[0] - v[0]->uv[0], dv1 = v[1]->uv[1] - v[0]->uv[1];
        const double du2 = v[2]->uv[0] - v[0]->uv[0], dv2 = v[2]->uv[1] - v[0]->uv[1];
        const double det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) < 1e-12)
            continue; // no UV direction to compare with
        // Solves e1 = du1*Pu + dv1*Pv and e2 = du2*Pu + dv2*Pv for Pv. With UVs (0,0), (1,0),
        // (0,1), det is 1 and the result is e2.
        const Vec dPdv = scaled(sub(scaled(e2, du1), scaled(e1, du2)), 1.0 / det);
        for (const Mesh::Vertex* corner : v) {
            const Vec bitangent = scaled(cross(vec(corner->normal), vec(corner->tangent)), corner->tangent[3]);
            EXPECT_GT(dot(bitangent, dPdv), 0.0) << "bitangent against dP/dv";
        }
    }
}

} // namespace tsln::test
