/*
 * Runs the shared UV rasteriser for its masks alone, with no attribute planes requested, and turns
 * an allocation failure into a warning and empty results.
 */
#include "mesh/UvCoverage.h"

#include "mesh/UvRaster.h"

#include <QtCore/QtGlobal>

#include <new>

namespace tsln::UvCoverage {

std::vector<uint8_t> compute(const Mesh& mesh, int resolution, int materialIndex,
                             std::vector<uint8_t>* conservativeOut)
{
    std::vector<uint8_t> coverage;
    // Leaves here before conservativeOut is touched, so it keeps its previous contents.
    if (resolution <= 0)
        return coverage;
    UvRasterOutputs outputs;
    outputs.coverageMask = &coverage;
    // Null also switches off the rim test in the rasteriser.
    outputs.conservativeMask = conservativeOut;
    try {
        computeUvRaster(mesh, resolution, materialIndex, outputs);
        return coverage;
    } catch (const std::bad_alloc&) {
        qWarning("UvCoverage: not enough memory for a %d x %d coverage mask", resolution, resolution);
    }
    // Nothing half-made goes back: both masks are empty, their memory released.
    if (conservativeOut)
        std::vector<uint8_t>().swap(*conservativeOut);
    return {};
}

} // namespace tsln::UvCoverage
