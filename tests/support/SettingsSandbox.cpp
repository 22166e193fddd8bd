#include "support/SettingsSandbox.h"

#include "support/SettingsPaths.h"

#include <QCoreApplication>
#include <QSettings>

namespace tsln::test {

SettingsSandbox* SettingsSandbox::innermost = nullptr;

SettingsSandbox::SettingsSandbox()
    : outer(innermost)
{
    innermost = this;
    QCoreApplication::setOrganizationName(QStringLiteral("Nerovia"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    pointAt(dir.path());
}

SettingsSandbox::~SettingsSandbox()
{
    innermost = outer;
    if (outer) {
        pointAt(outer->folder());
        return;
    }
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
