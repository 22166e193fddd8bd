#include "mesh/UvGBuffer.h"

#include "mesh/UvRaster.h"

namespace tsln::UvGBuffer {

Result compute(const Mesh& mesh, int resolution, int materialIndex)
{
    Result result;
    UvRasterOutputs outputs;
    outputs.worldPos = &result.worldPos;
    outputs.worldNormal = &result.worldNormal;
    outputs.worldTangent = &result.worldTangent;
    outputs.vertexColor = &result.vertexColor;
    computeUvRaster(mesh, resolution, materialIndex, outputs);
    return result;
}

} // namespace tsln::UvGBuffer
