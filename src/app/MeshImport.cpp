#include "MeshImport.h"

#include "mesh/Mesh.h"
#include "mesh/MeshLoader.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <new>

namespace tsln::mesh_import {

int linkResolution(int requested)
{
    if (requested < 1)
        return 1024;
    return std::min(requested, kMaxLinkResolution);
}

bool hasUsableUvs(const Mesh& mesh)
{
    if (mesh.vertices.empty())
        return false;
    float minU = std::numeric_limits<float>::max(), maxU = std::numeric_limits<float>::lowest();
    float minV = minU, maxV = maxU;
    for (const Mesh::Vertex& v : mesh.vertices) {
        minU = std::min(minU, v.uv[0]);
        maxU = std::max(maxU, v.uv[0]);
        minV = std::min(minV, v.uv[1]);
        maxV = std::max(maxV, v.uv[1]);
    }
    return maxU - minU > 0.0001f && maxV - minV > 0.0001f;
}

std::shared_ptr<const Mesh> loadMeshFile(const QString& path, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QCoreApplication::translate("MainWindow", "The file does not exist.");
        return nullptr;
    }
    // A device or a pipe would make the importer hang or fill the memory.
    if (!info.isFile()) {
        error = QCoreApplication::translate("MainWindow", "Not a regular file.");
        return nullptr;
    }
    try {
        std::string text;
        std::shared_ptr<const Mesh> mesh = MeshLoader::load(path.toUtf8().toStdString(), text, false);
        if (!mesh)
            error = QString::fromStdString(text);
        return mesh;
    } catch (const std::bad_alloc&) {
        error = QCoreApplication::translate("MainWindow", "Not enough memory to load the mesh.");
        return nullptr;
    }
}

} // namespace tsln::mesh_import
