#include "ToolKeyRouter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tsln {

bool ToolKeyRouter::isToolKey(int key)
{
    switch (key) {
    case Qt::Key_A:
    case Qt::Key_B:
    case Qt::Key_E:
    case Qt::Key_F:
    case Qt::Key_S:
    case Qt::Key_V:
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        return true;
    default:
        return false;
    }
}

bool ToolKeyRouter::isTypingField(const QWidget* focus)
{
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
           qobject_cast<const QComboBox*>(focus);
}

bool ToolKeyRouter::filter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || delivering)
        return false;
    QWidget* target = viewport.data();
    // Only widget deliveries: the window object sees the press before the focus widget does.
    if (!target || watched == target || !watched->isWidgetType())
        return false;
    // A modal window (the export window, a question) owns the keyboard: a letter typed into its
    // lists must not switch the tool of the view behind it.
    if (QApplication::activeModalWidget())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !isToolKey(key->key()))
        return false;
    const QWidget* focus = QApplication::focusWidget();
    // With the focus on the viewport the press reaches it anyway.
    if (focus == target || isTypingField(focus))
        return false;
    // Offered once per press: at its first receiver (the focus widget, or the window when nothing
    // has the focus), not again while it climbs to that receiver's parents.
    const QWidget* receiver = static_cast<const QWidget*>(watched);
    if (focus ? receiver != focus : !receiver->isWindow())
        return false;

    const bool wasAccepted = key->isAccepted();
    // Delivered as the toolkit delivers any press: accepted unless the receiver ignores it.
    key->setAccepted(true);
    delivering = true;
    QCoreApplication::sendEvent(target, key);
    delivering = false;
    if (key->isAccepted())
        return true;
    // Unaccepted: it goes on to the widget it was meant for, as if never routed.
    key->setAccepted(wasAccepted);
    return false;
}

} // namespace tsln
