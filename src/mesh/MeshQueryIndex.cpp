#include "mesh/MeshQueryIndex.h"

namespace tsln {

MeshQueryIndex::MeshQueryIndex(std::shared_ptr<const Mesh> mesh) : m_mesh(std::move(mesh))
{
    if (m_mesh)
        m_bvh = BvhBuilder::build(*m_mesh, nullptr, false, false);
    m_bruteForce = m_mesh && m_bvh.nodes.empty();
    // The walks read the corners from the held mesh: the triangle records, laid out for the GPU with
    // normals and pads (96 bytes a triangle), would only repeat them.
    std::vector<BvhBuilder::Tri>().swap(m_bvh.tris);
}

RayHit MeshQueryIndex::raycast(const Ray& ray) const
{
    if (!m_mesh)
        return {};
    if (m_bruteForce)
        return Raycaster::raycast(ray, *m_mesh);
    const BvhBuilder::TraceHit found = BvhBuilder::trace(m_bvh, *m_mesh, ray);
    if (!found.hit)
        return {};
    return Raycaster::completeRayHit(ray, *m_mesh, m_bvh.triSource[found.entry], found.t, found.barycentric);
}

ClosestHit MeshQueryIndex::closestPoint(const std::array<float, 3>& point) const
{
    if (!m_mesh)
        return {};
    if (m_bruteForce)
        return Raycaster::closestPointOnMesh(point, *m_mesh);
    const BvhBuilder::NearestHit found = BvhBuilder::nearest(m_bvh, *m_mesh, point);
    if (!found.found)
        return {};
    return Raycaster::completeClosestHit(*m_mesh, m_bvh.triSource[found.entry], found.distanceSquared,
                                         found.position, found.weights);
}

} // namespace tsln
