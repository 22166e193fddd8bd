#pragma once

#include "export/ExportPreset.h"

#include <QString>

// File names of exported textures. The mesh and material names that fill a template come from a
// file the user did not write, so they are cleaned and inserted literally, and a finished path is
// accepted only inside the chosen folder.
namespace tsln::ExportFileNames {

// A token value made safe for one path component: '/', '\', NUL and control characters become
// '_', and a value that is exactly "." or ".." becomes "_".
QString cleanTokenValue(const QString& value);

// The pattern with every "$mesh", "$textureSet", "$set", "$channel" and "$resolution" replaced by
// its value in one scan, so that text coming from a value is never expanded again. Empty names
// become "mesh", "set" and "ch"; all values are cleaned first.
QString expandTokens(const QString& pattern, const QString& meshName, const QString& setName,
                     const QString& channel, int N);

// The extension of a format: "png", "tif", "jpg", "bmp", "webp", "tga", "exr"; "png" for others.
QString extensionFor(ExportFormat format);

// The channel token of a stem: the part after its last underscore, or the whole stem when it has
// none or ends with one.
QString channelToken(const QString& stem);

// Whether `path` names a file strictly inside `folder` (or one of its subfolders): relative to it,
// without a ".." component. `folder` is taken as given, `path` as plannedPath makes it.
bool isInsideFolder(const QString& path, const QString& folder);

} // namespace tsln::ExportFileNames
