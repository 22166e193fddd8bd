/*
 * Plans files twice through the same exporter and compares the two results. The first pass counts
 * how many planned files of the checked sets share a file key; the second plans each preset output
 * for the one shown set and looks its key up in that count. Both passes must get the same preset,
 * folder, mesh name and options, or the keys would not describe the same run.
 */
#include "export/ui/ExportPreview.h"

#include "export/ExportFileNames.h"
#include "export/ui/ExportLabels.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>

namespace tsln {

// With folder "/out", "/out/a/b.png" becomes "a/b.png", while a path outside the folder starts
// with "../".
QString pathInFolder(const QString& path, const QString& folder)
{
    return QDir(QDir(folder).absolutePath()).relativeFilePath(path);
}

std::vector<ExportPreviewRow> exportPreviewRows(const Exporter& exporter, const Project& project,
                                                const ExportPreset& preset, int setIndex,
                                                const std::vector<int>& checkedSets, const QString& folder,
                                                const QString& meshName, const Exporter::Options& options)
{
    std::vector<ExportPreviewRow> rows;
    // The size is cast to int so that the comparison stays signed and -1 is refused before the
    // index is cast to size_t.
    if (setIndex < 0 || setIndex >= int(project.textureSets.size()))
        return rows;

    // How many planned files of the sets an export writes fall on each file.
    QHash<QString, int> uses;
    for (const QString& path : exporter.plannedOutputPaths(project, preset, checkedSets, folder, meshName, options))
        ++uses[Exporter::sameFileKey(path)];

    const TextureSet& set = project.textureSets[std::size_t(setIndex)];
    for (std::size_t i = 0; i < preset.outputs.size(); ++i) {
        const ExportOutput& output = preset.outputs[i];
        const Exporter::PlannedFile file = exporter.planFile(set, output, folder, meshName, options);
        ExportPreviewRow row;
        // Disabled outputs get a row too, so a row's position equals its index in the preset.
        row.outputIndex = int(i);
        row.enabled = output.enabled;
        // Taken from the planned output, not the preset's, because the plan may settle on another
        // format.
        row.extension = ExportFileNames::extensionFor(file.output.format);
        row.name = pathInFolder(file.path, folder);
        // Drops the extension and its dot: "albedo.png" loses 3 + 1 characters and leaves
        // "albedo".
        row.name.chop(row.extension.size() + 1);
        row.formatText = QStringLiteral("%1 · %2").arg(ExportLabels::formatName(int(file.output.format)),
                                                       ExportLabels::depthLabel(int(file.output.bitDepth)));
        // "²" counts as a digit to QString::arg, so the size is joined, not substituted.
        row.sizeText = QString::number(file.N) + QStringLiteral("² · ") +
                       (output.colorSpace == 1 ? QStringLiteral("sRGB") : QStringLiteral("Linear"));
        if (output.flipNormalY)
            row.sizeText += QStringLiteral(" · DX");
        // A disabled output carries no refusal. The folder test comes first, so a file that is
        // both outside and duplicated shows the folder reason.
        if (output.enabled) {
            if (!ExportFileNames::isInsideFolder(file.path, folder)) {
                row.refusal = QCoreApplication::translate("ExportDialog",
                                                          "This file would land outside the output folder; "
                                                          "the export refuses it.");
            } else if (uses.value(Exporter::sameFileKey(file.path)) > 1) {
                row.refusal = QCoreApplication::translate("ExportDialog",
                                                          "Another output of the checked texture sets writes "
                                                          "the same file; the export refuses it.");
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tsln
