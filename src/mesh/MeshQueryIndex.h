#pragma once

#include "mesh/BvhBuilder.h"
#include "mesh/Mesh.h"
#include "mesh/Raycast.h"

#include <array>
#include <memory>

namespace tsln {

// Ray casts and closest-point queries over one mesh through a triangle hierarchy, built once when
// the mesh is set (tens of milliseconds at 100k triangles) so that every cursor move, dab and
// symmetry snap costs a walk instead of a pass over every triangle. Results equal Raycaster's to
// the bit, ties included. Holds its mesh; immutable after construction, so any thread may query.
class MeshQueryIndex
{
public:
    explicit MeshQueryIndex(std::shared_ptr<const Mesh> mesh);

    const std::shared_ptr<const Mesh>& mesh() const { return m_mesh; }

    // Raycaster::raycast against the held mesh.
    RayHit raycast(const Ray& ray) const;
    // Raycaster::closestPointOnMesh against the held mesh.
    ClosestHit closestPoint(const std::array<float, 3>& point) const;

private:
    std::shared_ptr<const Mesh> m_mesh;
    BvhBuilder::Result m_bvh; // without its triangle records: the walks read the mesh through triSource
    // A mesh the hierarchy cannot address (empty, or too many triangles) is searched brute force.
    bool m_bruteForce = false;
};

} // namespace tsln
