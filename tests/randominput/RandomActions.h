#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <random>
#include <vector>

class QFileDialog;
class QWidget;

namespace tsln::randominput {

// One step of input, as the run's log writes it: what is done, to which widget (a path that finds
// the widget again in a later run of the same steps) and where in it (fractions of its size).
struct Action
{
    enum class Verb {
        Click,       // button press and release at (x, y)
        DoubleClick, // a second press as a double click
        ContextMenu, // a right-button press, the context-menu request and the release
        Drag,        // press at (x, y), moves, release at (x2, y2) with `button` held
        Wheel,       // `amount` notches at (x, y)
        Key,         // `key` with `modifiers`
        Text,        // `text` typed key by key
        MenuTitle,   // a click on the menu bar's title `text`
        MenuEntry,   // a click on the entry `text` of the open menu
        File,        // the open file dialog answered with `text` in the scratch folder; empty cancels
        Dismiss,     // the open menu or modal window closed (Escape / reject)
        Drop,        // a drag in progress released over the window at (x, y)
        Wait,        // nothing done: lets work in progress (a progress window) go on
        Check,       // save, reopen and compare
    };

    Verb verb = Verb::Wait;
    QString target; // widget path (pathOf), empty for verbs that need none
    double x = 0.5, y = 0.5, x2 = 0.5, y2 = 0.5;
    int button = 1; // a Qt::MouseButton
    int modifiers = 0; // Qt::KeyboardModifiers
    int key = 0;    // a Qt::Key
    int amount = 0; // wheel notches
    QString text;

    // One line of the log, tab-separated; fromLine reads it back.
    QString toLine() const;
    static bool fromLine(const QString& line, Action& action, QString& error);
};

// A path naming `w` from its top-level window down: "main" for the main window or
// "top:<class>:<object name>:<title>" for another visible window, then for each child
// "<class>:<object name>#<index among its shown siblings of that class and name, by place on screen>".
QString pathOf(const QWidget* w);
// The visible widget a path names, or null.
QWidget* widgetAt(const QString& path);

// The widgets under `root`'s window a step may act on (buttons, sliders, fields, views, tab bars,
// the application's own drawing widgets), ordered by their paths.
std::vector<QWidget*> candidates(QWidget* root);
// Whether `w` is part of a file dialog, which steps answer as a whole.
bool insideFileDialog(const QWidget* w);

// The point at fractions (x, y) of the widget's rectangle.
QPoint pointIn(const QWidget* w, double x, double y);

// Whether the widget, menu entry or dialog `action` needs is there now; false with what is missing.
bool canPerform(const Action& action, QString& missing);

// Carries out `action` on the widgets of this run; false with a reason when its widget is gone.
// Check and Wait are the caller's.
bool perform(const Action& action, const QString& scratch, QString& error);

// Types `path` into the file dialog's name field and accepts the dialog; false when it has no name field.
bool answerFileDialog(QFileDialog* files, const QString& path);

// The name of each scratch file a file dialog may be answered with, the path it stands for.
QString scratchPath(const QString& scratch, const QString& name);

} // namespace tsln::randominput
