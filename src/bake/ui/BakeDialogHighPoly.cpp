// The bake window's high-poly mesh: loading it on a worker thread, storing the result in the
// project, handing it to the renderer before a bake, and the Browse and Clear actions.
#include "bake/ui/BakeDialog.h"

#include "bake/ui/MiniBakeViewport.h"
#include "mesh/MeshFile.h"
#include "model/Project.h"
#include "session/DocumentSession.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tsln {

bool BakeDialog::highPolyLoadPending() const
{
    return hpWatcher && hpStartedGeneration == hpGeneration && hpAppliedGeneration != hpGeneration;
}

void BakeDialog::startHighPolyLoadAsync()
{
    if (!project || project->highPolyMesh || project->highPolyPath.empty())
        return;
    const std::int64_t generation = ++hpGeneration;
    hpStartedGeneration = generation;
    setStatus(tr("Loading high-poly…"));
    if (!hpWatcher) {
        hpWatcher = new QFutureWatcher<HpLoadResult>(this);
        connect(hpWatcher, &QFutureWatcherBase::finished, this, &BakeDialog::onHighPolyLoadFinished);
    }
    auto load = loadHighPolyFile;
    if (!load) {
        load = [](const std::string& path, std::string& error) {
            QString text;
            std::shared_ptr<const Mesh> mesh = loadMeshFile(QString::fromStdString(path), text, true);
            error = text.toStdString();
            return mesh;
        };
    }
    // The task touches only its own copies; an earlier task runs to its end unobserved.
    const std::string path = project->highPolyPath;
    hpWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [load, path, generation] {
        HpLoadResult result;
        result.path = path;
        result.generation = generation;
        result.mesh = load(path, result.error);
        return result;
    }));
}

void BakeDialog::onHighPolyLoadFinished()
{
    if (!hpWatcher->isFinished() || hpWatcher->isCanceled() || hpWatcher->future().resultCount() == 0)
        return;
    const HpLoadResult result = hpWatcher->result();
    // A Bake that could not wait for this report applied the result already.
    if (result.generation == hpAppliedGeneration)
        return;
    applyHighPolyLoad(result);
    if (handOff && result.generation == hpGeneration)
        continueHandOff();
}

void BakeDialog::applyHighPolyLoad(const HpLoadResult& result)
{
    if (result.generation != hpGeneration)
        return;
    hpAppliedGeneration = result.generation;
    if (!project || result.path != project->highPolyPath)
        return;
    if (!result.mesh) {
        setStatus(tr("High-poly failed to load: %1").arg(QString::fromStdString(result.error)));
        return;
    }
    if (result.mesh == project->highPolyMesh)
        return;
    project->highPolyMesh = result.mesh;
    refreshMiniViewportMeshes();
    refreshMatchPanel();
    setStatus(tr("High-poly loaded: %1 (%2 tris)")
                  .arg(QFileInfo(QString::fromStdString(result.path)).fileName())
                  .arg(result.mesh->indices.size() / 3));
}

void BakeDialog::handHighPolyToRenderer()
{
    if (!project || !project->highPolyMesh)
        return;
    if (handedHighPoly.lock() == project->highPolyMesh)
        return;
    if (session && session->readbacks.highPolyMeshSink)
        session->readbacks.highPolyMeshSink(project->highPolyMesh);
    handedHighPoly = project->highPolyMesh;
}

void BakeDialog::browseHighPoly()
{
    if (!project || footerState != Footer::Idle || !mayEdit())
        return;
    const QString path = pickHighPolyFile
                             ? pickHighPolyFile(this)
                             : QFileDialog::getOpenFileName(this, tr("Pick high-poly mesh"), QString(),
                                                            tr("Meshes (*.obj *.fbx *.gltf *.glb *.dae)"));
    // The picker turns the event loop: the project may have been replaced or become busy meanwhile.
    if (path.isEmpty() || !project || !mayEdit())
        return;
    assignHighPoly(path);
    startHighPolyLoadAsync();
}

void BakeDialog::clearHighPoly()
{
    if (!project || footerState != Footer::Idle || !mayEdit())
        return;
    assignHighPoly(QString());
}

void BakeDialog::assignHighPoly(const QString& path)
{
    // The old mesh goes everywhere it was handed, and the maps baked from it are cleared.
    project->highPolyMesh.reset();
    project->highPolyPath = path.toUtf8().toStdString();
    highPolyPathEdit->setText(path);
    handedHighPoly.reset();
    if (session && session->readbacks.highPolyMeshSink)
        session->readbacks.highPolyMeshSink(nullptr);
    if (preview)
        preview->setHighPolyMesh(nullptr);
    invalidateHighPolyBakes();
    refreshMatchPanel();
    // The path is saved with the project: the change must raise the unsaved mark.
    if (session)
        session->notifyProjectMutated();
}

} // namespace tsln
