#pragma once

#include "mesh/Mesh.h"

#include <cstdint>
#include <vector>

namespace tsln::UvCoverage {

// The coverage mask (N x N bytes, 255 covered, 0 gutter) of the triangles of one material, or of
// all triangles when materialIndex is negative; also fills the conservative mask when asked.
// Returns an empty vector when the resolution is not positive, and also empties conservativeOut when
// the masks do not fit in memory.
std::vector<uint8_t> compute(const Mesh& mesh, int resolution, int materialIndex,
                             std::vector<uint8_t>* conservativeOut = nullptr);

} // namespace tsln::UvCoverage
