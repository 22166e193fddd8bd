// Saving the open project into a ".tsl" archive and opening one in its place. Read-backs and
// uploads stay on the GUI thread; encoding, the archive, decoding and the mesh import run on a
// worker behind a window-modal progress indicator.
#include "MainWindow.h"

#include "BackgroundProgress.h"
#include "ProjectTextureCollector.h"

#include "io/ProjectDamage.h"
#include "io/ProjectFile.h"
#include "io/ProjectFileWriter.h"
#include "mesh/MeshFile.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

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

QString MainWindow::saveAsProposal(const QString& path, const QString& meshName)
{
    if (!path.isEmpty())
        return path;
    if (!meshName.isEmpty())
        return meshName + QStringLiteral(".tsl");
    return QStringLiteral("untitled.tsl");
}

QString MainWindow::withProjectSuffix(const QString& chosen)
{
    if (chosen.endsWith(QStringLiteral(".tsl"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".tsl");
}

bool MainWindow::isProjectBusy() const
{
    return panelContext->projectBusy();
}

void MainWindow::endProjectBusy()
{
    panelContext->setProjectBusy(false);
    if (closeWhenIdle) {
        closeWhenIdle = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

bool MainWindow::streamTextures(std::vector<TextureRead>& reads, ProjectFileWriter& writer,
                                BackgroundProgress& progress, int& recordCount)
{
    // Dabs still queued reach their textures in a frame of their own first.
    if (viewport && viewport->isGlInitialised() && !documentSession->pendingDabs().empty())
        viewport->grabFramebuffer();
    const std::vector<PendingTextureUpload>& pending = documentSession->pendingUploads();
    const int inFlight = writer.suggestedInFlight();
    std::vector<bool> found(reads.size(), false);
    recordCount = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        // The read-backs wait while the encoders have enough in hand, so memory stays bounded.
        while (!writer.waitForRoom(inFlight, 10)) {
            progress.setDone(writer.written());
            progress.yieldToEventLoop();
        }
        found[i] = readTexture(reads[i], documentSession, pending);
        recordCount += found[i] ? 1 : 0;
        writer.add(i, reads[i].record);
        // The writer holds the pixels now; the plan keeps only what names the texture.
        reads[i].record.image = QImage();
        reads[i].record.raw.clear();
        progress.setDone(writer.written());
        progress.yieldToEventLoop();
    }
    const QStringList missing = reportCollectedTextures(*project, reads, found);
    if (missing.isEmpty())
        return true;
    const QStringList listed = firstLines(missing, kBoxLines);
    QMessageBox box(QMessageBox::Warning, tr("Textures Missing"),
                    tr("These textures could not be read back, and nothing can rebuild them after a reload:\n\n"
                       "%1\n\nSaving now stores the project without their pixels.")
                        .arg(listed.join(QLatin1Char('\n'))),
                    QMessageBox::Save | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(tr("Save Anyway"));
    return box.exec() == QMessageBox::Save;
}

bool MainWindow::onSaveProject()
{
    if (projectPath.isEmpty())
        return onSaveProjectAs();
    if (panelContext->projectBusy() || !project)
        return false;
    panelContext->setProjectBusy(true);
    const QString path = projectPath;
    const QString fileName = QFileInfo(path).fileName();
    bool collected = true;
    bool written = false;
    QString error;
    int recordCount = 0;
    {
        BackgroundProgress progress(this, tr("Saving Project"));
        // A layer that an undo or a redo has the steps of the event loop redraw is saved once they
        // have, not finished in one stretch by its first read.
        if (viewport && viewport->session().layerRebuildOpen()) {
            progress.beginPhase(tr("Saving: rebuilding layer \u2026"), 0);
            viewport->session().awaitLayerRebuild([&progress] {
                progress.waitForEvents();
                return true;
            });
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
        QMessageBox::critical(this, tr("Save Failed"), error, QMessageBox::Ok);
        return false;
    }
    addRecentFile(path);
    setProjectDirty(false);
    statusBar()->showMessage(tr("Saved %1 (%2 texture%3)").arg(fileName).arg(recordCount).arg(plural(recordCount)), 3000);
    return true;
}

bool MainWindow::onSaveProjectAs()
{
    if (panelContext->projectBusy())
        return false;
    QString chosen = QFileDialog::getSaveFileName(this, tr("Save Project As"), saveAsProposal(projectPath, meshName),
                                                  tr("Tessaline Project (*.tsl);;All Files (*)"));
    if (chosen.isEmpty())
        return false;
    chosen = withProjectSuffix(chosen);
    const QString previous = projectPath;
    setProjectPath(chosen);
    const bool written = onSaveProject();
    if (!written)
        setProjectPath(previous);
    return written;
}

void MainWindow::onOpenProject()
{
    if (panelContext->projectBusy() || !maybeSaveBeforeDiscard())
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Project"), QString(),
                                                      tr("Tessaline Project (*.tsl);;All Files (*)"));
    if (!path.isEmpty())
        loadProjectFromPath(path);
}

void MainWindow::loadProjectFromPath(const QString& path)
{
    if (panelContext->projectBusy())
        return;
    closeProjectScopedWindows();
    clearExternalEditState();

    // The fresh project is filled on a worker while nothing else knows it and it announces nothing.
    std::unique_ptr<Project> fresh = Project::makeDefault();
    fresh->setReady(false);
    std::vector<ProjectTexture> records;
    std::vector<ProjectDamage> damage;
    QString error;
    bool loaded = false;
    MeshImport import;
    panelContext->setProjectBusy(true);
    {
        BackgroundProgress progress(this, tr("Opening Project"));
        progress.beginPhase(tr("Reading %1").arg(QFileInfo(path).fileName()), 0);
        Project& target = *fresh;
        progress.runOnWorker([&] {
            loaded = ProjectFile::load(
                target, records, path, error,
                [&progress](int done, int total) { progress.report(done, total); }, &damage);
            if (loaded)
                import = importProjectMesh(target.meshPath, int(target.textureSets.size()));
        });
    }
    endProjectBusy();
    if (!loaded) {
        QMessageBox::critical(this, tr("Open Failed"), openFailedText(path, error), QMessageBox::Ok);
        return;
    }

    // From here to the wiring no event runs, so no window sees the destroyed project.
    armReplacementHandshake(false);
    documentSession->setProject(nullptr);
    panelContext->setProject(nullptr);
    project = std::move(fresh);
    project->undoStack.clear();

    const QString meshPath = QString::fromStdString(project->meshPath);
    const int setCount = int(project->textureSets.size());
    bool attached = false;
    if (import.outcome == MeshImport::Outcome::Loaded) {
        // A mesh without materials makes one texture set, as New does.
        const int materials = std::max(1, int(import.mesh->materialNames.size()));
        if (materials == setCount) {
            attached = true;
        } else {
            statusBar()->showMessage(
                tr("Mesh material count (%1) doesn't match saved sets (%2) — re-import manually.").arg(materials).arg(setCount),
                6000);
        }
    } else if (import.outcome == MeshImport::Outcome::Missing) {
        statusBar()->showMessage(tr("Mesh file missing: %1 — re-import manually.").arg(meshPath), 6000);
    }

    if (attached) {
        setViewportMesh(import.mesh);
        meshName = QFileInfo(meshPath).completeBaseName();
        if (documentSession->readbacks.highPolyMeshSink)
            documentSession->readbacks.highPolyMeshSink(nullptr);
        const QString highPoly = QString::fromStdString(project->highPolyPath);
        if (!highPoly.isEmpty() && !QFileInfo::exists(highPoly))
            statusBar()->showMessage(tr("High-poly file missing: %1 — re-pick in Bake dialog.").arg(highPoly), 6000);
        wireProject();
    } else {
        setViewportMesh(nullptr);
        meshName.clear();
        if (documentSession->readbacks.highPolyMeshSink)
            documentSession->readbacks.highPolyMeshSink(nullptr);
        wireProject();
    }

    const int recordCount = int(records.size());
    qDebug().noquote() << "[Load]" << recordCount << "textures decoded from archive";
    for (ProjectTexture& record : records)
        documentSession->queuePendingUpload(toPendingUpload(record));
    records.clear();
    setProjectPath(path);
    setProjectDirty(false);
    addRecentFile(path);
    documentSession->markRecipeReplayPending();
    statusBar()->showMessage(
        tr("Opened %1 (%2 texture%3)").arg(QFileInfo(path).fileName()).arg(recordCount).arg(plural(recordCount)), 3000);

    // Last, once the textures are queued: the box runs an event loop of its own.
    if (!attached && !meshPath.isEmpty()) {
        QMessageBox::warning(
            this, tr("Mesh Not Loaded"),
            tr("This project references a mesh that could not be attached:\n%1\n\nThe project opened without geometry — "
               "Bake and Export are disabled until the mesh is available again (restore the file, or start over via "
               "File ▸ New Project).")
                .arg(meshPath),
            QMessageBox::Ok);
    }
    if (!damage.empty())
        showOpenDamage(this, QFileInfo(path).fileName(), damage);
}

} // namespace tsln
