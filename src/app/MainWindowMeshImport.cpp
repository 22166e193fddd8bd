// Meshes that replace the open project's mesh outside the new-project dialog: an import chosen by
// the user, and a mesh an add-on sends over the live link while no project is open. The mesh loads
// on a worker first; nothing of the open project changes until it has loaded.
#include "MainWindow.h"

#include "BackgroundProgress.h"
#include "ExternalEditRoundTrip.h"
#include "MeshImport.h"
#include "ProjectMemory.h"

#include "link/MeshPathRule.h"
#include "mesh/MeshFile.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QStatusBar>

namespace tsln {

namespace {

// The resolution an imported mesh's sets are made at.
constexpr int kImportResolution = 1024;

} // namespace

bool MainWindow::refuseMeshBeyondMemory(const Mesh& mesh, const QString& fileName, int resolution)
{
    const QString refusal = project_memory::refusal(mesh, fileName, resolution, TextureSet::defaultChannelKinds(),
                                                    project_memory::budget());
    if (refusal.isEmpty())
        return false;
    qWarning().noquote() << "MainWindow: mesh refused:"
                         << QString(refusal).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QMessageBox::warning(this, project_memory::refusalTitle(), refusal, QMessageBox::Ok);
    return true;
}

std::shared_ptr<const Mesh> MainWindow::loadMeshFileOnWorker(const QString& path, QString& error)
{
    std::shared_ptr<const Mesh> mesh;
    panelContext->setProjectBusy(true);
    {
        BackgroundProgress progress(this, tr("Importing Mesh"));
        progress.beginPhase(tr("Reading %1").arg(QFileInfo(path).fileName()), 0);
        progress.runOnWorker([&] { mesh = loadMeshFile(path, error); });
    }
    files->endProjectBusy();
    return mesh;
}

void MainWindow::onImportMesh()
{
    if (!panelContext->admitEdit() || !project)
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Import Mesh"), QString(),
                                                      tr("Meshes (*.obj *.fbx *.gltf *.glb *.dae);;All Files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    const std::shared_ptr<const Mesh> mesh = loadMeshFileOnWorker(path, error);
    const QFileInfo file(path);
    if (!mesh) {
        QMessageBox::warning(this, tr("Import failed"), tr("Could not load %1:\n\n%2").arg(file.fileName(), error),
                             QMessageBox::Ok);
        return;
    }
    if (refuseMeshBeyondMemory(*mesh, file.fileName(), kImportResolution))
        return;

    if (viewport)
        viewport->cancelInteraction();
    // Layer ids are issued again, so the round trip and every recorded step would reach the wrong
    // layers; the viewport forgets what it queued for the old ones.
    roundTrip->clear();
    documentSession->setProject(nullptr);
    // The sets are replaced: panels and windows let go of them (the bake window drops its loads and
    // its hand-off) and get the project back at the wiring below.
    panelContext->setProject(nullptr);
    project->setReady(false);
    setViewportMesh(mesh);
    files->setMeshName(file.completeBaseName());
    project->meshPath = file.absoluteFilePath().toUtf8().toStdString();
    const int materials = int(mesh->materialNames.size());
    statusBar()->showMessage(tr("Loaded %1 (%2 tris, %3 sub-meshes, %4 material%5)")
                                 .arg(file.fileName())
                                 .arg(mesh->indices.size() / 3)
                                 .arg(mesh->subMeshes.size())
                                 .arg(materials)
                                 .arg(materials == 1 ? QString() : QStringLiteral("s")),
                             4000);
    project->highPolyPath.clear();
    project->highPolyMesh.reset();
    if (documentSession->readbacks.highPolyMeshSink)
        documentSession->readbacks.highPolyMeshSink(nullptr);
    project->rebuildTextureSetsFromMesh(*mesh, kImportResolution);
    project->undoStack.clear();
    wireProject();
    documentSession->mark(render::FrameDirtyMarks::layers());
    documentSession->markRecipeReplayPending();
    project->setReady(true);
    files->setDirty(true);

    if (!mesh_import::hasUsableUvs(*mesh)) {
        QMessageBox::warning(this, tr("Mesh has no UVs"),
                             tr("\"%1\" has no usable UV map. Texture painting and mesh-map baking will produce "
                                "empty results until the mesh is UV unwrapped (for example in Blender, Maya or "
                                "3ds Max) and re-imported.\n\nYou can still view the mesh and inspect the camera / "
                                "lighting.")
                                 .arg(file.fileName()),
                             QMessageBox::Ok);
    }
    mesh_import::warnOfFarUvs(this, *mesh, file.fileName());
}

void MainWindow::onLinkMeshReceived(const QString& path, int resolution)
{
    // The load and its boxes turn the event loop, where the next request may arrive.
    if (linkMeshPending) {
        qWarning().noquote() << "MainWindow: live-link mesh refused: another is still being opened:" << path;
        statusBar()->showMessage(
            tr("Tessalink: %1 was not opened — another received mesh is still being opened.").arg(QFileInfo(path).fileName()),
            6000);
        return;
    }
    if (panelContext->projectBusy() || (project && !project->textureSets.empty())) {
        statusBar()->showMessage(tr("Tessalink: a project is open — Close Project first to receive a mesh."), 6000);
        return;
    }
    // The server checks the same rule; a direct caller of this slot gets no further.
    QString refusal;
    if (!link::isAcceptableMeshPath(path, &refusal)) {
        qWarning().noquote() << "MainWindow: live-link mesh refused:" << refusal;
        statusBar()->showMessage(tr("Tessalink: received mesh not found."), 4000);
        return;
    }
    linkMeshPending = true;
    const QPointer<MainWindow> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->linkMeshPending = false;
    });
    QString error;
    const std::shared_ptr<const Mesh> mesh = loadMeshFileOnWorker(path, error);
    if (!mesh) {
        statusBar()->showMessage(tr("Tessalink: failed to load mesh — %1").arg(error), 5000);
        return;
    }
    const QFileInfo file(path);
    const int used = mesh_import::linkResolution(resolution);
    if (refuseMeshBeyondMemory(*mesh, file.fileName(), used))
        return;

    files->startFromMesh(mesh, file, used);
    statusBar()->showMessage(tr("Tessalink: received %1 (%2px).").arg(file.fileName()).arg(used), 4000);
    mesh_import::warnOfFarUvs(this, *mesh, file.fileName());
}

} // namespace tsln
