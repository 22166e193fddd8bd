/*
 * Collects a mesh file, a project template and a canvas resolution, and accepts only once the mesh
 * has been loaded. Create starts the load on a worker thread; a watcher brings the result back to
 * the dialog's thread, where it is checked against the memory budget before the choices are
 * remembered and the dialog closes. A failed load or a refusal leaves the dialog open for another
 * try. While a load runs, the loading flag blocks a second one and a change of file, and closing
 * the dialog drops the pending result.
 */
#include "app/NewProjectDialog.h"

#include "app/MeshImport.h"
#include "app/ProjectMemory.h"
#include "app/ProjectTemplateManagerDialog.h"
#include "app/ProjectTemplateStore.h"
#include "mesh/MeshFile.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tsln {

namespace {

const QString kLastDirKey = QStringLiteral("newproject/lastDir");
const QString kLastTemplateKey = QStringLiteral("newproject/lastTemplate");
const QString kLastResolutionKey = QStringLiteral("newproject/lastResolution");

// Must be one of kResolutions: buildUi falls back to this entry when the remembered size isn't
// offered.
constexpr int kDefaultResolution = 2048;
// The largest entry equals mesh_import::kMaxLinkResolution, which is defined as the largest size
// offered here, so the two have to change together.
constexpr int kResolutions[] = {256, 512, 1024, 2048, 4096};

// The rules select widgets by object name. A name set in buildUi that differs from the one here
// leaves that widget without its style.
const char* const kStyleSheet = R"(
QDialog#newProjectDialog { background: #232323; }
QLabel#dialogSection { color: #6a6a6a; text-transform: uppercase; letter-spacing: 1px; font-weight: 600; font-size: 10px; }
QLabel#fieldLabel { color: #b0b0b0; font-size: 11px; }
QComboBox#configCombo { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 4px 8px; border-radius: 2px; font-size: 11px; }
QPushButton#selectBtn, QPushButton#footerBtn { background: #2e2e2e; border: 1px solid #353535; color: #d0d0d0; padding: 4px 14px; border-radius: 2px; font-size: 11px; }
QPushButton#selectBtn:hover, QPushButton#footerBtn:hover { background: #383838; }
QPushButton#footerBtnPrimary { background: #4a3320; border: 1px solid #ff9933; color: #ff9933; padding: 4px 18px; border-radius: 2px; font-size: 11px; font-weight: 600; }
QPushButton#footerBtnPrimary:hover { background: #5a3f28; }
QPushButton#footerBtnPrimary:disabled { background: #1e1e1e; border: 1px solid #2a2a2a; color: #565656; }
QToolButton#advancedToggle { color: #b0b0b0; font-size: 11px; border: none; padding: 2px; }
QToolButton#advancedToggle:hover { color: #d0d0d0; }
QFrame#hline { background: #353535; max-height: 1px; min-height: 1px; border: none; }
)";

const char* const kNoFileStyle = "color:#6a6a6a; font-style:italic;";
const char* const kFileStyle = "color:#d0d0d0;";

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

} // namespace

bool meshHasUsableUvs(const Mesh& mesh)
{
    return mesh_import::hasUsableUvs(mesh);
}

// What the worker hands back. A null mesh means the load failed, and the error then holds the text
// shown to the user. Copying the result shares the mesh and doesn't duplicate its data.
struct NewProjectDialog::LoadResult
{
    std::shared_ptr<const Mesh> mesh;
    QString error;
};

NewProjectDialog::NewProjectDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("New project"));
    setModal(true);
    setMinimumWidth(560);
    setObjectName(QStringLiteral("newProjectDialog"));
    // The templates have to be read before buildUi, which fills the combo box from them. The
    // Create button can be refreshed only afterwards, when it exists.
    templates = allProjectTemplates();
    buildUi();
    refreshCreateEnabled();
    // Cancel, Escape or closing the window during a load: the dialog is done at once.
    connect(this, &QDialog::finished, this, &NewProjectDialog::dropPendingLoad);
}

// Only kept here; onManageTemplates passes the kinds on when it opens the template manager, so a
// later call has no effect on a manager already open.
void NewProjectDialog::setCurrentChannelKinds(std::vector<ChannelKind> kinds)
{
    currentChannelKinds = std::move(kinds);
}

// Creates the widgets, connects them, and restores the remembered choices last, because these are
// looked up among the entries already in the combo boxes.
void NewProjectDialog::buildUi()
{
    setStyleSheet(QLatin1String(kStyleSheet));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 16);
    root->setSpacing(12);

    auto* section = new QLabel(tr("Basic Settings"), this);
    section->setObjectName(QStringLiteral("dialogSection"));
    root->addWidget(section);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);

    auto* meshRow = new QHBoxLayout;
    meshRow->setSpacing(10);
    meshNameLabel = new QLabel(this);
    meshRow->addWidget(meshNameLabel, 1);
    selectButton = new QPushButton(tr("Select…"), this);
    selectButton->setObjectName(QStringLiteral("selectBtn"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press the
    // one with the focus. Turning it off here and on the other secondary buttons leaves Enter to
    // Create.
    selectButton->setAutoDefault(false);
    meshRow->addWidget(selectButton);
    grid->addWidget(fieldLabel(tr("3D mesh"), this), 0, 0);
    grid->addLayout(meshRow, 0, 1);

    auto* templateRow = new QHBoxLayout;
    templateRow->setSpacing(10);
    templateCombo = new QComboBox(this);
    templateCombo->setObjectName(QStringLiteral("configCombo"));
    templateCombo->setToolTip(
        tr("Which PBR channels the new project starts with. You can add or remove channels anytime afterward."));
    // Entries are added in the order of the templates, because selectedTemplate uses the combo
    // box's index directly as an index into that list.
    for (const ProjectTemplate& tpl : templates)
        templateCombo->addItem(QString::fromStdString(tpl.name));
    templateRow->addWidget(templateCombo, 1);
    manageButton = new QPushButton(tr("Manage…"), this);
    manageButton->setObjectName(QStringLiteral("selectBtn"));
    manageButton->setAutoDefault(false);
    manageButton->setToolTip(tr("Create, edit, or delete your own project templates."));
    templateRow->addWidget(manageButton);
    grid->addWidget(fieldLabel(tr("Project template"), this), 1, 0);
    grid->addLayout(templateRow, 1, 1);

    resolutionCombo = new QComboBox(this);
    resolutionCombo->setObjectName(QStringLiteral("configCombo"));
    resolutionCombo->setToolTip(tr("Canvas resolution. This is FIXED for the life of the project and cannot be "
                                   "changed later — pick the size you'll work at. (Export can upscale to a larger "
                                   "output.)"));
    // The size travels as the entry's data, so resolution() and the lookup of the remembered size
    // don't depend on the label text.
    for (int size : kResolutions)
        resolutionCombo->addItem(QStringLiteral("%1 x %1").arg(size), size);
    grid->addWidget(fieldLabel(tr("Document resolution (px)"), this), 2, 0);
    grid->addWidget(resolutionCombo, 2, 1);

    QLabel* note = fieldLabel(tr("⚠ This cannot be changed after the project is created."), this);
    note->setStyleSheet(QStringLiteral("color: #d6a050; font-size: 10px;"));
    note->setWordWrap(true);
    grid->addWidget(note, 3, 1);
    root->addLayout(grid);

    advancedToggle = new QToolButton(this);
    advancedToggle->setObjectName(QStringLiteral("advancedToggle"));
    advancedToggle->setText(tr("Advanced Settings"));
    advancedToggle->setCheckable(true);
    advancedToggle->setChecked(false);
    advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle->setArrowType(Qt::RightArrow);
    root->addWidget(advancedToggle);

    advancedPanel = new QWidget(this);
    auto* advancedLayout = new QVBoxLayout(advancedPanel);
    advancedLayout->setContentsMargins(8, 0, 0, 0);
    QLabel* advancedNote = fieldLabel(
        tr("Normal-map convention, UV tiling, and import options will appear here in a future update."), advancedPanel);
    advancedNote->setWordWrap(true);
    advancedLayout->addWidget(advancedNote);
    // Hidden to match the unchecked toggle; onAdvancedToggled runs only when the toggle changes,
    // so the starting state has to be set by hand.
    advancedPanel->hide();
    root->addWidget(advancedPanel);

    root->addStretch(1);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setObjectName(QStringLiteral("hline"));
    root->addWidget(rule);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("footerBtn"));
    cancelButton->setAutoDefault(false);
    footer->addWidget(cancelButton);
    createButton = new QPushButton(tr("Create"), this);
    createButton->setObjectName(QStringLiteral("footerBtnPrimary"));
    createButton->setDefault(true);
    footer->addWidget(createButton);
    root->addLayout(footer);

    connect(selectButton, &QPushButton::clicked, this, &NewProjectDialog::onSelectMesh);
    connect(manageButton, &QPushButton::clicked, this, &NewProjectDialog::onManageTemplates);
    connect(createButton, &QPushButton::clicked, this, &NewProjectDialog::onCreate);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(advancedToggle, &QToolButton::toggled, this, &NewProjectDialog::onAdvancedToggled);

    // The last choices of a successful Create.
    QSettings settings;
    // The template is remembered by name, since its position can shift when templates are added or
    // deleted. If the name is gone, the combo box keeps its first entry.
    const QString lastTemplate = settings.value(kLastTemplateKey).toString();
    if (!lastTemplate.isEmpty()) {
        const int index = templateCombo->findText(lastTemplate, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            templateCombo->setCurrentIndex(index);
    }
    const int lastResolution = settings.value(kLastResolutionKey, kDefaultResolution).toInt();
    int resolutionIndex = resolutionCombo->findData(lastResolution);
    // A remembered size that isn't offered, such as 3000, is not found and gives -1; the entry for
    // 2048 is then selected instead.
    if (resolutionIndex < 0)
        resolutionIndex = resolutionCombo->findData(kDefaultResolution);
    resolutionCombo->setCurrentIndex(resolutionIndex);
    meshNameLabel->setText(tr("No file selected"));
    meshNameLabel->setStyleSheet(QLatin1String(kNoFileStyle));
}

// An index outside the list, such as -1 for no selection, gives the first template, and an empty
// list gives a default-constructed one. Callers therefore needn't check for a missing choice.
ProjectTemplate NewProjectDialog::selectedTemplate() const
{
    if (templates.empty())
        return {};
    const int index = templateCombo ? templateCombo->currentIndex() : -1;
    if (index >= 0 && index < static_cast<int>(templates.size()))
        return templates[index];
    return templates.front();
}

int NewProjectDialog::resolution() const
{
    if (!resolutionCombo)
        return kDefaultResolution;
    // Without a current entry the data is invalid and converts to 0, which the next line replaces
    // with the default.
    const int size = resolutionCombo->currentData().toInt();
    return size > 0 ? size : kDefaultResolution;
}

// Has to run after each change to the path or the loading flag; onSelectMesh and setLoading do so.
void NewProjectDialog::refreshCreateEnabled()
{
    createButton->setEnabled(!path.isEmpty() && !loading);
}

void NewProjectDialog::onSelectMesh()
{
    if (loading)
        return;
    const QString startDir = QSettings().value(kLastDirKey).toString();
    const QString file = QFileDialog::getOpenFileName(this, tr("Select 3D mesh"), startDir,
                                                      tr("Meshes (*.obj *.fbx *.gltf *.glb *.dae);;All Files (*)"));
    // Cancelling the file dialog keeps the file chosen before.
    if (file.isEmpty())
        return;
    path = file;
    // A mesh kept from an earlier file would no longer belong to the new path.
    loadedMesh.reset();
    // The folder is remembered at once, even if no project is created, whereas template and
    // resolution wait for a load that passes the memory check.
    QSettings().setValue(kLastDirKey, QFileInfo(file).absolutePath());
    meshNameLabel->setText(QFileInfo(file).fileName());
    meshNameLabel->setStyleSheet(QLatin1String(kFileStyle));
    refreshCreateEnabled();
}

// Returns as soon as the worker has started; the rest happens in finishCreate. The template and
// resolution boxes stay usable meanwhile and are read only at the end, so a choice changed during
// the load counts.
void NewProjectDialog::onCreate()
{
    if (path.isEmpty() || loading)
        return;
    // The loader keeps no state, so the worker shares nothing with the dialog but the path it copies.
    const QString file = path;
    loadWatcher = new QFutureWatcher<LoadResult>(this);
    // Connected before setFuture, so that a load that finishes quickly can't have its signal
    // missed.
    connect(loadWatcher, &QFutureWatcherBase::finished, this, [this] {
        const LoadResult result = loadWatcher->result();
        // The watcher is still emitting the signal that led here, so it may only be deleted later.
        loadWatcher->deleteLater();
        // Cleared before finishCreate, because accept() there emits finished and so calls
        // dropPendingLoad, which would otherwise delete the watcher in the middle of its own
        // signal.
        loadWatcher = nullptr;
        finishCreate(result);
    });
    setLoading(true);
    // This part runs on a worker thread and must not touch the dialog or its widgets. Failure
    // comes back as text in the result, and finishCreate shows it.
    loadWatcher->setFuture(QtConcurrent::run([file] {
        LoadResult result;
        result.mesh = loadMeshFile(file, result.error);
        return result;
    }));
}

// Runs on the dialog's thread. A failed load or a memory refusal returns early with the path kept,
// so Create can be pressed again; the UV warnings only inform, and the dialog is accepted after
// them.
void NewProjectDialog::finishCreate(const LoadResult& result)
{
    setLoading(false);
    // The path still names the file that was loaded, since selecting another was blocked during
    // the load.
    const QString fileName = QFileInfo(path).fileName();
    if (!result.mesh) {
        QMessageBox::warning(this, tr("Import failed"),
                             tr("Could not load %1:\n\n%2").arg(fileName, result.error),
                             QMessageBox::Ok);
        return;
    }
    // Sets that would not fit in memory are refused here, so that a lower resolution can be chosen.
    const QString refusal = project_memory::refusal(*result.mesh, fileName, resolution(), selectedTemplate().kinds,
                                                    project_memory::budget());
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, project_memory::refusalTitle(), refusal, QMessageBox::Ok);
        return;
    }
    // Set only after the memory check, so a refused mesh is never kept as the loaded one.
    loadedMesh = result.mesh;
    {
        QSettings settings;
        settings.setValue(kLastTemplateKey, templateCombo->currentText());
        settings.setValue(kLastResolutionKey, resolution());
    }
    // This test and the one for far UVs are independent. A mesh with every UV at (500, 500) has no
    // spread and also lies beyond 256, so both boxes appear, one after the other.
    if (!meshHasUsableUvs(*loadedMesh)) {
        QMessageBox::warning(this, tr("Mesh has no UVs"),
                             tr("\"%1\" has no usable UV map. Texture painting and mesh-map baking will produce "
                                "empty results until the mesh is UV unwrapped and re-imported.")
                                 .arg(fileName),
                             QMessageBox::Ok);
    }
    mesh_import::warnOfFarUvs(this, *loadedMesh, fileName);
    accept();
}

// Runs however the dialog ends. After a successful Create the watcher is already cleared and
// nothing happens; during a load, deleting the watcher cuts the connection that would have called
// finishCreate.
void NewProjectDialog::dropPendingLoad()
{
    if (!loadWatcher)
        return;
    // The worker runs on; its result is released with the future and never reaches this dialog.
    delete loadWatcher;
    // The pointer must be cleared with the deletion, or the next call would delete the same
    // watcher again.
    loadWatcher = nullptr;
    setLoading(false);
}

void NewProjectDialog::setLoading(bool on)
{
    // Set first, because refreshCreateEnabled at the end reads it to decide on the Create button.
    loading = on;
    selectButton->setEnabled(!on);
    manageButton->setEnabled(!on);
    createButton->setText(on ? tr("Loading…") : tr("Create"));
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    refreshCreateEnabled();
}

// The manager can add, rename or delete templates, so the list is read again once it closes,
// whichever way it was closed. The selection is carried over by name.
void NewProjectDialog::onManageTemplates()
{
    if (loading)
        return;
    const QString current = templateCombo ? templateCombo->currentText() : QString();
    ProjectTemplateManagerDialog manager(this, currentChannelKinds);
    manager.exec();
    repopulateTemplateCombo(current);
}

void NewProjectDialog::repopulateTemplateCombo(const QString& selectName)
{
    if (!templateCombo)
        return;
    // The list and the combo box are refilled together, or selectedTemplate would pick a wrong
    // template by index.
    templates = allProjectTemplates();
    // Clearing and refilling changes the current index several times; blocking keeps these passing
    // states from reaching anything connected to the combo box.
    const QSignalBlocker blocker(templateCombo);
    templateCombo->clear();
    for (const ProjectTemplate& tpl : templates)
        templateCombo->addItem(QString::fromStdString(tpl.name));
    int index = selectName.isEmpty() ? -1 : templateCombo->findText(selectName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // If the earlier template was deleted or renamed, the lookup gives -1 and the first entry is
    // selected.
    templateCombo->setCurrentIndex(std::max(index, 0));
}

void NewProjectDialog::onAdvancedToggled(bool on)
{
    advancedToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    advancedPanel->setVisible(on);
    // The size hint is taken after the panel is shown or hidden, so the dialog grows and shrinks
    // with it. A size the user had dragged the dialog to is given up.
    resize(sizeHint());
}

} // namespace tsln
