/*
 * Converts the user's templates between ProjectTemplate values and one JSON string in the
 * settings. Loading is tolerant: text that does not parse to an array gives an empty list,
 * unusable elements are skipped, and channel lists are repaired before a template is handed out.
 * Saving replaces the whole string, so a caller that changes one template has to pass the others
 * too. Channel kinds are stored as names, and both directions rely on kStoreNames being in the
 * numeric order of ChannelKind.
 */
#include "app/ProjectTemplateStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>

#include <algorithm>
#include <array>

namespace tsln {

namespace {

const QString kUserTemplatesKey = QStringLiteral("project/userTemplates");

// Store names by kind; these differ from the display names ("AO" for ambient occlusion).
constexpr std::array<const char*, kChannelKindCount> kStoreNames = {
    "BaseColor", "Roughness", "Metallic", "Normal", "Height", "Emissive", "Opacity", "AO",
};

// Exact, case-sensitive; every other text, "BaseColor" included, is the base colour.
ChannelKind kindFromStoreName(const QString& name)
{
    for (int k = 1; k < kChannelKindCount; ++k) {
        if (name == QLatin1String(kStoreNames[k]))
            return static_cast<ChannelKind>(k);
    }
    return ChannelKind::BaseColor;
}

QString storeName(ChannelKind kind)
{
    const int k = static_cast<int>(kind);
    // A value outside the table is written under the first name instead of indexing past the end.
    return QLatin1String(k >= 0 && k < kChannelKindCount ? kStoreNames[k] : kStoreNames[0]);
}

} // namespace

std::vector<ProjectTemplate> loadUserProjectTemplates()
{
    QString text;
    {
        QSettings settings;
        text = settings.value(kUserTemplatesKey).toString();
    }
    std::vector<ProjectTemplate> templates;
    if (text.isEmpty())
        return templates;

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        return templates;

    for (const QJsonValue& element : doc.array()) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        ProjectTemplate tpl;
        tpl.name = object.value(QLatin1String("name")).toString().toStdString();
        if (tpl.name.empty())
            continue;
        for (const QJsonValue& channel : object.value(QLatin1String("channels")).toArray()) {
            // An unknown name or a non-string entry becomes base colour, so ["Foo", "BaseColor"]
            // loads as a single BaseColor.
            const ChannelKind kind = kindFromStoreName(channel.toString());
            if (std::find(tpl.kinds.begin(), tpl.kinds.end(), kind) == tpl.kinds.end())
                tpl.kinds.push_back(kind);
        }
        // Reached when "channels" is absent, empty or not an array, since toArray() then yields
        // nothing to loop over.
        if (tpl.kinds.empty())
            tpl.kinds.push_back(ChannelKind::BaseColor);
        tpl.builtIn = false;
        templates.push_back(std::move(tpl));
    }
    return templates;
}

std::vector<ProjectTemplate> allProjectTemplates()
{
    std::vector<ProjectTemplate> templates = builtinProjectTemplates();
    std::vector<ProjectTemplate> user = loadUserProjectTemplates();
    templates.insert(templates.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return templates;
}

void saveUserProjectTemplates(const std::vector<ProjectTemplate>& templates)
{
    QJsonArray array;
    for (const ProjectTemplate& tpl : templates) {
        QJsonArray channels;
        for (ChannelKind kind : tpl.kinds)
            channels.append(storeName(kind));
        // The builtIn flag is not stored; whatever is saved here loads again as a user template.
        QJsonObject object;
        object.insert(QLatin1String("name"), QString::fromStdString(tpl.name));
        object.insert(QLatin1String("channels"), channels);
        array.append(object);
    }
    const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));

    QSettings settings;
    settings.setValue(kUserTemplatesKey, text);
    // Writes the change out now, so that the status tested next reflects this write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning("ProjectTemplateStore: the user templates could not be written to the settings file %s",
                 qPrintable(settings.fileName()));
}

} // namespace tsln
