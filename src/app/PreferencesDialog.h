#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;

namespace tsln {

// Edit › Preferences: the external editor, the history limits and the library folders, read from
// the settings at every opening. Nothing is written until the owner calls the write functions
// after OK, in the order the owner needs.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // external/imageEditorPath, captureScale, autoApplyOnSave, reprojNormalAngle, reprojThrough.
    void writeExternalEditorSettings() const;
    bool autoApplyChecked() const;
    // undo/byteBudgetMB, undo/minSteps, then undo/maxSteps raised to the minimum.
    void writeUndoSettings() const;
    // library/path trimmed, then library/extraPaths in row order.
    void writeLibrarySettings() const;

    QListWidget* pageList() const { return pages; }
    QStackedWidget* pageStack() const { return stack; }

private:
    QWidget* placeholderPage();
    QWidget* externalEditorPage();
    QWidget* historyPage();
    QWidget* libraryPage();

    QListWidget* pages = nullptr;
    QStackedWidget* stack = nullptr;
    QLineEdit* editorPath = nullptr;
    QComboBox* captureScale = nullptr;
    QCheckBox* autoApply = nullptr;
    QSpinBox* normalAngle = nullptr;
    QCheckBox* projectThrough = nullptr;
    QSpinBox* budgetMb = nullptr;
    QSpinBox* minSteps = nullptr;
    QSpinBox* maxSteps = nullptr;
    QLineEdit* libraryPath = nullptr;
    QListWidget* extraPaths = nullptr;
};

} // namespace tsln
