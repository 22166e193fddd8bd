#include "support/SettingsSandbox.h"

#include "support/SettingsPaths.h"

#include <QCoreApplication>
#include <QSettings>

namespace tsln::test {

SettingsSandbox::SettingsSandbox()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    pointAt(dir.path());
}

SettingsSandbox::~SettingsSandbox()
{
    // Later stores must not land in the user's folder either, nor in this one once it is gone.
    pointSettingsNowhere();
}

void SettingsSandbox::pointAt(const QString& folder)
{
    pointSettingsAt(folder);
}

QVariant SettingsSandbox::value(const QString& key)
{
    return QSettings().value(key);
}

bool SettingsSandbox::contains(const QString& key)
{
    return QSettings().contains(key);
}

void SettingsSandbox::setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
}

} // namespace tsln::test
