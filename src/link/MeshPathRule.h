#pragma once

#include <QString>

namespace tsln::link {

// Whether `path` may be handed to the mesh importers on behalf of another process: an absolute path
// naming an existing regular file (symbolic links followed) whose suffix is .obj, .fbx, .gltf, .glb or
// .dae in any letter case. Devices, pipes, folders, relative paths and files of other formats are
// refused; `reason`, when given, then says why.
bool isAcceptableMeshPath(const QString& path, QString* reason = nullptr);

} // namespace tsln::link
