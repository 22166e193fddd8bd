#pragma once

#include "mesh/Mesh.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace tsln {

// The direction need not be unit length: ray parameters are measured in units of its length.
struct Ray
{
    std::array<float, 3> origin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> direction{0.0f, 0.0f, 0.0f};
};

struct RayHit
{
    bool hit = false;
    float t = FLT_MAX; // position = origin + t * direction
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    std::array<float, 2> uv{0.0f, 0.0f};
    std::array<float, 3> barycentric{0.0f, 0.0f, 0.0f}; // weights of corners 0, 1, 2 in index order
    uint32_t triangle = 0;                               // first index / 3
    int32_t subMesh = -1;
};

struct ClosestHit
{
    bool found = false;
    float distanceSquared = FLT_MAX;
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    std::array<float, 2> uv{0.0f, 0.0f};
    uint32_t triangle = 0;
    int32_t subMesh = -1;
};

// Brute-force geometric queries over every triangle of a mesh. Stateless and read-only, so any
// thread holding the mesh may call them.
namespace Raycaster {

// Nearest front-facing triangle along the ray (back faces and triangles parallel to the ray are
// skipped, as the renderer culls them); of equal distances the earlier triangle wins.
RayHit raycast(const Ray& ray, const Mesh& mesh);

// Surface point nearest to `point`; of equal distances the earlier triangle wins.
ClosestHit closestPointOnMesh(const std::array<float, 3>& point, const Mesh& mesh);

// Where the plane through `planePoint` with normal `planeNormal` (any length) cuts the surface:
// consecutive pairs of points are line segments, in triangle order, neither joined nor deduplicated.
std::vector<std::array<float, 3>> planeMeshIntersection(const std::array<float, 3>& planePoint,
                                                        const std::array<float, 3>& planeNormal,
                                                        const Mesh& mesh);

// One-sided ray/triangle test used by `raycast` and by the hierarchy walk, so both agree to the bit.
// Returns true for a front-face hit with t > 1e-8; u and v weight corners b and c.
bool intersectTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3],
                       const float c[3], float& t, float& u, float& v);

// Index of the first sub-mesh whose index range holds `triangle`, or -1.
int32_t subMeshOfTriangle(const Mesh& mesh, uint32_t triangle);

// Closest point of triangle (a, b, c) to p; writes the corner weights. Shared by the brute-force
// search and the hierarchy walk, so both agree to the bit.
std::array<float, 3> closestPointOnTriangle(const std::array<float, 3>& p, const std::array<float, 3>& a,
                                            const std::array<float, 3>& b, const std::array<float, 3>& c,
                                            float weights[3]);

// The full hit record of a ray that meets `triangle` at t with the given corner weights.
RayHit completeRayHit(const Ray& ray, const Mesh& mesh, uint32_t triangle, float t,
                      const std::array<float, 3>& barycentric);

// The full closest-point record of `position` on `triangle` with the given corner weights.
ClosestHit completeClosestHit(const Mesh& mesh, uint32_t triangle, float distanceSquared,
                              const std::array<float, 3>& position, const float weights[3]);

} // namespace Raycaster

} // namespace tsln
