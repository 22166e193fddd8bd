#include "mesh/MaterialSlots.h"

#include <assimp/material.h>

#include <QString>

namespace tsln::MaterialSlots {

namespace {

bool isObjPath(const std::string& path)
{
    return QString::fromStdString(path).endsWith(QLatin1String(".obj"), Qt::CaseInsensitive);
}

} // namespace

bool hasUnusedImplicitMaterial(const Mesh& mesh)
{
    if (mesh.materialNames.size() < 2 || mesh.materialNames.front() != AI_DEFAULT_MATERIAL_NAME
        || !isObjPath(mesh.sourcePath))
        return false;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        if (sub.indexCount >= 3 && sub.materialIndex == 0)
            return false;
    }
    return true;
}

bool leaveOutUnusedImplicitMaterial(Mesh& mesh)
{
    if (!hasUnusedImplicitMaterial(mesh))
        return false;
    mesh.materialNames.erase(mesh.materialNames.begin());
    // A sub-mesh of fewer than three indices draws nothing; it keeps slot 0.
    for (Mesh::SubMesh& sub : mesh.subMeshes) {
        if (sub.materialIndex > 0)
            --sub.materialIndex;
    }
    return true;
}

} // namespace tsln::MaterialSlots
