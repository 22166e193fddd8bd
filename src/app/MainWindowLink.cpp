// Link › Tessalink…: the one live-link window, fed by the main window's project, read-backs and
// mesh, and nudged after every document edit.
#include "MainWindow.h"

#include "export/GlbWriter.h"
#include "link/ui/TessalinkWindow.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QMenu>
#include <QMenuBar>

namespace tsln {

void MainWindow::createLinkMenu()
{
    QMenu* linkMenu = menuBar()->addMenu(tr("&Link"));
    linkMenu->setObjectName(QStringLiteral("linkMenu"));
    linkMenu->addAction(tr("Tessalink…"), this, &MainWindow::onOpenTessalink);
}

void MainWindow::onOpenTessalink()
{
    if (!liveLinkWindow) {
        liveLinkWindow = new link::TessalinkWindow(liveLinkManager, this);
        liveLinkWindow->setProjectProvider([this] { return project.get(); });
        // Each provider asks the viewport at the moment of the read; without one the image is null.
        liveLinkWindow->setExportProviders(
            [this](int set, int channel) {
                return viewport && viewport->session().readbacks.readChannelComposite
                           ? viewport->session().readbacks.readChannelComposite(set, channel)
                           : QImage();
            },
            [this](int set, int resolution) { return viewport ? viewport->session().readFinalNormal(set, resolution) : QImage(); },
            [this] { return project ? QString::fromStdString(project->meshPath) : QString(); });
        liveLinkWindow->setGlbWriter(
            [this](const QString& path) { return currentMesh && writeGlb(*currentMesh, path, nullptr); });
        liveLinkWindow->setEditGate(panelContext);
        // Every wiring of a replaced project rebuilds its set rows.
        panelContext->addObserver(liveLinkWindow);
    }
    liveLinkWindow->show();
    liveLinkWindow->raise();
    liveLinkWindow->activateWindow();
}

} // namespace tsln
