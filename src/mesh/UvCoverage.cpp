#include "mesh/UvCoverage.h"

#include "mesh/UvRaster.h"

namespace tsln::UvCoverage {

std::vector<uint8_t> compute(const Mesh& mesh, int resolution, int materialIndex,
                             std::vector<uint8_t>* conservativeOut)
{
    std::vector<uint8_t> coverage;
    if (resolution <= 0)
        return coverage;
    UvRasterOutputs outputs;
    outputs.coverageMask = &coverage;
    outputs.conservativeMask = conservativeOut;
    computeUvRaster(mesh, resolution, materialIndex, outputs);
    return coverage;
}

} // namespace tsln::UvCoverage
