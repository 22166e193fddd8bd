#pragma once

#include "export/Exporter.h"

#include <QString>

#include <vector>

namespace tsln {

class Project;

// What the export window lists for one texture set: a row per output of the preset, enabled or
// not, each planned by the exporter itself, so the names shown are the files a run writes.
struct ExportPreviewRow
{
    int outputIndex = 0;
    bool enabled = true;
    QString name;       // the planned path relative to the folder, without "." and the extension
    QString extension;  // of the effective format
    QString formatText; // "PNG · 16-bit": the effective format and depth
    QString sizeText;   // "2048² · sRGB", with " · DX" for a flipped green
    QString refusal;    // why a run would refuse this file; empty when it would write it
};

// The rows for set `setIndex` of `project` through `preset`. `checkedSets` are the sets an export
// would write now: an enabled row is refused when its path lies outside `folder` or when two
// outputs of those sets plan the same file. Empty for a set index out of range.
std::vector<ExportPreviewRow> exportPreviewRows(const Exporter& exporter, const Project& project,
                                                const ExportPreset& preset, int setIndex,
                                                const std::vector<int>& checkedSets, const QString& folder,
                                                const QString& meshName, const Exporter::Options& options);

// `path` relative to `folder` as the window shows it.
QString pathInFolder(const QString& path, const QString& folder);

} // namespace tsln
