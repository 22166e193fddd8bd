#include "mesh/MaterialSlots.h"

#include <assimp/material.h>

#include <cstddef>
#include <cstdint>

namespace tsln::MaterialSlots {

namespace {

bool slotUsed(const Mesh& mesh, std::size_t slot)
{
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        if (sub.indexCount >= 3 && sub.materialIndex == slot)
            return true;
    }
    return false;
}

// The first slot the reader made up that no triangle uses, or -1; never the only slot.
int unusedImplicitSlot(const Mesh& mesh)
{
    if (mesh.materialNames.size() < 2)
        return -1;
    for (std::size_t slot = 0; slot < mesh.materialNames.size(); ++slot) {
        if (mesh.materialNames[slot] == AI_DEFAULT_MATERIAL_NAME && !slotUsed(mesh, slot))
            return int(slot);
    }
    return -1;
}

} // namespace

bool hasUnusedImplicitMaterial(const Mesh& mesh)
{
    return unusedImplicitSlot(mesh) >= 0;
}

bool leaveOutUnusedImplicitMaterial(Mesh& mesh)
{
    bool left = false;
    for (int slot = unusedImplicitSlot(mesh); slot >= 0; slot = unusedImplicitSlot(mesh)) {
        const auto gone = std::uint32_t(slot);
        mesh.materialNames.erase(mesh.materialNames.begin() + slot);
        const auto last = std::uint32_t(mesh.materialNames.size() - 1);
        // A sub-mesh of fewer than three indices draws nothing; it keeps a slot that exists.
        for (Mesh::SubMesh& sub : mesh.subMeshes) {
            if (sub.materialIndex > gone)
                --sub.materialIndex;
            else if (sub.materialIndex == gone && sub.materialIndex > last)
                sub.materialIndex = last;
        }
        left = true;
    }
    return left;
}

} // namespace tsln::MaterialSlots
