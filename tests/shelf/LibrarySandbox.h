#pragma once

#include "support/SettingsPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace tsln::test {

// A private settings store whose library folder lies in a temporary folder: the test binaries'
// folder is writable, so the default library would otherwise land in the build tree.
class LibrarySandbox
{
public:
    LibrarySandbox()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
        QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
        pointSettingsAt(path("settings"));
        QSettings().setValue(QStringLiteral("library/path"), path("library"));
    }
    ~LibrarySandbox() { pointSettingsNowhere(); }
    LibrarySandbox(const LibrarySandbox&) = delete;
    LibrarySandbox& operator=(const LibrarySandbox&) = delete;

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString library() const { return path("library"); }

private:
    QTemporaryDir dir;
};

} // namespace tsln::test
