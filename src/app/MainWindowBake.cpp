// The main window's side of baking: the Bake menu, opening the bake window on the current project
// and the hook through which a high-poly mesh reaches the renderer.
#include "MainWindow.h"

#include "bake/ui/BakeDialog.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tsln {

void MainWindow::createBakeMenu()
{
    QMenu* bake = menuBar()->addMenu(tr("&Bake"));
    bake->setObjectName(QStringLiteral("bakeMenu"));
    bakeAction = bake->addAction(tr("Bake Mesh Maps…"), this, &MainWindow::onOpenBakeDialog);
}

void MainWindow::installHighPolyHook()
{
    // A mesh handed before the session's renderer exists is dropped; the bake window hands it again
    // at its next Bake after the view's GL start.
    documentSession->readbacks.highPolyMeshSink = [this](std::shared_ptr<const Mesh> mesh) {
        if (!documentSession->renderer())
            return;
        documentSession->renderer()->setHighPolyMesh(std::move(mesh));
        if (viewport)
            viewport->update();
    };
}

void MainWindow::onOpenBakeDialog()
{
    // A save or an open turns the event loop: the project may be half read or about to go.
    if (!viewport || !project || panelContext->projectBusy())
        return;
    if (!bakeDialog) {
        // From now on the window follows every wiring and closes at every replacement.
        bakeDialog = new BakeDialog(*panelContext, this);
        // The maps it clears reach the view-mode tabs through the project's notices.
        connect(bakeDialog, &BakeDialog::bakeStatusInvalidated, this, &MainWindow::refreshAllPanels);
    }
    bakeDialog->reread();
    bakeDialog->showMaximized();
    bakeDialog->raise();
    bakeDialog->activateWindow();
}

} // namespace tsln
