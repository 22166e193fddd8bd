#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tsln::test {

// Points the per-user configuration folder (XDG_CONFIG_HOME, where the application's configuration
// location and its gradient presets live) at a private temporary folder while it lives, so no test
// reads or writes the user's own files. The earlier value comes back afterwards.
class ConfigFolderSandbox
{
public:
    ConfigFolderSandbox() : hadValue(qEnvironmentVariableIsSet(kVariable)), previous(qgetenv(kVariable))
    {
        pointAt(dir.path());
    }
    ~ConfigFolderSandbox()
    {
        if (hadValue)
            qputenv(kVariable, previous);
        else
            qunsetenv(kVariable);
    }
    ConfigFolderSandbox(const ConfigFolderSandbox&) = delete;
    ConfigFolderSandbox& operator=(const ConfigFolderSandbox&) = delete;

    QString folder() const { return dir.path(); }
    // Points the configuration folder elsewhere, for example at a regular file, below which nothing
    // can be created, also not by root.
    static void pointAt(const QString& folder) { qputenv(kVariable, folder.toUtf8()); }

private:
    static constexpr const char* kVariable = "XDG_CONFIG_HOME";
    QTemporaryDir dir;
    bool hadValue;
    QByteArray previous;
};

} // namespace tsln::test
