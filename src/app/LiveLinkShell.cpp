#include "LiveLinkShell.h"

#include "link/LiveLinkManager.h"
#include "link/ui/TessalinkWindow.h"

namespace tsln {

LiveLinkShell::LiveLinkShell(WindowContext& context_, QWidget* windowParent_)
    : QObject(windowParent_), context(context_), windowParent(windowParent_)
{
    // The add-ons can reach the program from start-up, whether or not the link's window is opened;
    // the manager and the window both belong to the main window.
    linkManager = new link::LiveLinkManager(windowParent);
    linkManager->start();
}

LiveLinkShell::~LiveLinkShell() = default;

void LiveLinkShell::openWindow()
{
    // It registers with the context, so every wiring of a replaced project rebuilds its set rows.
    if (!linkWindow)
        linkWindow = new link::TessalinkWindow(linkManager, context, windowParent);
    linkWindow->show();
    linkWindow->raise();
    linkWindow->activateWindow();
}

void LiveLinkShell::notifyDocumentMutated()
{
    if (linkWindow)
        linkWindow->notifyDocumentMutated();
}

} // namespace tsln
