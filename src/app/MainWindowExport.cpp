// File › Export Textures…: the one export window, fed the open project, the document session and
// the mesh name at every opening.
#include "MainWindow.h"

#include "export/ui/ExportDialog.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

namespace tsln {

void MainWindow::onOpenExportDialog()
{
    // A save or an open is reading or replacing the document.
    if (panelContext->projectBusy())
        return;
    if (!exportDialog) {
        exportDialog = new ExportDialog(this);
        exportDialog->setEditGate(panelContext);
        // A replacement closes it and lets go of the old project before that is destroyed.
        panelContext->addObserver(exportDialog);
    }
    exportDialog->setProject(project.get());
    exportDialog->session = viewport ? &viewport->session() : nullptr;
    exportDialog->setMeshName(meshName);
    exportDialog->show();
    exportDialog->raise();
    exportDialog->activateWindow();
}

} // namespace tsln
