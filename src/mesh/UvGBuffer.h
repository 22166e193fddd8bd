#pragma once

#include "mesh/Mesh.h"

#include <vector>

namespace tsln::UvGBuffer {

// The attribute planes of the UV-space G-buffer, each 4 x N x N floats in texel order.
struct Result
{
    std::vector<float> worldPos;
    std::vector<float> worldNormal;
    std::vector<float> worldTangent;
    std::vector<float> vertexColor;
};

// Rasterises the triangles of one material (all when negative) into the four attribute planes;
// every plane is empty when the resolution is not positive or the planes do not fit in memory.
Result compute(const Mesh& mesh, int resolution, int materialIndex);

} // namespace tsln::UvGBuffer
