#pragma once

#include <QSettings>
#include <QString>

namespace tsln::test {

// Points the application's settings store (user and system scope, both formats) at `folder`.
inline void pointSettingsAt(const QString& folder)
{
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, folder);
        QSettings::setPath(format, QSettings::SystemScope, folder + QStringLiteral("/system"));
    }
}

// Points the store below a regular file, where nothing can be created (also not by root): stores
// made after a sandbox ends (a window saving its layout as it closes) fail instead of leaving
// folders behind in the temporary folder.
inline void pointSettingsNowhere()
{
    pointSettingsAt(QStringLiteral("/dev/null/settings"));
}

} // namespace tsln::test
