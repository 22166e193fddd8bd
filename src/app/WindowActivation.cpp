#include "WindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace tsln {

namespace {

// Dialogs, tool windows and floating docks; not menus, tooltips or the splash of a drag.
bool takesTheKeyboard(const QWidget* widget)
{
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

} // namespace

void WindowActivation::filter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !mainWindow || !watched->isWidgetType())
        return;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || widget == mainWindow || !takesTheKeyboard(widget))
        return;
    shownWhileActive.removeAll(nullptr);
    if (type == QEvent::Show) {
        // Opened from the active program, or next in a sequence of ours (the prompt before New's
        // dialog, the file dialog over it), which window managers do not always activate.
        bool chained = pending;
        for (const QPointer<QWidget>& shown : shownWhileActive)
            chained = chained || (shown != widget && shown->isVisible());
        if ((QApplication::activeWindow() || chained) && !shownWhileActive.contains(widget))
            shownWhileActive.append(widget);
        return;
    }
    const bool ours = shownWhileActive.removeAll(widget) > 0 || widget == QApplication::activeWindow();
    if (!ours || pending)
        return;
    // Once the window system has settled who is active after the hide.
    pending = true;
    QTimer::singleShot(0, mainWindow, [this] { activateIfNoneActive(); });
}

void WindowActivation::activateIfNoneActive()
{
    pending = false;
    if (!mainWindow || !mainWindow->isVisible() || mainWindow->isMinimized())
        return;
    // A window that took over meanwhile (the next dialog of a sequence) keeps the keyboard.
    if (QApplication::activeWindow() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    mainWindow->activateWindow();
}

} // namespace tsln
