#pragma once

#include "export/ExportPresetList.h"
#include "export/Exporter.h"
#include "panels/kit/ProjectObserver.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace tsln {

class ElidedPathLabel;
class Project;
class WindowContext;

// The modal "Export Textures" window. On "Settings" the user picks the output folder, a preset and
// the texture sets, may override resolution, file type, bit depth and padding, and sees for a set
// every file the export will write, named by the exporter's own planning; Export asks before
// replacing files and runs the exporter with a progress bar and a working Cancel. On "Presets"
// the user's own presets are created, copied, renamed, deleted and edited; every edit is stored at
// once, and a store that does not take it is reported in the footer.
//
// It reads the document through its window context and, as a project observer of it, is handed
// every project the main window wires and closes when a replacement begins.
class ExportDialog : public QDialog, public ProjectObserver
{
    Q_OBJECT

public:
    // Registers with `context` as a project observer; the pixels come through its session, and
    // Export waits while its gate says a save, an open, a bake or a layer rebuild runs.
    explicit ExportDialog(WindowContext& context, QWidget* parent = nullptr);
    ~ExportDialog() override;

    // The open project (null when there is none): the set list is rebuilt with every set checked
    // and the global page shown. Never called while an export runs (the window is modal).
    void setProject(Project* project) override;
    // At every opening: setProject with the context's project, so the window shows it afresh.
    void reread();
    // The project is about to be replaced: the window closes and lets go of it.
    void projectReplaced() override;
    // The mesh name that fills "$mesh".
    void setMeshName(const QString& name);

    // Whether an export is running (the event loop turns during it).
    bool isExporting() const { return running; }

    // The presets: built-ins first, then the user's own.
    const ExportPresetList& presetList() const { return presets; }
    int activePresetIndex() const { return presets.activePresetIndex; }
    // The options an export would run with now, from the override widgets.
    Exporter::Options exportOptions() const;
    // The output folder as typed, trimmed.
    QString outputFolder() const;
    // The set indices of the checked rows, in list order.
    std::vector<int> checkedSetIndices() const;

    void refreshTextureSetList();
    void refreshSettingsDetail();
    void refreshFooterSummary();
    void refreshPresetList();
    void rebuildPresetCombo();
    void selectPreset(int index);
    void refreshPresetEditor();
    // Appends a copy as a user preset, stores the list, selects and returns its index.
    int addUserPreset(const ExportPreset& preset);
    bool validOutput(int presetIndex, int outputIndex) const;

    // The widgets the window reads back, for its tests.
    struct Widgets
    {
        QTabWidget* tabs = nullptr;
        QLineEdit* folder = nullptr;
        QComboBox* presetCombo = nullptr;
        QListWidget* setList = nullptr;
        QStackedWidget* detail = nullptr;
        ElidedPathLabel* previewFolder = nullptr;
        QVBoxLayout* previewLayout = nullptr;
        QComboBox* resolution = nullptr;
        QComboBox* fileType = nullptr;
        QComboBox* bitDepth = nullptr;
        QComboBox* padding = nullptr;
        QSpinBox* paddingPx = nullptr;
        QLabel* summary = nullptr;
        QLabel* presetWarning = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* savePreset = nullptr;
        QPushButton* exportButton = nullptr;
        QListWidget* presetListWidget = nullptr;
        QPushButton* create = nullptr;
        QPushButton* duplicate = nullptr;
        QPushButton* rename = nullptr;
        QPushButton* remove = nullptr;
        QVBoxLayout* editorLayout = nullptr;
    };
    const Widgets& widgets() const { return ui; }

signals:
    // While an export runs: files written and files planned, before the window takes its events.
    void exportProgress(int written, int planned);

public slots:
    void onBrowseDirectory();
    void onResolutionChanged(int index);
    void onPaddingChanged(int index);
    void onExportClicked();
    void onPresetIndexChanged(int index);
    void onPresetListRow(int row);
    void onPresetCreate();
    void onPresetDuplicate();
    void onPresetRename();
    void onPresetDelete();
    void onSavePresetClicked();

protected:
    // Esc, Cancel and the close button cancel a running export instead of closing.
    void reject() override;

private:
    QWidget* buildSettingsTab();
    QWidget* buildTopBar();
    QWidget* buildGlobalPage();
    QWidget* buildSetColumn();
    QFrame* buildFooter();
    QWidget* buildPresetsTab();
    void restoreOverrides();

    void rebuildGlobalDepthCombo(int wantedDepth);
    void onFileTypeChanged();
    void onBitDepthChanged();
    void setAllChecks(int mode); // 0 none, 1 all, 2 invert
    void refreshSetPreview(int setIndex);
    void addPreviewRow(const struct ExportPreviewRow& row);
    int footerFileCount() const;
    int resolutionForActivePreset() const;

    // The export flow.
    bool checkReadyToExport();
    bool confirmOverwrite(const std::vector<QString>& paths, const QString& folder);
    Exporter makeExporter();
    void setRunning(bool on);
    // Waits, with the progress bar busy and Cancel taken, while the steps of the event loop redraw
    // the layers an undo or a redo asked for; false when cancelled.
    bool awaitLayerRebuild();
    void showResult(const Exporter::Result& result, int planned, const QString& folder);

    // The preset editor (ExportPresetEditor.cpp).
    QFrame* buildOutputEditCard(int presetIndex, int outputIndex);
    QComboBox* makeSlotCombo(const ExportSource& source);
    static void fillDepthCombo(QComboBox* combo, ExportFormat format, ExportBitDepth depth);
    void addOutput(int presetIndex);
    void removeOutput(int presetIndex, int outputIndex);
    void setIncluded(int presetIndex, int outputIndex, bool on);
    // Stores the user presets when `presetIndex` is one of them and notes whether the store took it.
    void store(int presetIndex);
    void storeAll();
    void noteStored(bool ok);
    ExportPreset* activePreset();

    // A message box whose text is never read as markup.
    QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A line of text from the user; false when cancelled.
    bool askText(const QString& title, const QString& label, const QString& initial, QString& text);

    Project* project = nullptr;
    WindowContext& context;
    QString meshName;
    ExportPresetList presets;
    Widgets ui;
    bool running = false;
    bool cancelRequested = false;
};

} // namespace tsln
