#pragma once

#include "mesh/Mesh.h"

#include <cstddef>
#include <cstdint>

namespace tsln::PartWinding {

// How the triangles of one index range face: a triangle agrees when its winding's face normal
// points the way of its corners' normals (their sum), disagrees when it points against them, and
// casts no vote when the two are square to each other, it has no area or its corners no normal.
struct Votes
{
    std::size_t agree = 0;
    std::size_t disagree = 0;
};
Votes count(const Mesh& mesh, std::uint32_t firstIndex, std::uint32_t indexCount);

// Turns the winding of every sub-mesh most of whose voting triangles wind against their own normals
// (swaps each triangle's last two corners), so that front by winding is front by normal: the view
// culls back faces by winding, the paint tests facing by normal, and a part that disagrees would
// show its far side and take no paint. Returns the number of sub-meshes turned.
std::size_t orientToNormals(Mesh& mesh);

} // namespace tsln::PartWinding
