#pragma once

#include "mesh/Mesh.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tsln::test {

// A small part of a large mesh: a unit cube (material 0) beside a cube 100 times larger
// (material 1), each unwrapped into its own 3 x 2 atlas of faces. With `bigCube` false, the unit
// cube alone, at the same place.
std::shared_ptr<Mesh> makeSmallCubeBesideLargeOne(bool bigCube = true);

// Coverage mask and world positions of one texture set of `mesh` at N x N.
struct SetPlanes
{
    std::vector<uint8_t> mask;
    std::vector<float> positions;
};
SetPlanes rasteriseSet(const Mesh& mesh, int resolution, int set);

} // namespace tsln::test
