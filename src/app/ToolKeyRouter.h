#pragma once

#include <QPointer>
#include <QWidget>

class QEvent;
class QObject;

namespace tsln {

// Sends the tool keys (A, B, E, F, S, V, [ and ], without modifiers other than the keypad one) to
// the 3D viewport wherever the keyboard focus is, except while the user types in a field or a
// modal window is open. Called from an event filter on the application object, which sees every
// key press first.
class ToolKeyRouter
{
public:
    void setTarget(QWidget* target) { viewport = target; }
    QWidget* target() const { return viewport; }

    // True when the press was routed and the target accepted it, so it must reach no other widget.
    bool filter(QObject* watched, QEvent* event);

    // True for the keys that are routed.
    static bool isToolKey(int key);
    // True while the focus widget takes typed text (line, text and plain-text edits, spin boxes,
    // combo boxes).
    static bool isTypingField(const QWidget* focus);

private:
    QPointer<QWidget> viewport;
    // Set while a routed press is being delivered: the target's parents see the press again when
    // the target leaves it unaccepted, and it must not be sent back from inside its own delivery.
    bool delivering = false;
};

} // namespace tsln
