#pragma once

#include <QString>
#include <QStringList>

namespace tsln::link {

// The file work shared by the add-on installers: finding a shipped add-on beside the application and
// putting a copy of it in place of an installed one.

// Looks for "<folder>/tessalink" (folder is "blender_addon" or "godot_addon") as a folder at, in
// order, "<app>/<folder>", "<app>/../<folder>", "<app>/../share/tessaline/<folder>" and
// "<app>/../Resources/<folder>", each path cleaned. appDir defaults to the executable's folder.
// Every path tried is appended to `looked` when given. Returns the first that is a folder, else empty.
QString findBundledAddon(const QString& folder, QStringList* looked, const QString& appDir = QString());

// The message for a shipped add-on that was not found: kind is "Blender" or "Godot", looked the
// paths tried.
QString notFoundError(const QString& kind, const QStringList& looked);

// Copies the regular files and folders of `source` into `destination` (created with its parents),
// skipping hidden entries, "__pycache__" folders, symbolic links, pipes, sockets and device nodes.
// A failure stops at once and leaves what was copied so far.
bool copyDirRecursive(const QString& source, const QString& destination, QString* error);

// Puts a copy of `source` at `destination`, replacing the folder there. The copy is made in a hidden
// staging folder beside `destination` and renamed into place, so a failure leaves the installed
// folder exactly as it was and no staging folder behind. Refuses a destination that is a symbolic
// link or not a folder, and removes leftovers of an interrupted earlier install first. Nothing is
// written or removed outside `destination`'s parent, and there only the staging and set-aside folders.
bool replaceAddonFolder(const QString& source, const QString& destination, QString* error);

} // namespace tsln::link
