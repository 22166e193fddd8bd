#pragma once

#include "export/ExportPreset.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <span>
#include <vector>

// The stored form of export presets: a JSON array with one object per preset, every field always
// written, enumerations as their numbers. Reading is lenient: a key that is missing or holds another
// JSON type takes its default, and nothing is validated.
namespace tsln {

QJsonObject exportPresetToJson(const ExportPreset& preset);

// A value that is not an object reads like an empty object: no name, no description, no outputs.
ExportPreset exportPresetFromJson(const QJsonValue& value);

// The presets as a compact JSON array ("[]" for none).
QString exportPresetsToText(std::span<const ExportPreset> presets);

// Appends the presets of `text` to `presets`. Empty text holds none. False, with nothing appended,
// when the text is not JSON or its top level is not an array.
bool exportPresetsFromText(const QString& text, std::vector<ExportPreset>& presets);

} // namespace tsln
