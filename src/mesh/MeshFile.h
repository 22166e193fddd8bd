#pragma once

#include "mesh/Mesh.h"

#include <QString>

#include <memory>

namespace tsln {

// Loads a mesh file for the program's windows: a path that names no regular file (a device, a pipe,
// a folder) is refused without being opened, since the importer would wait on it for ever, and
// running out of memory becomes an error text instead of an exception. `bakeSource` asks for the
// lighter import of a high-poly bake source (MeshLoader::load's third argument). Null with `error`
// set on failure. Any thread.
// A paint mesh leaves out a material its reader made up and no triangle uses (MaterialSlots), so a
// new project gets no empty texture set, unless `storedSets` is the set count of a stored project
// made with that material: such a project keeps its sets and the mesh its slots.
std::shared_ptr<const Mesh> loadMeshFile(const QString& path, QString& error, bool bakeSource = false,
                                         int storedSets = 0);

} // namespace tsln
