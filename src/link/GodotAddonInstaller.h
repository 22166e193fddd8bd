#pragma once

#include <QString>

namespace tsln::link {

// Installs the shipped Godot add-on into a Godot project. Never instantiated.
class GodotAddonInstaller
{
public:
    GodotAddonInstaller() = delete;

    // Copies the shipped add-on (see findBundledAddon) to projectDir + "/addons/tessalink", creating
    // "addons" when missing and replacing an older copy; a failure leaves the older copy as it was.
    // projectDir must hold "project.godot". appDir defaults to the executable's folder. On failure
    // returns false and fills `error` when given.
    static bool install(const QString& projectDir, QString* error = nullptr, const QString& appDir = QString());
};

} // namespace tsln::link
