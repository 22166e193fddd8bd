#pragma once

#include "model/GradientStop.h"

#include <QString>

#include <vector>

namespace tsln::gradientpresets {

// A named colour ramp offered by the gradient tool.
struct GradientPreset
{
    QString name;
    std::vector<GradientStop> stops; // in ramp order

    bool operator==(const GradientPreset&) const = default;
};

// The nine ramps every installation offers, in display order.
std::vector<GradientPreset> builtins();

// "gradient_presets.json" in the writable application configuration folder: the user's presets.
QString userFilePath();

// The user's presets from "gradient_presets.json" in the writable configuration folder, or from
// `path`. Lenient: a missing, unreadable or malformed file gives none; presets without a name or
// with fewer than two stops are skipped; missing numbers take their defaults.
std::vector<GradientPreset> loadUser();
std::vector<GradientPreset> loadUser(const QString& path);

// Replaces the user file with `presets` (creating its folder when missing). True only once the new
// file is in place; on any failure the previous file stays as it was and `error` says why.
bool saveUser(const std::vector<GradientPreset>& presets, QString* error = nullptr);
bool saveUser(const QString& path, const std::vector<GradientPreset>& presets, QString* error = nullptr);

} // namespace tsln::gradientpresets
