/*
 * Checks the path, runs the loader, then trims material slots while the mesh is still mutable,
 * before the caller receives it as const.
 */
#include "mesh/MeshFile.h"

#include "mesh/MaterialSlots.h"
#include "mesh/MeshLoader.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstddef>
#include <new>

namespace tsln {

std::shared_ptr<const Mesh> loadMeshFile(const QString& path, QString& error, bool bakeSource, int storedSets)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QCoreApplication::translate("MeshFile", "The file does not exist.");
        return nullptr;
    }
    // A device or a pipe would make the importer hang or fill the memory.
    if (!info.isFile()) {
        error = QCoreApplication::translate("MeshFile", "Not a regular file.");
        return nullptr;
    }
    // The loader already turns exceptions from its import into text; this also covers the path
    // conversion and the slot trimming around it.
    try {
        std::string text;
        std::shared_ptr<Mesh> mesh = MeshLoader::load(path.toUtf8().toStdString(), text, bakeSource);
        if (!mesh) {
            error = QString::fromStdString(text);
            return nullptr;
        }
        // The stored count is compared with the untrimmed slots: with 3 names, storedSets 3 keeps
        // all three, while 0 or 2 lets an unused default slot go.
        if (!bakeSource && (storedSets <= 0 || std::size_t(storedSets) != mesh->materialNames.size()))
            MaterialSlots::leaveOutUnusedImplicitMaterial(*mesh);
        return mesh;
    } catch (const std::bad_alloc&) {
        error = QCoreApplication::translate("MeshFile", "Not enough memory to load the mesh.");
        return nullptr;
    }
}

} // namespace tsln
