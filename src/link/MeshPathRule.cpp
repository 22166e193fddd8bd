/*
 * Stops at the first check that fails, so `reason` names one cause, and looks at the disk only
 * once the text is known to be an absolute path.
 */
#include "link/MeshPathRule.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace tsln::link {

bool isAcceptableMeshPath(const QString& path, QString* reason)
{
    auto refuse = [reason](const char* why) {
        if (reason)
            *reason = QString::fromLatin1(why);
        return false;
    };
    if (path.isEmpty())
        return refuse("empty path");
    if (!QDir::isAbsolutePath(path))
        return refuse("not an absolute path");
    const QFileInfo info(path); // exists() and isFile() follow symbolic links
    if (!info.exists())
        return refuse("no such file");
    if (!info.isFile())
        return refuse("not a regular file");
    static constexpr std::array<const char*, 5> kSuffixes = {"obj", "fbx", "gltf", "glb", "dae"};
    // suffix() takes what follows the last dot, so "rock.v2.OBJ" gives "OBJ" and passes; a
    // symbolic link is judged by its own name.
    const QString suffix = QFileInfo(path).suffix();
    for (const char* accepted : kSuffixes)
        if (suffix.compare(QLatin1String(accepted), Qt::CaseInsensitive) == 0)
            return true;
    return refuse("not a mesh file suffix");
}

} // namespace tsln::link
