/*
 * Builds a modal settings window in which a list on the left picks one of the stacked pages on the
 * right. The constructor builds every page at once, so the control pointers are set before a write
 * function can use them. Each page with controls fills them from QSettings, and a matching write
 * function later stores the controls' values under the same keys. A key is therefore spelled in
 * two places, and both have to change together. OK and Cancel only close the dialog with a result;
 * they store nothing themselves.
 */
#include "PreferencesDialog.h"

#include "shelf/AssetLibrary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

// A line edit that takes the spare width, with a button beside it.
QWidget* fieldWithButton(QLineEdit* field, QPushButton* button)
{
    // Both widgets arrive without a parent; adding them to this row's layout makes the row own
    // them.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // Without margins the row lines up with the plain fields in the other rows of the form.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

} // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Preferences"));
    setModal(true);
    resize(660, 480);

    pages = new QListWidget;
    pages->setFixedWidth(180);
    stack = new QStackedWidget;
    const QStringList titles = {tr("General"),           tr("Viewport & display"), tr("External editor"),
                                tr("Painting defaults"), tr("History & memory"),   tr("Library"),
                                tr("Performance")};
    // List rows and stack indexes have to match one to one, so each title adds exactly one page, a
    // placeholder where there are no controls. The numbers 2, 4 and 5 are positions in `titles`: a
    // title inserted before them shifts the pages unless the numbers move too.
    for (int row = 0; row < titles.size(); ++row) {
        pages->addItem(titles[row]);
        QWidget* page = row == 2 ? externalEditorPage() : row == 4 ? historyPage() : row == 5 ? libraryPage()
                                                                                              : placeholderPage();
        stack->addWidget(page);
    }
    // Connected before the first row is chosen, so that choosing it also switches the stack. In
    // the other order the list would mark row 2 while the stack still showed page 0.
    connect(pages, &QListWidget::currentRowChanged, stack, &QStackedWidget::setCurrentIndex);
    pages->setCurrentRow(2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* right = new QVBoxLayout;
    right->addWidget(stack, 1);
    right->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(right, 1);
}

QWidget* PreferencesDialog::placeholderPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // This stretch and the one after the label share the spare height, which keeps the text in the
    // middle of the page.
    layout->addStretch();
    auto* label = new QLabel(tr("Nothing here yet."));
    label->setEnabled(false);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

QWidget* PreferencesDialog::externalEditorPage()
{
    const QSettings settings;
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);

    // A key never stored reads as an empty string, which lets the placeholder show.
    editorPath = new QLineEdit(settings.value(QStringLiteral("external/imageEditorPath")).toString());
    editorPath->setObjectName(QStringLiteral("editorPath"));
    editorPath->setPlaceholderText(tr("System default if empty"));
    auto* browse = new QPushButton(tr("Browse…"));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(this, tr("Choose External Image Editor"),
                                                            editorPath->text(), tr("All files (*)"));
        // A cancelled file dialog returns an empty string, and the path already in the field then
        // stays.
        if (!chosen.isEmpty())
            editorPath->setText(chosen);
    });
    form->addRow(tr("Editor application:"), fieldWithButton(editorPath, browse));

    captureScale = new QComboBox;
    captureScale->setObjectName(QStringLiteral("captureScale"));
    captureScale->addItems({tr("Viewport ×1"), tr("Viewport ×2"), tr("Viewport ×4")});
    const int scale = settings.value(QStringLiteral("external/captureScale"), 1).toInt();
    // Turns the stored factor into a row: 1 gives row 0, 2 gives row 1, 4 gives row 2. Any other
    // number, such as 3, also selects row 0. The table in writeExternalEditorSettings is the
    // inverse and has to keep the same order as the items.
    captureScale->setCurrentIndex(scale == 2 ? 1 : scale == 4 ? 2 : 0);
    form->addRow(tr("Capture resolution:"), captureScale);

    autoApply = new QCheckBox(tr("Reproject automatically when you save"));
    autoApply->setObjectName(QStringLiteral("autoApply"));
    autoApply->setChecked(settings.value(QStringLiteral("external/autoApplyOnSave"), true).toBool());
    form->addRow(tr("Auto-apply on save:"), autoApply);

    normalAngle = new QSpinBox;
    normalAngle->setObjectName(QStringLiteral("normalAngle"));
    normalAngle->setRange(40, 90);
    normalAngle->setSuffix(QStringLiteral("°"));
    // The spin box clamps to the range set above: a stored 20 shows as 40, and 40 is what a later
    // write stores.
    normalAngle->setValue(settings.value(QStringLiteral("external/reprojNormalAngle"), 80).toInt());
    form->addRow(tr("Grazing-angle falloff:"), normalAngle);

    projectThrough = new QCheckBox(tr("Also paint the hidden / occluded side"));
    projectThrough->setObjectName(QStringLiteral("projectThrough"));
    projectThrough->setChecked(settings.value(QStringLiteral("external/reprojThrough"), false).toBool());
    form->addRow(tr("Project through:"), projectThrough);
    return page;
}

QWidget* PreferencesDialog::historyPage()
{
    const QSettings settings;
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // Makes one spin box from its settings key. The settings are captured by reference, which
    // holds because the lambda is called only inside this function.
    auto spin = [&settings](int low, int high, const char* key, int fallback) {
        auto* box = new QSpinBox;
        box->setObjectName(QString::fromLatin1(key).mid(5)); // "byteBudgetMB", "minSteps", "maxSteps"
        // The range comes before the value because a new QSpinBox ends at 99 and would cut the
        // default budget of 512 down to that.
        box->setRange(low, high);
        box->setValue(settings.value(QLatin1String(key), fallback).toInt()); // clamped to the range
        return box;
    };
    budgetMb = spin(16, 16384, "undo/byteBudgetMB", 512);
    budgetMb->setSuffix(QStringLiteral(" MB"));
    // The two step boxes don't limit each other while the dialog is open; writeUndoSettings
    // settles a minimum above the maximum.
    minSteps = spin(1, 1000, "undo/minSteps", 10);
    maxSteps = spin(1, 1000, "undo/maxSteps", 100);
    form->addRow(tr("Undo memory limit:"), budgetMb);
    form->addRow(tr("Minimum undo steps:"), minSteps);
    form->addRow(tr("Maximum undo steps:"), maxSteps);
    return page;
}

QWidget* PreferencesDialog::libraryPage()
{
    const QSettings settings;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* form = new QFormLayout;
    libraryPath = new QLineEdit(settings.value(QStringLiteral("library/path")).toString());
    libraryPath->setObjectName(QStringLiteral("libraryPath"));
    // The placeholder only displays the default folder. The field's text stays empty, so an
    // untouched field is stored as an empty path, not as this one.
    libraryPath->setPlaceholderText(QDir(util::portableWritableRoot()).filePath(QStringLiteral("TSL library")) +
                                    tr("   (default)"));
    auto* browse = new QPushButton(tr("Browse…"));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose Library Folder"), libraryPath->text());
        if (!chosen.isEmpty())
            libraryPath->setText(chosen);
    });
    form->addRow(tr("Library folder:"), fieldWithButton(libraryPath, browse));
    layout->addLayout(form);

    layout->addWidget(new QLabel(tr("Additional library folders (scanned, read-only):")));
    extraPaths = new QListWidget;
    extraPaths->setObjectName(QStringLiteral("extraPaths"));
    extraPaths->setSelectionMode(QAbstractItemView::ExtendedSelection);
    extraPaths->addItems(settings.value(QStringLiteral("library/extraPaths")).toStringList());
    layout->addWidget(extraPaths, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(tr("Add…"));
    auto* remove = new QPushButton(tr("Remove"));
    connect(add, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, tr("Add Library Folder"));
        // Skips a cancelled dialog and a folder whose path is already listed with exactly the same
        // text.
        if (!chosen.isEmpty() && extraPaths->findItems(chosen, Qt::MatchExactly).isEmpty())
            extraPaths->addItem(chosen);
    });
    // Deleting an item also takes it out of its list widget. selectedItems returns a list of its
    // own, so the deletions don't disturb the loop, and an empty selection does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(extraPaths->selectedItems()); });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    return page;
}

void PreferencesDialog::writeExternalEditorSettings() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("external/imageEditorPath"), editorPath->text());
    const int scales[] = {1, 2, 4};
    // Row 2 stores 4. A combo box without a selection reports -1, which the clamp turns into row 0
    // and so into factor 1.
    settings.setValue(QStringLiteral("external/captureScale"), scales[std::clamp(captureScale->currentIndex(), 0, 2)]);
    settings.setValue(QStringLiteral("external/autoApplyOnSave"), autoApply->isChecked());
    settings.setValue(QStringLiteral("external/reprojNormalAngle"), normalAngle->value());
    settings.setValue(QStringLiteral("external/reprojThrough"), projectThrough->isChecked());
}

// Answers from the check box, not from the settings, so the result is the same before and after
// writeExternalEditorSettings.
bool PreferencesDialog::autoApplyChecked() const
{
    return autoApply->isChecked();
}

void PreferencesDialog::writeUndoSettings() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("undo/byteBudgetMB"), budgetMb->value());
    settings.setValue(QStringLiteral("undo/minSteps"), minSteps->value());
    // With a minimum of 50 and a maximum of 20, 50 is stored for both. Only the stored value is
    // raised; the spin box keeps showing 20.
    settings.setValue(QStringLiteral("undo/maxSteps"), std::max(maxSteps->value(), minSteps->value()));
}

void PreferencesDialog::writeLibrarySettings() const
{
    QSettings settings;
    // A path made only of spaces is stored as empty, the same as a field left blank.
    settings.setValue(QStringLiteral("library/path"), libraryPath->text().trimmed());
    QStringList folders;
    for (int row = 0; row < extraPaths->count(); ++row)
        folders.append(extraPaths->item(row)->text());
    // Written even when no folder is left, so that removing the last one replaces the earlier
    // list.
    settings.setValue(QStringLiteral("library/extraPaths"), folders);
}

} // namespace tsln
