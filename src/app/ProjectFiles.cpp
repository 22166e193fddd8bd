// The open project's files. Saving into a ".tsl" archive and opening one in its place: read-backs
// and uploads stay on the GUI thread; encoding, the archive, decoding and the mesh import run on a
// worker behind a window-modal progress indicator. New, Close, the unsaved-changes prompt, the
// title, the recent files and the hand-shake that ends every replacement of the project.
#include "ProjectFiles.h"

#include "BackgroundProgress.h"
#include "NewProjectDialog.h"
#include "ProjectTextureCollector.h"
#include "RecentFiles.h"

#include "io/ProjectDamage.h"
#include "io/ProjectFile.h"
#include "io/ProjectFileWriter.h"
#include "mesh/MeshFile.h"
#include "model/AppVersion.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tsln {

namespace {

QString plural(int count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// The mesh a project names, imported again off the GUI thread.
struct MeshImport
{
    enum class Outcome { NoPath, Missing, Failed, Loaded };
    Outcome outcome = Outcome::NoPath;
    std::shared_ptr<const Mesh> mesh;
};

// A missing mesh is told apart from one that fails to import; the import itself is the one the
// Import Mesh action uses, keeping the material slots of a project's `sets`.
MeshImport importProjectMesh(const std::string& path, int sets)
{
    MeshImport result;
    if (path.empty())
        return result;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(path), ec)) {
        result.outcome = MeshImport::Outcome::Missing;
        return result;
    }
    result.outcome = MeshImport::Outcome::Failed;
    QString error;
    result.mesh = loadMeshFile(QString::fromStdString(path), error, false, sets);
    if (result.mesh)
        result.outcome = MeshImport::Outcome::Loaded;
    return result;
}

// A box lists this many lines and counts the rest, so that it fits the screen; an open's damage
// box puts up to kDamageLinesDetailed lines in its details.
constexpr int kBoxLines = 12;
constexpr int kDamageLinesDetailed = 500;

// The first `count` lines, and how many more there are.
QStringList firstLines(const QStringList& lines, int count)
{
    QStringList first = lines.mid(0, count);
    if (lines.size() > count)
        first.append(
            QCoreApplication::translate("MainWindow", "\u2026 and %1 more").arg(lines.size() - count));
    return first;
}

// One box for everything an open found damaged; the log has the details of each.
void showOpenDamage(QWidget* parent, const QString& fileName, const std::vector<ProjectDamage>& damage)
{
    QStringList lines;
    for (const ProjectDamage& d : damage)
        lines.append(QStringLiteral("\u2022 ") + d.text);
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Damaged Project"),
                    QCoreApplication::translate("MainWindow",
                                                "%1 is damaged. The project opened with everything "
                                                "that could still be read; this is what was found:\n\n%2")
                        .arg(fileName, firstLines(lines, kBoxLines).join(QLatin1Char('\n'))),
                    QMessageBox::Ok, parent);
    if (lines.size() > kBoxLines)
        box.setDetailedText(firstLines(lines, kDamageLinesDetailed).join(QLatin1Char('\n')));
    box.exec();
}

// What a failed open says: the file, why, and that the open project stayed as it was.
QString openFailedText(const QString& path, const QString& reason)
{
    QString why = reason.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    const QString file = QFileInfo(path).fileName();
    if (why.isEmpty())
        return QCoreApplication::translate("MainWindow", "Could not open %1. The open project is unchanged.").arg(file);
    return QCoreApplication::translate("MainWindow", "Could not open %1: %2. The open project is unchanged.")
        .arg(file, why);
}

} // namespace

QString ProjectFiles::saveAsProposal(const QString& path, const QString& meshName)
{
    if (!path.isEmpty())
        return path;
    if (!meshName.isEmpty())
        return meshName + QStringLiteral(".tsl");
    return QStringLiteral("untitled.tsl");
}

QString ProjectFiles::withProjectSuffix(const QString& chosen)
{
    if (chosen.endsWith(QStringLiteral(".tsl"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".tsl");
}

ProjectFiles::ProjectFiles(QMainWindow& window, PanelContext& context, ProjectShell& shell)
    : QObject(&window), m_window(window), m_context(context), m_shell(shell)
{
    // The title every later state shows, here for an untitled project without changes.
    updateWindowTitle();
}

DocumentSession& ProjectFiles::session() const
{
    return *m_context.session();
}

void ProjectFiles::showStatus(const QString& text, int timeoutMs) const
{
    m_window.statusBar()->showMessage(text, timeoutMs);
}

void ProjectFiles::endProjectBusy()
{
    m_context.setProjectBusy(false);
    if (m_closeWhenIdle) {
        m_closeWhenIdle = false;
        QTimer::singleShot(0, &m_window, &QWidget::close);
    }
}

bool ProjectFiles::streamTextures(std::vector<TextureRead>& reads, ProjectFileWriter& writer,
                                BackgroundProgress& progress, int& recordCount)
{
    DocumentSession& session = this->session();
    // Dabs still queued reach their textures in a frame of their own first.
    if (!session.pendingDabs().empty())
        m_shell.paintQueuedDabs();
    const std::vector<PendingTextureUpload>& pending = session.pendingUploads();
    const int inFlight = writer.suggestedInFlight();
    std::vector<bool> found(reads.size(), false);
    recordCount = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        // The read-backs wait while the encoders have enough in hand, so memory stays bounded.
        while (!writer.waitForRoom(inFlight, 10)) {
            progress.setDone(writer.written());
            progress.yieldToEventLoop();
        }
        // The read's destination has its pages faulted in on a worker while the event loop turns:
        // at 4096 the first write into a paint texture's 64 MiB costs more than the copy itself.
        // A texture never made is not read, and needs none.
        QImage into = session.holdsNoTexture(storedTextureKey(reads[i].record))
                          ? QImage()
                          : readDestination(reads[i], *m_shell.openProject());
        if (!into.isNull()) {
            uchar* const bits = into.bits();
            const qsizetype bytes = into.sizeInBytes();
            progress.runOnWorker([bits, bytes] { faultInPages(bits, bytes); });
        }
        found[i] = readTexture(reads[i], &session, pending, std::move(into));
        recordCount += found[i] ? 1 : 0;
        writer.add(i, reads[i].record);
        // The writer holds the pixels now; the plan keeps only what names the texture.
        reads[i].record.image = QImage();
        reads[i].record.raw.clear();
        progress.setDone(writer.written());
        progress.yieldToEventLoop();
    }
    const QStringList missing = reportCollectedTextures(*m_shell.openProject(), reads, found);
    if (missing.isEmpty())
        return true;
    const QStringList listed = firstLines(missing, kBoxLines);
    QMessageBox box(QMessageBox::Warning, tr("Textures Missing"),
                    tr("These textures could not be read back, and nothing can rebuild them after a reload:\n\n"
                       "%1\n\nSaving now stores the project without their pixels.")
                        .arg(listed.join(QLatin1Char('\n'))),
                    QMessageBox::Save | QMessageBox::Cancel, &m_window);
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(tr("Save Anyway"));
    return box.exec() == QMessageBox::Save;
}

bool ProjectFiles::onSaveProject()
{
    if (m_path.isEmpty())
        return onSaveProjectAs();
    Project* const project = m_shell.openProject();
    if (m_context.projectBusy() || !project)
        return false;
    m_context.setProjectBusy(true);
    const QString path = m_path;
    const QString fileName = QFileInfo(path).fileName();
    bool collected = true;
    bool written = false;
    QString error;
    int recordCount = 0;
    {
        BackgroundProgress progress(&m_window, tr("Saving Project"));
        // A layer that an undo or a redo has the steps of the event loop redraw is saved once they
        // have, not finished in one stretch by its first read.
        if (session().layerRebuildOpen()) {
            progress.beginPhase(tr("Saving: rebuilding layer \u2026"), 0);
            session().awaitLayerRebuild();
        }
        std::vector<TextureRead> reads = planTextureReads(*project);
        progress.beginPhase(tr("Saving %1").arg(fileName), int(reads.size()));
        // Reading back (GUI thread) and encoding and writing (workers) overlap: each texture is
        // encoded and written as soon as it is read, and let go.
        ProjectFileWriter writer;
        if (writer.begin(*project, reads.size(), path, error,
                         [&progress](int done, int total) { progress.report(done, total); })) {
            collected = streamTextures(reads, writer, progress, recordCount);
            if (collected)
                progress.runOnWorker([&] { written = writer.commit(error); });
            else
                writer.cancel();
        }
    }
    endProjectBusy();
    if (!collected)
        return false;
    if (!written) {
        QMessageBox::critical(&m_window, tr("Save Failed"), error, QMessageBox::Ok);
        return false;
    }
    addRecentFile(path);
    setDirty(false);
    showStatus(tr("Saved %1 (%2 texture%3)").arg(fileName).arg(recordCount).arg(plural(recordCount)), 3000);
    return true;
}

bool ProjectFiles::onSaveProjectAs()
{
    if (m_context.projectBusy())
        return false;
    QString chosen = QFileDialog::getSaveFileName(&m_window, tr("Save Project As"), saveAsProposal(m_path, m_meshName),
                                                  tr("Tessaline Project (*.tsl);;All Files (*)"));
    if (chosen.isEmpty())
        return false;
    chosen = withProjectSuffix(chosen);
    const QString previous = m_path;
    setProjectPath(chosen);
    const bool written = onSaveProject();
    if (!written)
        setProjectPath(previous);
    return written;
}

void ProjectFiles::onOpenProject()
{
    if (m_context.projectBusy() || !maybeSaveBeforeDiscard())
        return;
    const QString path = QFileDialog::getOpenFileName(&m_window, tr("Open Project"), QString(),
                                                      tr("Tessaline Project (*.tsl);;All Files (*)"));
    if (!path.isEmpty())
        loadProjectFromPath(path);
}

void ProjectFiles::loadProjectFromPath(const QString& path)
{
    if (m_context.projectBusy())
        return;
    m_context.announceReplacement();
    m_shell.endExternalEdit();

    // The fresh project is filled on a worker while nothing else knows it and it announces nothing.
    std::unique_ptr<Project> fresh = Project::makeDefault();
    fresh->setReady(false);
    std::vector<ProjectTexture> records;
    std::vector<ProjectDamage> damage;
    QString error;
    bool loaded = false;
    MeshImport import;
    m_context.setProjectBusy(true);
    {
        BackgroundProgress progress(&m_window, tr("Opening Project"));
        progress.beginPhase(tr("Reading %1").arg(QFileInfo(path).fileName()), 0);
        Project& target = *fresh;
        progress.runOnWorker([&] {
            // The mesh is imported beside the textures' decoding: it needs only the document.
            QFuture<MeshImport> importing;
            loaded = ProjectFile::load(
                target, records, path, error, [&progress](int done, int total) { progress.report(done, total); },
                &damage, [&importing](const Project& read) {
                    importing = QtConcurrent::run(importProjectMesh, read.meshPath, int(read.textureSets.size()));
                });
            if (importing.isValid()) {
                MeshImport imported = importing.result();
                if (loaded)
                    import = std::move(imported);
            }
        });
    }
    endProjectBusy();
    if (!loaded) {
        QMessageBox::critical(&m_window, tr("Open Failed"), openFailedText(path, error), QMessageBox::Ok);
        return;
    }

    // From here to the wiring no event runs, so no window sees the destroyed project.
    armReplacementHandshake(false);
    m_shell.adoptProject(std::move(fresh));
    Project* const project = m_shell.openProject();
    project->undoStack.clear();
    DocumentSession& session = this->session();

    const QString meshPath = QString::fromStdString(project->meshPath);
    const int setCount = int(project->textureSets.size());
    bool attached = false;
    if (import.outcome == MeshImport::Outcome::Loaded) {
        // A mesh without materials makes one texture set, as New does.
        const int materials = std::max(1, int(import.mesh->materialNames.size()));
        if (materials == setCount) {
            attached = true;
        } else {
            showStatus(
                tr("Mesh material count (%1) doesn't match saved sets (%2) — re-import manually.").arg(materials).arg(setCount),
                6000);
        }
    } else if (import.outcome == MeshImport::Outcome::Missing) {
        showStatus(tr("Mesh file missing: %1 — re-import manually.").arg(meshPath), 6000);
    }

    m_shell.showMesh(attached ? import.mesh : nullptr);
    m_meshName = attached ? QFileInfo(meshPath).completeBaseName() : QString();
    if (session.readbacks.highPolyMeshSink)
        session.readbacks.highPolyMeshSink(nullptr);
    if (attached) {
        const QString highPoly = QString::fromStdString(project->highPolyPath);
        if (!highPoly.isEmpty() && !QFileInfo::exists(highPoly))
            showStatus(tr("High-poly file missing: %1 — re-pick in Bake dialog.").arg(highPoly), 6000);
    }
    m_shell.wireProject();

    const int recordCount = int(records.size());
    qDebug().noquote() << "[Load]" << recordCount << "textures decoded from archive";
    for (ProjectTexture& record : records)
        session.queuePendingUpload(toPendingUpload(record));
    records.clear();
    setProjectPath(path);
    setDirty(false);
    addRecentFile(path);
    session.markRecipeReplayPending();
    showStatus(
        tr("Opened %1 (%2 texture%3)").arg(QFileInfo(path).fileName()).arg(recordCount).arg(plural(recordCount)), 3000);

    // Last, once the textures are queued: the box runs an event loop of its own.
    if (!attached && !meshPath.isEmpty()) {
        QMessageBox::warning(
            &m_window, tr("Mesh Not Loaded"),
            tr("This project references a mesh that could not be attached:\n%1\n\nThe project opened without geometry — "
               "Bake and Export are disabled until the mesh is available again (restore the file, or start over via "
               "File ▸ New Project).")
                .arg(meshPath),
            QMessageBox::Ok);
    }
    if (!damage.empty())
        showOpenDamage(&m_window, QFileInfo(path).fileName(), damage);
}

void ProjectFiles::updateWindowTitle()
{
    const QString name = m_path.isEmpty() ? QStringLiteral("untitled.tsl") : QFileInfo(m_path).fileName();
    m_window.setWindowTitle(tr("%1%2 — Tessaline  ·  %3")
                                .arg(m_dirty ? QStringLiteral("* ") : QString(), name, QString::fromLatin1(kAppVersionLabel)));
}

void ProjectFiles::setProjectPath(const QString& path)
{
    m_path = path;
    updateWindowTitle();
}

void ProjectFiles::setDirty(bool dirty)
{
    if (m_dirty == dirty)
        return;
    m_dirty = dirty;
    updateWindowTitle();
}

bool ProjectFiles::maybeSaveBeforeDiscard()
{
    // A bake under way writes maps into the document until its end, so discarding asks as for an
    // edit already made.
    const bool baking = !session().bakeRunOver();
    if (!m_dirty && !baking)
        return true;
    const QMessageBox::StandardButton answer =
        QMessageBox::question(&m_window, tr("Unsaved Changes"), tr("This project has unsaved changes. Save before continuing?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return onSaveProject();
    return answer == QMessageBox::Discard;
}

bool ProjectFiles::mayCloseNow()
{
    // A worker still reads or fills a project: close once it is done, never under it.
    if (m_context.projectBusy()) {
        m_closeWhenIdle = true;
        return false;
    }
    return maybeSaveBeforeDiscard();
}

void ProjectFiles::armReplacementHandshake(bool dirtyAfter)
{
    // A guard still draining gives its value back first, so the new one remembers the value from
    // before every replacement and the notices stay suppressed until the one drain report.
    releaseDrainGuard();
    m_previousSuppress = session().suppressMutationSignal();
    session().setSuppressMutationSignal(true);
    session().setLoadDrainPending(true);
    m_dirtyAfterDrain = dirtyAfter;
}

void ProjectFiles::releaseDrainGuard()
{
    if (m_previousSuppress) {
        session().setSuppressMutationSignal(*m_previousSuppress);
        m_previousSuppress.reset();
    }
}

void ProjectFiles::onLoadDrainCompleted()
{
    releaseDrainGuard();
    setDirty(m_dirtyAfterDrain);
    m_dirtyAfterDrain = false;
    if (Project* project = m_shell.openProject())
        project->setReady(true);
}

void ProjectFiles::resetProjectState()
{
    m_shell.resetViews();
    armReplacementHandshake(false);
    // The new project exists before the old one goes, so its notifier never reuses the old identity.
    m_shell.adoptProject(Project::makeDefault());
    Project* const project = m_shell.openProject();
    project->setReady(false);
    project->undoStack.clear();
    m_shell.showMesh(nullptr);
    if (session().readbacks.highPolyMeshSink)
        session().readbacks.highPolyMeshSink(nullptr);
    m_meshName.clear();
    setProjectPath(QString());
    setDirty(false);
}

void ProjectFiles::startFromMesh(const std::shared_ptr<const Mesh>& mesh, const QFileInfo& meshFile, int resolution,
                                 const std::vector<ChannelKind>* kinds)
{
    resetProjectState();
    m_shell.showMesh(mesh);
    m_meshName = meshFile.completeBaseName();
    Project* const project = m_shell.openProject();
    project->meshPath = meshFile.absoluteFilePath().toStdString();
    if (kinds)
        project->rebuildTextureSetsFromMesh(*mesh, resolution, *kinds);
    else
        project->rebuildTextureSetsFromMesh(*mesh, resolution);
    m_shell.wireProject();
    setDirty(true);
    m_dirtyAfterDrain = true;
}

void ProjectFiles::onNewProject()
{
    if (m_context.projectBusy() || !maybeSaveBeforeDiscard())
        return;
    NewProjectDialog dialog(&m_window);
    if (const Project* project = m_shell.openProject()) {
        if (const TextureSet* set = project->activeTextureSet()) {
            std::vector<ChannelKind> kinds;
            for (const Channel& channel : set->channels)
                kinds.push_back(channel.kind);
            dialog.setCurrentChannelKinds(std::move(kinds));
        }
    }
    if (dialog.exec() != QDialog::Accepted || !dialog.mesh())
        return;
    const ProjectTemplate chosen = dialog.selectedTemplate();
    const std::shared_ptr<const Mesh> mesh = dialog.mesh();

    const QFileInfo meshFile(dialog.meshPath());
    startFromMesh(mesh, meshFile, dialog.resolution(), &chosen.kinds);
    const int kindCount = int(chosen.kinds.size());
    showStatus(tr("New project — %1 (%2, %3 channel%4).")
                   .arg(meshFile.fileName(), QString::fromStdString(chosen.name))
                   .arg(kindCount)
                   .arg(plural(kindCount)),
               4000);
}

void ProjectFiles::onCloseProject()
{
    if (m_context.projectBusy() || !maybeSaveBeforeDiscard())
        return;
    resetProjectState();
    m_shell.wireProject();
    showStatus(tr("Project closed."), 2000);
}

void ProjectFiles::setRecentFilesMenu(QMenu* menu)
{
    m_recentMenu = menu;
    refreshRecentFilesMenu();
}

void ProjectFiles::refreshRecentFilesMenu()
{
    if (!m_recentMenu)
        return;
    m_recentMenu->clear();
    const QStringList paths = RecentFiles::read();
    for (const QString& path : paths) {
        QAction* entry = m_recentMenu->addAction(QFileInfo(path).fileName());
        entry->setToolTip(path);
        entry->setData(path);
        connect(entry, &QAction::triggered, this, &ProjectFiles::onOpenRecent);
    }
    if (paths.isEmpty()) {
        m_recentMenu->addAction(tr("(no recent files)"))->setEnabled(false);
        return;
    }
    m_recentMenu->addSeparator();
    m_recentMenu->addAction(tr("Clear list"), this, [this] {
        RecentFiles::write({});
        refreshRecentFilesMenu();
    });
}

void ProjectFiles::addRecentFile(const QString& path)
{
    RecentFiles::write(RecentFiles::withFront(RecentFiles::read(), path));
    refreshRecentFilesMenu();
}

void ProjectFiles::onOpenRecent()
{
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    const QString path = entry->data().toString();
    if (path.isEmpty() || m_context.projectBusy())
        return;
    if (maybeSaveBeforeDiscard())
        loadProjectFromPath(path);
}

} // namespace tsln
