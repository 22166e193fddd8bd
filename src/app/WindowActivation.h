#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QEvent;
class QObject;

namespace tsln {

// Gives the keyboard back to the main window when a window of the program that took it goes: a
// dialog, a progress window, a floating dock, a tool window. Window managers usually do this for a
// transient window, but not all of them, and not after every sequence of windows; without it the
// menu keys stay dead until the user clicks into the main window. Called from an event filter on
// the application object.
class WindowActivation
{
public:
    void setMainWindow(QWidget* window) { mainWindow = window; }

    // Never consumes the event.
    void filter(QObject* watched, QEvent* event);

private:
    void activateIfNoneActive();

    QPointer<QWidget> mainWindow;
    // Windows shown while the program had the keyboard: when one goes, the keyboard was ours to
    // give back. A window shown while another program was active is left alone.
    QList<QPointer<QWidget>> shownWhileActive;
    bool pending = false;
};

} // namespace tsln
