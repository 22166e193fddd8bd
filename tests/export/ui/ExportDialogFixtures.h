#pragma once

#include "export/Exporter.h"
#include "export/ui/ExportDialog.h"
#include "model/Project.h"
#include "support/FakeWindowContext.h"
#include "support/ModalAnswers.h"
#include "support/SettingsSandbox.h"
#include "viewport/Viewport3D.h"

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tsln::test {

// The read-backs the export window's providers reach through the 3D view, faked: every texel of an
// image tells which set and which channel or mesh map it came from, and where it lies, so a mix-up
// of sets, channels, maps or rows shows in the files.
QImage fakeChannelComposite(int set, int position, int N);
QImage fakeBakeOutput(int set, int map, int N);
QImage fakeCoverage(int set, int N);

// Fills the view's read-back hooks with the fakes, at each set's resolution. `onRead` (when given)
// runs before each read.
void installFakeReadbacks(Viewport3D& view, const Project& project, std::function<void()> onRead = {});

// The files a run packs from the fakes, for `preset` over `sets`: path -> image, as the exporter's
// own packing makes them (the oracle of the written files).
std::vector<std::pair<QString, QImage>> expectedFiles(const Project& project, const ExportPreset& preset,
                                                      const std::vector<int>& sets, const QString& folder,
                                                      const QString& meshName, const Exporter::Options& options);

// One row of the set preview as shown.
struct ShownRow
{
    QString file;    // name and extension as the two labels show them
    QString format;  // the format cell
    QString size;    // the size cell
    QString refusal; // the row's tooltip: why the export refuses the file
    bool refused = false;
    bool included = false;
    bool nameEnabled = false;
};
std::vector<ShownRow> shownPreview(const ExportDialog& dialog);

// A rich text as the reader sees it.
QString plainText(const QString& richText);

// A message box as a test saw it.
struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Expects the next modal window to be a message box: records it and clicks `button`.
void answerBox(ModalAnswers& answers, std::vector<SeenBox>& seen, QMessageBox::StandardButton button);

// A preset of plain PNG outputs of base colour, one per stem.
ExportPreset pngPreset(const std::vector<const char*>& stems);

// The export window over a project of the sets given, with the fakes behind a view that is never
// shown, a private settings store and an empty output folder.
class ExportDialogTest : public ::testing::Test
{
public: // the rows of table tests arrange the fixture

    ExportDialogTest();
    ~ExportDialogTest() override;

    // Replaces the project's sets (name, resolution), each with base colour, roughness and metallic.
    void setSets(const std::vector<std::pair<const char*, int>>& sets);
    // Builds the window (again) and hands it the project, the view, the mesh name and the folder.
    void openDialog(const QString& meshName = QStringLiteral("Mesh"));
    // Makes the set's row current, which shows its preview.
    void showSet(int set);
    // Adds `preset` as a user preset and selects it.
    int usePreset(const ExportPreset& preset);
    QString outPath(const QString& name) const;

    SettingsSandbox settings;
    QTemporaryDir dir;
    QString out; // the output folder, existing and empty
    Project project;
    std::unique_ptr<Viewport3D> view;
    FakeWindowContext context; // the view's session, the gate open
    std::unique_ptr<ExportDialog> dialog;
};

} // namespace tsln::test
