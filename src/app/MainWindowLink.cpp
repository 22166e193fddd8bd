// Link › Tessalink…: the menu entry of the live-link window, which LiveLinkShell keeps.
#include "MainWindow.h"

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
    liveLinkShell->openWindow();
}

} // namespace tsln
