#pragma once

#include "support/ConfigFolderSandbox.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace tsln::test {

// Points the application's settings store and its configuration folder (the gradient presets) at
// private temporary folders while it lives, so no test reads or writes the user's own settings, and
// every test starts from an empty store.
class SettingsSandbox
{
public:
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    // Points the store at `folder` instead (for example below a regular file, where nothing can be
    // written, also not by root).
    static void pointAt(const QString& folder);

    QString folder() const { return dir.path(); }
    static QVariant value(const QString& key);
    static bool contains(const QString& key);
    static void setValue(const QString& key, const QVariant& value);

private:
    QTemporaryDir dir;
    ConfigFolderSandbox config;
    // A sandbox opened inside another gives the store back to the outer one when it ends.
    SettingsSandbox* outer = nullptr;
    static SettingsSandbox* innermost;
};

} // namespace tsln::test
