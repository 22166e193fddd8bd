/*
 * Supplies a fixed set of colour ramps and keeps the user's own ramps in a JSON file. The
 * overloads without a path forward to those taking one, with the path from userFilePath(). Loading
 * and saving share one layout, an array of objects with a name and a list of stops, so a key
 * changed on one side must change on the other. Loading drops what it can't use without a report,
 * while a failed save is logged and described to the caller.
 */
#include "panels/kit/GradientPresetStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <initializer_list>

namespace tsln::gradientpresets {

namespace {

struct Rgb
{
    float r, g, b;
};

// Spaces the colours evenly from 0 to 1, all opaque. It needs at least two colours, since the
// spacing divides by their number less one: four colours land at 0, 1/3, 2/3 and 1.
std::vector<GradientStop> ramp(std::initializer_list<Rgb> colours)
{
    std::vector<GradientStop> stops;
    const float last = float(colours.size() - 1);
    // The size of stops is read before the push, so it serves as the index of the current colour.
    for (const Rgb& c : colours)
        stops.push_back({float(stops.size()) / last, c.r, c.g, c.b, 1.0f});
    return stops;
}

// A number beyond a float's range reads as missing: as an infinity it would reach the ramp and could
// not be saved again.
float number(const QJsonObject& object, const char* key, float fallback)
{
    // A missing key, or a number stored as a string, is no double and gives the fallback.
    const QJsonValue value = object.value(QLatin1String(key));
    const float number = value.isDouble() ? float(value.toDouble()) : fallback;
    return std::isfinite(number) ? number : fallback;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("GradientPresets", text);
}

// Returns false so that a failing step can log, report and leave in one statement. A null error
// drops only the caller's copy of the message.
bool fail(QString* error, const QString& message)
{
    qWarning().noquote() << "GradientPresets:" << message;
    if (error)
        *error = message;
    return false;
}

} // namespace

// The folder depends on the application's name and organisation, so these must be set before the
// first call.
QString userFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/gradient_presets.json");
}

std::vector<GradientPreset> builtins()
{
    return {
        {QStringLiteral("Black \u2192 White"), ramp({{0, 0, 0}, {1, 1, 1}})},
        {QStringLiteral("White \u2192 Black"), ramp({{1, 1, 1}, {0, 0, 0}})},
        {QStringLiteral("Red \u2192 Green \u2192 Blue"), ramp({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})},
        {QStringLiteral("Spectrum"),
         ramp({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}})},
        {QStringLiteral("Rainbow"),
         ramp({{1, 0, 0}, {1, 0.5f, 0}, {1, 1, 0}, {0, 0.8f, 0}, {0, 0.4f, 1}, {0.4f, 0, 0.8f}})},
        {QStringLiteral("Sunset"),
         ramp({{0.1f, 0.05f, 0.3f}, {0.55f, 0.12f, 0.4f}, {0.95f, 0.4f, 0.25f}, {1, 0.85f, 0.4f}})},
        {QStringLiteral("Fire"), ramp({{0, 0, 0}, {0.6f, 0, 0}, {1, 0.4f, 0}, {1, 0.9f, 0.2f}, {1, 1, 1}})},
        {QStringLiteral("Ocean"),
         ramp({{0, 0.05f, 0.15f}, {0, 0.25f, 0.45f}, {0, 0.55f, 0.6f}, {0.5f, 0.85f, 0.8f}})},
        {QStringLiteral("Grayscale Steps"),
         ramp({{0.1f, 0.1f, 0.1f}, {0.4f, 0.4f, 0.4f}, {0.7f, 0.7f, 0.7f}, {1, 1, 1}})},
    };
}

std::vector<GradientPreset> loadUser()
{
    return loadUser(userFilePath());
}

std::vector<GradientPreset> loadUser(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Text that does not parse gives a null document, which is no array either and ends here too.
    if (!document.isArray())
        return {};

    std::vector<GradientPreset> presets;
    for (const QJsonValue& entry : document.array()) {
        // An entry that is no object reads as an empty one, so it has no name and is skipped
        // below.
        const QJsonObject object = entry.toObject();
        GradientPreset preset;
        preset.name = object.value(QLatin1String("name")).toString();
        for (const QJsonValue& stopValue : object.value(QLatin1String("stops")).toArray()) {
            const QJsonObject stop = stopValue.toObject();
            // Stops keep the order of the file, and finite values pass through without clamping or
            // sorting.
            preset.stops.push_back({number(stop, "pos", 0.0f), number(stop, "r", 0.0f),
                                    number(stop, "g", 0.0f), number(stop, "b", 0.0f),
                                    number(stop, "a", 1.0f)});
        }
        if (!preset.name.isEmpty() && preset.stops.size() >= 2)
            presets.push_back(std::move(preset));
    }
    return presets;
}

bool saveUser(const std::vector<GradientPreset>& presets, QString* error)
{
    return saveUser(userFilePath(), presets, error);
}

bool saveUser(const QString& path, const std::vector<GradientPreset>& presets, QString* error)
{
    // Every preset is written as given, but one without a name or with fewer than two stops will
    // not come back from loadUser.
    QJsonArray array;
    for (const GradientPreset& preset : presets) {
        QJsonArray stops;
        for (const GradientStop& s : preset.stops) {
            stops.append(QJsonObject{{QStringLiteral("pos"), double(s.pos)},
                                     {QStringLiteral("r"), double(s.r)},
                                     {QStringLiteral("g"), double(s.g)},
                                     {QStringLiteral("b"), double(s.b)},
                                     {QStringLiteral("a"), double(s.a)}});
        }
        array.append(QJsonObject{{QStringLiteral("name"), preset.name}, {QStringLiteral("stops"), stops}});
    }
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);

    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(error, tr("Could not create the folder %1.").arg(folder));

    // The new text goes to a temporary file that replaces the old one only once it is whole. Writes
    // of a small file stay in the device's buffer, and the save file's commit does not report a
    // failed final write of that buffer: the explicit flush is what catches a full disk here.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, tr("Could not open %1 for writing: %2").arg(path, file.errorString()));
    // A short count and the -1 of a failed write both differ from the size.
    if (file.write(text) != text.size() || !file.flush()) {
        // Taken before the cancel, which can put its own text in place of the cause.
        const QString reason = file.errorString();
        file.cancelWriting();
        // One arg call fills both places, so a path that itself contains %2 is not expanded again.
        return fail(error, tr("Could not write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        return fail(error, tr("Could not replace %1: %2").arg(path, file.errorString()));
    // Success leaves error untouched, so callers must go by the result and not by an empty
    // message.
    return true;
}

} // namespace tsln::gradientpresets
