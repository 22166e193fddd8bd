#pragma once

#include <QList>
#include <QString>

namespace tsln::link {

// One Blender version found in the user's configuration folder.
struct BlenderInstall
{
    QString version;   // the version folder's name, such as "4.1"
    QString addonsDir; // cleaned path of that version's "scripts/addons" folder, which may not exist
};

// Installs the shipped Blender add-on and lists the user's Blender versions. Never instantiated.
class BlenderAddonInstaller
{
public:
    BlenderAddonInstaller() = delete;

    // Copies the shipped add-on (see findBundledAddon) to addonsDir + "/tessalink", replacing an older
    // copy; a failure leaves the older copy as it was. appDir defaults to the executable's folder.
    // On failure returns false and fills `error` when given.
    static bool install(const QString& addonsDir, QString* error = nullptr, const QString& appDir = QString());

    // The sub-folders of "~/.config/blender" named like "4.1", in plain text order (4.10 before 4.2).
    static QList<BlenderInstall> detect();
};

} // namespace tsln::link
