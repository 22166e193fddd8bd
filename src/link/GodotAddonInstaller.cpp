/*
 * Installs the shipped add-on into a Godot project after checking that a source exists and that
 * the folder really is a project. Each check returns before anything is written; the copy and swap
 * are left to replaceAddonFolder().
 */
#include "link/GodotAddonInstaller.h"

#include "link/AddonFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tsln::link {

bool GodotAddonInstaller::install(const QString& projectDir, QString* error, const QString& appDir)
{
    QStringList looked;
    const QString source = findBundledAddon(QStringLiteral("godot_addon"), &looked, appDir);
    if (source.isEmpty()) {
        if (error)
            *error = notFoundError(QStringLiteral("Godot"), looked);
        return false;
    }
    if (projectDir.trimmed().isEmpty()) {
        if (error)
            *error = QCoreApplication::translate("tsln::link", "No Godot project folder selected.");
        return false;
    }
    const QString project = QDir::cleanPath(projectDir);
    // Without this test a wrongly chosen folder would get an "addons" folder of its own.
    if (!QFileInfo::exists(project + QStringLiteral("/project.godot"))) {
        if (error)
            *error = QCoreApplication::translate("tsln::link", "Not a Godot project — no project.godot in:\n%1").arg(project);
        return false;
    }
    return replaceAddonFolder(source, project + QStringLiteral("/addons/tessalink"), error);
}

} // namespace tsln::link
