/*
 * Asks what a batch of imported files is used as and where it lives, through two independent radio
 * groups. ask() builds the dialog, runs it modally and reads chosen() only after OK. The scope
 * picked then is kept in g_lastScope and preselected by the next constructor, while the kind is
 * proposed by the caller each time.
 */
#include "ImportAssetDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tsln {

namespace {

// Remembered for this run only, never stored: every start proposes Project again.
ImportScope g_lastScope = ImportScope::Project;

} // namespace

ImportAssetDialog::ImportAssetDialog(int fileCount, AssetKind proposedKind, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Import Asset"));
    auto* layout = new QVBoxLayout(this);

    // A count below 2, 0 included, gets the wording without a number.
    auto* label = new QLabel(fileCount < 2 ? tr("Import file") : tr("Import %1 files").arg(fileCount), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    auto* use = new QGroupBox(tr("Use as"), this);
    auto* useLayout = new QVBoxLayout(use);
    // Radio buttons exclude one another among siblings of one parent, so parenting each set to its
    // own group box keeps the use and the place separate choices.
    textureRadio = new QRadioButton(tr("Texture — image source (fill / mask / effect)"), use);
    textureRadio->setToolTip(tr("An image used as a texture source."));
    alphaRadio = new QRadioButton(tr("Alpha — brush stamp"), use);
    alphaRadio->setToolTip(tr("An image used as a brush stamp (b&w works best)."));
    useLayout->addWidget(textureRadio);
    useLayout->addWidget(alphaRadio);
    layout->addWidget(use);
    (proposedKind == AssetKind::Alpha ? alphaRadio : textureRadio)->setChecked(true);

    auto* where = new QGroupBox(tr("Where it lives"), this);
    auto* whereLayout = new QVBoxLayout(where);
    projectRadio = new QRadioButton(tr("Project — saved in this project file"), where);
    projectRadio->setToolTip(tr("Embedded in the .tsl; travels with the project."));
    sessionRadio = new QRadioButton(tr("Session — scratch; saved only if used"), where);
    sessionRadio->setToolTip(tr("In memory this session only; discarded on close unless used."));
    libraryRadio = new QRadioButton(tr("Library — portable, reusable across all projects"), where);
    libraryRadio->setToolTip(tr("Copied to your library folder; available everywhere."));
    whereLayout->addWidget(projectRadio);
    whereLayout->addWidget(sessionRadio);
    whereLayout->addWidget(libraryRadio);
    layout->addWidget(where);
    // Each group starts with one button checked, so chosen() has a full answer even when the user
    // only presses OK.
    QRadioButton* remembered = g_lastScope == ImportScope::Session   ? sessionRadio
                               : g_lastScope == ImportScope::Library ? libraryRadio
                                                                     : projectRadio;
    remembered->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ImportAssetDialog::~ImportAssetDialog() = default;

ImportChoice ImportAssetDialog::chosen() const
{
    ImportChoice choice;
    choice.kind = alphaRadio->isChecked() ? AssetKind::Alpha : AssetKind::Texture;
    // Anything but Session or Library falls to Project, the same default as in ImportChoice.
    choice.scope = sessionRadio->isChecked()   ? ImportScope::Session
                   : libraryRadio->isChecked() ? ImportScope::Library
                                               : ImportScope::Project;
    return choice;
}

std::optional<ImportChoice> ImportAssetDialog::ask(QWidget* parent, int fileCount, AssetKind proposedKind)
{
    ImportAssetDialog dialog(fileCount, proposedKind, parent);
    // Cancel, Escape or closing the window returns before g_lastScope is written, so a dismissed
    // dialog does not alter the next proposal.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const ImportChoice choice = dialog.chosen();
    g_lastScope = choice.scope;
    return choice;
}

} // namespace tsln
