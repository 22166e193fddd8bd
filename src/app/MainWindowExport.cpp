// File › Export Textures…: the one export window over the panel context, which shows the context's
// project afresh and is given the mesh name at every opening.
#include "MainWindow.h"

#include "export/ui/ExportDialog.h"
#include "panels/PanelContext.h"

namespace tsln {

void MainWindow::onOpenExportDialog()
{
    // A save or an open is reading or replacing the document.
    if (panelContext->projectBusy())
        return;
    // A replacement closes it and lets go of the old project before that is destroyed.
    if (!exportDialog)
        exportDialog = new ExportDialog(*panelContext, this);
    exportDialog->reread();
    exportDialog->setMeshName(files->meshName());
    exportDialog->show();
    exportDialog->raise();
    exportDialog->activateWindow();
}

} // namespace tsln
