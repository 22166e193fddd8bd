#pragma once

#include <QObject>

class QWidget;

namespace tsln {

class WindowContext;

namespace link {
class LiveLinkManager;
class TessalinkWindow;
}

// The main window's side of the live link: the manager that add-ons reach from start-up, the one
// live-link window over the window context (made at its first opening, then kept), and the nudge
// that starts its live update after a document edit. A mesh the manager receives is the window's
// to open: it connects to manager()'s meshReceived.
class LiveLinkShell : public QObject
{
    Q_OBJECT

public:
    // Starts listening at once; the manager and the window, when made, are children of
    // `windowParent`.
    LiveLinkShell(WindowContext& context, QWidget* windowParent);
    ~LiveLinkShell() override;

    link::LiveLinkManager* manager() const { return linkManager; }
    // Null until first opened.
    link::TessalinkWindow* window() const { return linkWindow; }

    // Link › Tessalink…: shows, raises and activates the window, made at the first call.
    void openWindow();
    // A document edit: the window's live update, when on, sends shortly after.
    void notifyDocumentMutated();

private:
    WindowContext& context;
    QWidget* windowParent;
    link::LiveLinkManager* linkManager = nullptr;
    link::TessalinkWindow* linkWindow = nullptr; // a child of the window parent, kept for its life
};

} // namespace tsln
