#pragma once

#include "mesh/Mesh.h"

#include <QtCore/qfloat16.h>

#include <cstdint>
#include <vector>

namespace tsln {

// Caller-owned output buffers of computeUvRaster; a null pointer means "not wanted". Each requested
// buffer is resized to the grid and cleared before drawing, so repeated builds reuse its storage.
// Float planes hold four interleaved components per texel, texels row-major (index row * N + column).
struct UvRasterOutputs
{
    std::vector<uint8_t>* coverageMask = nullptr;     // 255 where a texel centre lies in a triangle
    std::vector<uint8_t>* conservativeMask = nullptr; // 255 where it lies within half a texel of one
    std::vector<float>* worldPos = nullptr;           // xyz, 1
    std::vector<float>* worldNormal = nullptr;        // renormalised xyz, 1
    std::vector<float>* worldTangent = nullptr;       // renormalised xyz, sign of the first corner
    std::vector<float>* vertexColor = nullptr;        // RGBA as interpolated, not clamped
    std::vector<uint16_t>* subMeshIds = nullptr;      // ordinal of the covering sub-mesh, 65535 none
    // World position and normal as half floats, as qFloatToFloat16 makes them from the float planes;
    // a caller that uploads halves asks for these and holds no float plane of the whole grid.
    std::vector<qfloat16>* worldPosHalf = nullptr;
    std::vector<qfloat16>* worldNormalHalf = nullptr;
};

// Sub-mesh ordinal of texels that no selected triangle covers.
inline constexpr uint16_t kNoSubMesh = 0xFFFF;

// Rasterises the triangles of material `materialIndex` (every triangle when negative) into a
// resolution x resolution UV grid. A texel is covered when its centre lies inside a triangle,
// edges included; where triangles overlap, the last one in index order writes the attributes.
// A non-positive resolution returns without touching the outputs.
void computeUvRaster(const Mesh& mesh, int resolution, int materialIndex, const UvRasterOutputs& outputs);

} // namespace tsln
