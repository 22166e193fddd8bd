#pragma once

#include <cstdint>

namespace tsln {

struct Mesh;

// Whether a surface hit lies on a sub-mesh of another texture set than `setIndex`. A hit without a
// valid sub-mesh index is accepted.
bool hitOnAnotherSet(const Mesh& mesh, int32_t subMesh, int32_t setIndex);

} // namespace tsln
