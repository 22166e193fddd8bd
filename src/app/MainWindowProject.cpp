// The open project's lifecycle: the File menu, New and Close, the unsaved-changes prompt, the
// window title, the recent files and the hand-shake that ends every replacement of the project.
#include "MainWindow.h"

#include "NewProjectDialog.h"
#include "RecentFiles.h"

#include "model/AppVersion.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/UvViewport2D.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

namespace tsln {

void MainWindow::createFileMenu()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction* newAction = file->addAction(tr("New Project…"), this, &MainWindow::onNewProject);
    newAction->setShortcut(QKeySequence::New);
    QAction* openAction = file->addAction(tr("Open…"), this, &MainWindow::onOpenProject);
    openAction->setShortcut(QKeySequence::Open);
    recentFilesMenu = file->addMenu(tr("Recent Files"));
    // This must follow the assignment of recentFilesMenu, because the refresh returns at once
    // while that pointer is null.
    refreshRecentFilesMenu();
    file->addSeparator();
    QAction* saveAction = file->addAction(tr("Save"), this, &MainWindow::onSaveProject);
    saveAction->setShortcut(QKeySequence::Save);
    QAction* saveAsAction = file->addAction(tr("Save As…"), this, &MainWindow::onSaveProjectAs);
    // X11 outside GNOME and KDE has no standard Save As key.
    QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty())
        saveAsKeys.append(QKeySequence(tr("Ctrl+Shift+S"), QKeySequence::NativeText));
    saveAsAction->setShortcuts(saveAsKeys);
    file->addSeparator();
    file->addAction(tr("Close Project"), this, &MainWindow::onCloseProject);
    file->addSeparator();
    exportAction = file->addAction(tr("Export Textures…"), this, &MainWindow::onOpenExportDialog);
    exportAction->setShortcut(QKeySequence(tr("Ctrl+E"), QKeySequence::NativeText));
    file->addSeparator();
    QAction* quitAction = file->addAction(tr("Quit"), this, &QWidget::close);
    quitAction->setShortcut(QKeySequence::Quit);
}

void MainWindow::updateWindowTitle()
{
    // An empty path means the project has no file yet. A changed project at /work/rock.tsl gives
    // "* rock.tsl" followed by the application name and the version label.
    const QString name = projectPath.isEmpty() ? QStringLiteral("untitled.tsl") : QFileInfo(projectPath).fileName();
    setWindowTitle(tr("%1%2 — Tessaline  ·  %3")
                       .arg(projectDirty ? QStringLiteral("* ") : QString(), name, QString::fromLatin1(kAppVersionLabel)));
}

// An empty path marks a project that was never saved, and onSaveProject then turns to Save As.
// Save As sets the new path before it writes and puts the old one back through here if the write
// fails.
void MainWindow::setProjectPath(const QString& path)
{
    projectPath = path;
    updateWindowTitle();
}

void MainWindow::setProjectDirty(bool dirty)
{
    // Repeated edits of a project that is already dirty stop here, so the title is rebuilt only
    // when the flag flips.
    if (projectDirty == dirty)
        return;
    projectDirty = dirty;
    updateWindowTitle();
}

void MainWindow::onProjectMutated()
{
    // setProjectDirty returns early when the flag is already set, but the live link below is still
    // told of every mutation.
    setProjectDirty(true);
    liveLinkShell->notifyDocumentMutated();
}

// True lets the caller go on and drop the project. The prompt is modal and a save runs inside it,
// so callers check for a busy project first.
bool MainWindow::maybeSaveBeforeDiscard()
{
    // A bake under way writes maps into the document until its end, so discarding asks as for an
    // edit already made.
    const bool baking = !documentSession->bakeRunOver();
    if (!projectDirty && !baking)
        return true;
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Unsaved Changes"), tr("This project has unsaved changes. Save before continuing?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // A failed save, or a Save As the user cancels, returns false here, so the caller stops and
    // the project stays open.
    if (answer == QMessageBox::Save)
        return onSaveProject();
    return answer == QMessageBox::Discard;
}

// Called before the project is swapped; onLoadDrainCompleted is the other half and undoes it.
// Example for two replacements in a row: the first stores false and sets true. If the second
// stored that true, the drain would restore true and the mutation signal would stay suppressed for
// good.
void MainWindow::armReplacementHandshake(bool dirtyAfter)
{
    // A guard still draining gives its value back first, so the new one remembers the value from
    // before every replacement and the notices stay suppressed until the one drain report.
    if (loadMutationGuard) {
        documentSession->setSuppressMutationSignal(loadMutationGuard->previousSuppress);
        loadMutationGuard.reset();
    }
    LoadMutationGuard guard;
    guard.previousSuppress = documentSession->suppressMutationSignal();
    documentSession->setSuppressMutationSignal(true);
    loadMutationGuard = guard;
    documentSession->setLoadDrainPending(true);
    dirtyAfterDrain = dirtyAfter;
}

// Ends what armReplacementHandshake began. The flag set here replaces the one that stands by then,
// so a caller that wants the new project to end up dirty has to set dirtyAfterDrain, not just the
// dirty flag.
void MainWindow::onLoadDrainCompleted()
{
    if (loadMutationGuard) {
        documentSession->setSuppressMutationSignal(loadMutationGuard->previousSuppress);
        loadMutationGuard.reset();
    }
    setProjectDirty(dirtyAfterDrain);
    dirtyAfterDrain = false;
    if (project)
        project->setReady(true);
}

// Leaves an empty default project in place, not yet ready and not wired. The caller has asked
// about unsaved changes already, fills the project if it has a mesh, and then calls wireProject.
void MainWindow::resetProjectState()
{
    if (viewport)
        viewport->cancelInteraction();
    closeProjectScopedWindows();
    clearExternalEditState();
    // Shaded through the tabs first, so the highlighted tab and a click on the old one keep up.
    if (channelTabs)
        channelTabs->selectMode(0);
    if (viewport)
        viewport->setViewMode(0);
    armReplacementHandshake(false);
    // The session, the UV view and the panels let go here because the move assignment below
    // destroys the old project.
    documentSession->setProject(nullptr);
    if (uvViewport)
        uvViewport->setProject(nullptr);
    panelContext->setProject(nullptr);
    // The new project exists before the old one goes, so its notifier never reuses the old identity.
    std::unique_ptr<Project> fresh = Project::makeDefault();
    project = std::move(fresh);
    // It stays this way until onLoadDrainCompleted sets it ready.
    project->setReady(false);
    project->undoStack.clear();
    setViewportMesh(nullptr);
    if (documentSession->readbacks.highPolyMeshSink)
        documentSession->readbacks.highPolyMeshSink(nullptr);
    meshName.clear();
    setProjectPath(QString());
    setProjectDirty(false);
}

void MainWindow::onNewProject()
{
    // Nothing of the open project changes before the dialog is accepted with a mesh, so cancelling
    // it leaves everything as it was.
    if (panelContext->projectBusy() || !maybeSaveBeforeDiscard())
        return;
    NewProjectDialog dialog(this);
    // Without a project or an active set the dialog is given no kinds and keeps its own.
    if (const TextureSet* set = project ? project->activeTextureSet() : nullptr) {
        std::vector<ChannelKind> kinds;
        for (const Channel& channel : set->channels)
            kinds.push_back(channel.kind);
        dialog.setCurrentChannelKinds(std::move(kinds));
    }
    if (dialog.exec() != QDialog::Accepted || !dialog.mesh())
        return;
    const ProjectTemplate chosen = dialog.selectedTemplate();
    const std::shared_ptr<const Mesh> mesh = dialog.mesh();

    resetProjectState();
    setViewportMesh(mesh);
    const QFileInfo meshFile(dialog.meshPath());
    meshName = meshFile.completeBaseName();
    project->meshPath = meshFile.absoluteFilePath().toStdString();
    // The sets go into the project that resetProjectState has just made, and they must exist
    // before wireProject hands that project out.
    project->rebuildTextureSetsFromMesh(*mesh, dialog.resolution(), chosen.kinds);
    wireProject();
    updateWindowTitle();
    setProjectDirty(true);
    // The reset armed the handshake with false, so without this line the drain would mark the new,
    // unsaved project clean again.
    dirtyAfterDrain = true;
    const int kindCount = int(chosen.kinds.size());
    statusBar()->showMessage(tr("New project — %1 (%2, %3 channel%4).")
                                 .arg(meshFile.fileName(), QString::fromStdString(chosen.name))
                                 .arg(kindCount)
                                 .arg(kindCount == 1 ? QString() : QStringLiteral("s")),
                             4000);
}

void MainWindow::onCloseProject()
{
    if (panelContext->projectBusy() || !maybeSaveBeforeDiscard())
        return;
    // Closing leaves an empty project, not a null one, and it stays clean because dirtyAfterDrain
    // is false.
    resetProjectState();
    wireProject();
    updateWindowTitle();
    statusBar()->showMessage(tr("Project closed."), 2000);
}

void MainWindow::refreshRecentFilesMenu()
{
    if (!recentFilesMenu)
        return;
    // The menu is rebuilt whole from the stored list, and clearing it deletes the old entries that
    // the menu owns.
    recentFilesMenu->clear();
    const QStringList paths = RecentFiles::read();
    for (const QString& path : paths) {
        QAction* entry = recentFilesMenu->addAction(QFileInfo(path).fileName());
        entry->setToolTip(path);
        // onOpenRecent reads the full path back from here, as the entry's text holds only the file
        // name.
        entry->setData(path);
        connect(entry, &QAction::triggered, this, &MainWindow::onOpenRecent);
    }
    if (paths.isEmpty()) {
        recentFilesMenu->addAction(tr("(no recent files)"))->setEnabled(false);
        return;
    }
    recentFilesMenu->addSeparator();
    recentFilesMenu->addAction(tr("Clear list"), this, [this] {
        RecentFiles::write({});
        refreshRecentFilesMenu();
    });
}

void MainWindow::addRecentFile(const QString& path)
{
    // The list is stored before the refresh, which reads it from storage again.
    RecentFiles::write(RecentFiles::withFront(RecentFiles::read(), path));
    refreshRecentFilesMenu();
}

void MainWindow::onOpenRecent()
{
    // sender() is the triggered entry only while a signal is being delivered; a direct call gets
    // null and does nothing.
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    // The path is copied out before the prompt and the load, since a save or a finished open adds
    // a recent file and so rebuilds the menu, deleting this entry.
    const QString path = entry->data().toString();
    if (path.isEmpty() || panelContext->projectBusy())
        return;
    if (maybeSaveBeforeDiscard())
        loadProjectFromPath(path);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A worker still reads or fills a project: close once it is done, never under it.
    if (panelContext->projectBusy()) {
        // endProjectBusy clears this flag and queues another close, which comes through here again
        // and then reaches the unsaved-changes prompt.
        closeWhenIdle = true;
        event->ignore();
        return;
    }
    if (!maybeSaveBeforeDiscard()) {
        event->ignore();
        return;
    }
    // The layout is stored only once the prompt can no longer stop the close.
    storeLayoutAtExit();
    QMainWindow::closeEvent(event);
}

} // namespace tsln
