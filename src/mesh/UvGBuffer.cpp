/*
 * Points the shared UV rasteriser at the four float planes of one result, and turns a failed
 * allocation or an impossible size into a warning and an empty result.
 */
#include "mesh/UvGBuffer.h"

#include "mesh/UvRaster.h"

#include <QtCore/QtGlobal>

#include <new>
#include <stdexcept>

namespace tsln::UvGBuffer {

Result compute(const Mesh& mesh, int resolution, int materialIndex)
{
    Result result;
    UvRasterOutputs outputs;
    outputs.worldPos = &result.worldPos;
    outputs.worldNormal = &result.worldNormal;
    outputs.worldTangent = &result.worldTangent;
    outputs.vertexColor = &result.vertexColor;
    try {
        computeUvRaster(mesh, resolution, materialIndex, outputs);
        return result;
    } catch (const std::bad_alloc&) {
        qWarning("UvGBuffer: not enough memory for %d x %d attribute planes", resolution, resolution);
    } catch (const std::length_error&) {
        // Thrown by resize when 4 x N x N floats exceed the vector's max_size, before memory is
        // requested.
        qWarning("UvGBuffer: %d x %d attribute planes are too large to hold", resolution, resolution);
    }
    return {}; // no plane half made
}

} // namespace tsln::UvGBuffer
