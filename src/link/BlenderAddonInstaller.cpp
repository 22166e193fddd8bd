/*
 * Copies the shipped add-on folder into a Blender addons folder and lists the version folders
 * under the user's Blender configuration. The addonsDir values from detect() are what install()
 * expects. install() itself only finds the source and checks its argument, leaving the copying and
 * the swap to replaceAddonFolder().
 */
#include "link/BlenderAddonInstaller.h"

#include "link/AddonFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tsln::link {

namespace {

// Blender keeps one configuration folder per major.minor version.
const QRegularExpression& kVersion()
{
    static const QRegularExpression expression(QStringLiteral("^\\d+\\.\\d+$"));
    return expression;
}

bool isVersionName(const QString& name)
{
    // "$" also matches before a final line feed, so the match must cover the whole name.
    const QRegularExpressionMatch match = kVersion().match(name);
    // For "4.1" followed by a line feed the match covers 3 of 4 characters, so the name is
    // refused.
    return match.hasMatch() && match.capturedLength() == name.size();
}

} // namespace

bool BlenderAddonInstaller::install(const QString& addonsDir, QString* error, const QString& appDir)
{
    QStringList looked;
    const QString source = findBundledAddon(QStringLiteral("blender_addon"), &looked, appDir);
    if (source.isEmpty()) {
        if (error)
            *error = notFoundError(QStringLiteral("Blender"), looked);
        return false;
    }
    if (addonsDir.trimmed().isEmpty()) {
        if (error)
            *error = QCoreApplication::translate("tsln::link", "No Blender addons folder selected.");
        return false;
    }
    // Trimming only served the emptiness test: the path keeps its blanks. cleanPath drops a
    // trailing slash, so "/x/addons/" gives "/x/addons/tessalink".
    const QString destination = QDir::cleanPath(addonsDir) + QStringLiteral("/tessalink");
    return replaceAddonFolder(source, destination, error);
}

QList<BlenderInstall> BlenderAddonInstaller::detect()
{
    QList<BlenderInstall> installs;
    const QString base = QDir::homePath() + QStringLiteral("/.config/blender");
    // Without a configuration folder the result is an empty list, not an error.
    if (!QFileInfo(base).isDir())
        return installs;
    QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end()); // plain text order, independent of the locale
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')) || !isVersionName(name))
            continue;
        installs.append({name, QDir::cleanPath(base + QLatin1Char('/') + name + QStringLiteral("/scripts/addons"))});
    }
    return installs;
}

} // namespace tsln::link
