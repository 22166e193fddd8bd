/*
 * Compares the material index of a hit's sub-mesh with a set index, after checking the sub-mesh's
 * range.
 */
#include "viewport/stroke/TextureSetHit.h"

#include "mesh/Mesh.h"

namespace tsln {

bool hitOnAnotherSet(const Mesh& mesh, int32_t subMesh, int32_t setIndex)
{
    return subMesh >= 0 && static_cast<size_t>(subMesh) < mesh.subMeshes.size() &&
           static_cast<int64_t>(mesh.subMeshes[static_cast<size_t>(subMesh)].materialIndex) != setIndex;
}

} // namespace tsln
