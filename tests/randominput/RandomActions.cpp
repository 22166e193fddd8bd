/*
 * Performs user interface steps as Qt events and converts them to and from the lines of a log. A
 * step names its widget by a path and not by a pointer, so another process can find the widget
 * again. pathOf writes such a path and widgetAt follows it down from the window, both through the
 * same segment functions, so a change to those also changes which logged paths are still found.
 * candidates lists the widgets a step can aim at, canPerform tests a step without sending
 * anything, and perform looks the target up anew and sends the events.
 */
#include "RandomActions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace tsln::randominput {

namespace {

struct VerbName
{
    Action::Verb verb;
    const char* name;
};

// Read in both directions, by toLine and by fromLine. A verb without a row would be written with
// an empty name, which fromLine refuses. Renaming a row makes logs with the old name unreadable.
constexpr VerbName kVerbs[] = {
    {Action::Verb::Click, "click"},       {Action::Verb::DoubleClick, "dclick"},
    {Action::Verb::ContextMenu, "cmenu"}, {Action::Verb::Drag, "drag"},
    {Action::Verb::Wheel, "wheel"},       {Action::Verb::Key, "key"},
    {Action::Verb::Text, "text"},         {Action::Verb::MenuTitle, "menu"},
    {Action::Verb::MenuEntry, "entry"},   {Action::Verb::File, "file"},
    {Action::Verb::Dismiss, "dismiss"},   {Action::Verb::Drop, "drop"},
    {Action::Verb::Wait, "wait"},         {Action::Verb::Check, "check"},
};

// Tabs and line ends would break the line format; path separators the path format (names and
// titles such as "Light / Environment").
QString cleanTitle(QString title)
{
    // The colon is replaced as well because it separates the parts within a segment. The change is
    // not undone: lookups build the cleaned segment of a live widget and compare that.
    for (QChar& c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\t') || c == QLatin1Char('\n'))
            c = QLatin1Char('_');
    }
    return title;
}

// Siblings of one class and name are told apart by their place on screen, top to bottom and left to
// right, among those shown (the widget itself counted also when hidden): the order of a children
// list is not the same in every run, since Qt's dock layout takes tab bars back from a pool in the
// order of a set of pointers.
bool placedBefore(const QWidget* a, const QWidget* b, const QObjectList& siblings)
{
    // A geometry is relative to the parent, so this holds only for children of one parent.
    const QRect ra = a->geometry(), rb = b->geometry();
    if (ra.y() != rb.y())
        return ra.y() < rb.y();
    if (ra.x() != rb.x())
        return ra.x() < rb.x();
    // Widgets at the very same spot still need an order, or two of them would get the same index.
    return siblings.indexOf(a) < siblings.indexOf(b);
}

// The index counts the shown siblings of the same class and name that are placed before this one.
// Of three unnamed QToolButtons at x 0, 20 and 40, the last becomes QToolButton:#2. If the first
// is hidden, the same button becomes #1, so a path holds only for the layout it was taken from.
QString segmentOf(const QWidget* w)
{
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    int index = 0;
    if (const QObject* parent = w->parent()) {
        const QObjectList& siblings = parent->children();
        for (const QObject* object : siblings) {
            if (object == w || !object->isWidgetType())
                continue;
            const auto* sibling = static_cast<const QWidget*>(object);
            if (sibling->isVisible() && sibling->objectName() == w->objectName() &&
                QString::fromLatin1(sibling->metaObject()->className()) == cls && placedBefore(sibling, w, siblings))
                ++index;
        }
    }
    return QStringLiteral("%1:%2#%3").arg(cls, cleanTitle(w->objectName())).arg(index);
}

QString topSegmentOf(const QWidget* top)
{
    // The main window gets a fixed segment, so a change of its title leaves the paths below it
    // alone. For other windows the title is part of the segment.
    if (top->inherits("tsln::MainWindow"))
        return QStringLiteral("main");
    return QStringLiteral("top:%1:%2:%3")
        .arg(QString::fromLatin1(top->metaObject()->className()), cleanTitle(top->objectName()),
             cleanTitle(top->windowTitle()));
}

QWidget* topLevelAt(const QString& segment)
{
    QWidgetList tops = QApplication::topLevelWidgets();
    std::sort(tops.begin(), tops.end(), [](QWidget* a, QWidget* b) { return topSegmentOf(a) < topSegmentOf(b); });
    for (QWidget* top : tops) {
        // Windows that are hidden but not destroyed stay in Qt's list, so a match must also be
        // visible.
        if (top->isVisible() && topSegmentOf(top) == segment)
            return top;
    }
    return nullptr;
}

// `button` is the one that changes and `buttons` are those held after the event: a press passes
// the button in both, a move passes no button but the held ones, and a release passes the button
// with none held. The event goes straight to the widget, without a search for what lies under the
// point, and is handled before the call returns.
void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

QFileDialog* openFileDialog()
{
    // Null also when the active modal window is of another kind, such as a message box.
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

bool interactive(const QWidget* w)
{
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTabBar*>(w) || qobject_cast<const QOpenGLWidget*>(w))
        return true;
    // The viewports of item views and text editors take the clicks.
    const QWidget* parent = w->parentWidget();
    // The click lands on a child of the view or editor, not on the view itself, so the parent's
    // class is what tells.
    if (parent && (qobject_cast<const QAbstractItemView*>(parent) || qobject_cast<const QTextEdit*>(parent) ||
                   qobject_cast<const QPlainTextEdit*>(parent)))
        return true;
    // Widgets of the application's own that draw and take input themselves (curves, ramps, swatches).
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    // Only widgets without child widgets count. A panel that merely holds others is left out, and
    // its children are judged by themselves.
    return cls.startsWith(QLatin1String("tsln::")) && w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

} // namespace

QString Action::toLine() const
{
    QString name;
    for (const VerbName& v : kVerbs) {
        if (v.verb == verb)
            name = QString::fromLatin1(v.name);
    }
    QString cleanText = text;
    // A tab inside the text would add a field and a line end would split the line. Such a text
    // comes back from the log with spaces in their place.
    cleanText.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The order must match the indexes in fromLine. Four decimals keep a position within 0.00005
    // of the widget's size, which is 0.1 pixel on a width of 2000.
    return QStringList{name,
                       target,
                       QString::number(x, 'f', 4),
                       QString::number(y, 'f', 4),
                       QString::number(x2, 'f', 4),
                       QString::number(y2, 'f', 4),
                       QString::number(button),
                       QString::number(modifiers),
                       QString::number(key),
                       QString::number(amount),
                       cleanText}
        .join(QLatin1Char('\t'));
}

bool Action::fromLine(const QString& line, Action& action, QString& error)
{
    const QStringList f = line.split(QLatin1Char('\t'));
    // split keeps empty fields, so a step without text still has 11: its line ends with a tab.
    if (f.size() != 11) {
        error = QStringLiteral("a log line has %1 fields instead of 11").arg(f.size());
        return false;
    }
    bool known = false;
    for (const VerbName& v : kVerbs) {
        if (f[0] == QLatin1String(v.name)) {
            action.verb = v.verb;
            known = true;
        }
    }
    if (!known) {
        error = QStringLiteral("unknown step \"%1\"").arg(f[0]);
        return false;
    }
    // One flag for each number, tested together after the last field. When a number does not read,
    // `action` is already partly filled, so it must not be used after a false return.
    bool ok[8] = {};
    action.target = f[1];
    action.x = f[2].toDouble(&ok[0]);
    action.y = f[3].toDouble(&ok[1]);
    action.x2 = f[4].toDouble(&ok[2]);
    action.y2 = f[5].toDouble(&ok[3]);
    action.button = f[6].toInt(&ok[4]);
    action.modifiers = f[7].toInt(&ok[5]);
    action.key = f[8].toInt(&ok[6]);
    action.amount = f[9].toInt(&ok[7]);
    action.text = f[10];
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; })) {
        error = QStringLiteral("a number of the log line \"%1\" does not read").arg(line);
        return false;
    }
    return true;
}

QString pathOf(const QWidget* w)
{
    QStringList segments;
    for (; w && !w->isWindow(); w = w->parentWidget())
        segments.prepend(segmentOf(w));
    // The walk ended above a widget that has no window over it, or `w` was null from the start.
    // The path is then empty.
    if (!w)
        return {};
    segments.prepend(topSegmentOf(w));
    return segments.join(QLatin1Char('/'));
}

// Goes down one level for each segment and gives null as soon as a level has no match. An empty
// path has one empty segment, which no window has, so it gives null too.
QWidget* widgetAt(const QString& path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QWidget* w = topLevelAt(segments.front());
    for (qsizetype i = 1; w && i < segments.size(); ++i) {
        QWidget* found = nullptr;
        // Only a shown widget holds a shown one; a hidden sibling may have the same segment.
        for (QObject* child : w->children()) {
            if (child->isWidgetType() && static_cast<QWidget*>(child)->isVisible() &&
                segmentOf(static_cast<QWidget*>(child)) == segments[i]) {
                found = static_cast<QWidget*>(child);
                break;
            }
        }
        w = found;
    }
    return w && w->isVisible() ? w : nullptr;
}

// Takes fractions of the widget's size. On a width of 200, 0.5 gives 100 and 1.0 gives 200, which
// is limited to the last pixel, 199. The inner max keeps the upper limit at 0 for a widget without
// size, because clamp needs limits in order.
QPoint pointIn(const QWidget* w, double x, double y)
{
    return QPoint(std::clamp(int(x * w->width()), 0, std::max(0, w->width() - 1)),
                  std::clamp(int(y * w->height()), 0, std::max(0, w->height() - 1)));
}

bool answerFileDialog(QFileDialog* files, const QString& path)
{
    // The name Qt gives the field in its own dialog. The platform's native dialog has no such
    // child, and the answer then fails.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(path);
    // QFileDialog makes accept() protected. Through the base class it can be called, and being
    // virtual it still runs the file dialog's version with its checks.
    static_cast<QDialog*>(files)->accept();
    return true;
}

QString scratchPath(const QString& scratch, const QString& name)
{
    // Only plain names: a file dialog is never answered outside the scratch folder.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    // "mesh_1.obj" stays as it is. "../x" fails the pattern because of its first dot and the
    // slash, and "a..b" passes the pattern but not the second test, so both become "unnamed".
    const QString safe = plain.match(name).hasMatch() && !name.contains(QStringLiteral("..")) ? name
                                                                                               : QStringLiteral("unnamed");
    return QDir(scratch).filePath(safe);
}

// Gives the widgets below `root` in an order that follows from their paths, so the same index
// means the same widget in two runs with the same layout.
std::vector<QWidget*> candidates(QWidget* root)
{
    std::vector<std::pair<QString, QWidget*>> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // File dialogs are answered by their own step, so nothing inside them is offered. Widgets
        // under 3 pixels are too small to aim at.
        if (!w->isVisible() || !w->isEnabled() || w->width() < 3 || w->height() < 3 || insideFileDialog(w))
            continue;
        // Menus have their own steps as well. findChildren also enters dialogs that are children
        // of `root`, and the window test keeps those out.
        if (qobject_cast<QMenuBar*>(w) || qobject_cast<QMenu*>(w) || w->window() != root->window())
            continue;
        if (interactive(w))
            found.emplace_back(pathOf(w), w);
    }
    // By path, not by the order of the children lists, which raising a widget changes.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> widgets;
    widgets.reserve(found.size());
    for (const auto& [path, w] : found)
        widgets.push_back(w);
    return widgets;
}

// Begins with the widget itself and does not stop at a window, so a dialog opened by a file dialog
// counts as inside it.
bool insideFileDialog(const QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (qobject_cast<const QFileDialog*>(w))
            return true;
    }
    return false;
}

// Sends no event, so it can be asked before a step is chosen or replayed. `missing` is written
// only when the answer is false.
bool canPerform(const Action& a, QString& missing)
{
    switch (a.verb) {
    case Action::Verb::MenuEntry:
        // The active popup can be something other than a menu, such as the list of a combo box.
        // The cast then gives null and the entry counts as missing.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* entry : menu->actions()) {
                // Texts are compared as the action holds them, with the & that marks a shortcut
                // letter. A disabled entry is accepted.
                if (entry->text() == a.text && entry->isVisible())
                    return true;
            }
        }
        missing = QStringLiteral("no open menu has the entry %1").arg(a.text);
        return false;
    case Action::Verb::File:
        if (openFileDialog())
            return true;
        missing = QStringLiteral("no file dialog is open");
        return false;
    case Action::Verb::Dismiss:
        if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
            return true;
        missing = QStringLiteral("no menu or modal window is open to close");
        return false;
    case Action::Verb::Drop:
    case Action::Verb::Wait:
    case Action::Verb::Check:
        return true;
    // These steps need only their target to be shown. For a menu title this does not say that the
    // bar has that title, which perform finds out.
    default:
        if (widgetAt(a.target))
            return true;
        missing = QStringLiteral("no visible widget %1").arg(a.target);
        return false;
    }
}

// Events are delivered before this returns. When a handler opens a modal dialog or menu with an
// event loop of its own, the call stays in that loop until the window closes, so the steps that
// answer it have to be performed from within.
bool perform(const Action& a, const QString& scratch, QString& error)
{
    const auto button = Qt::MouseButton(a.button);
    const auto modifiers = Qt::KeyboardModifiers(a.modifiers);
    QWidget* w = nullptr;
    // Only the steps not listed here have a target, and for them `w` is never null in the second
    // switch.
    switch (a.verb) {
    case Action::Verb::File:
    case Action::Verb::Dismiss:
    case Action::Verb::Drop:
    case Action::Verb::Wait:
    case Action::Verb::Check:
    case Action::Verb::MenuEntry:
        break;
    default:
        w = widgetAt(a.target);
        if (!w) {
            error = QStringLiteral("no visible widget %1").arg(a.target);
            return false;
        }
    }
    switch (a.verb) {
    case Action::Verb::Click:
        QTest::mouseClick(w, button, modifiers, pointIn(w, a.x, a.y));
        return true;
    case Action::Verb::DoubleClick:
        QTest::mouseDClick(w, button, modifiers, pointIn(w, a.x, a.y));
        return true;
    case Action::Verb::ContextMenu: {
        const QPoint at = pointIn(w, a.x, a.y);
        // A handler may delete the widget. The guarded pointer then turns null and the rest of the
        // sequence is dropped.
        const QPointer<QWidget> alive(w);
        sendMouse(w, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton, modifiers);
        if (alive) {
            // On a real right click the platform adds this request to the mouse press. A press
            // sent by hand brings none, so it is sent here between press and release.
            QContextMenuEvent request(QContextMenuEvent::Mouse, at, w->mapToGlobal(at), modifiers);
            QApplication::sendEvent(w, &request);
        }
        if (alive)
            sendMouse(w, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton, modifiers);
        return true;
    }
    case Action::Verb::Drag: {
        const QPointF from = pointIn(w, a.x, a.y), to = pointIn(w, a.x2, a.y2);
        const QPointer<QWidget> alive(w);
        sendMouse(w, QEvent::MouseButtonPress, from, button, button, modifiers);
        // Several moves let a handler see a path and pass the distance Qt asks for before a drag
        // begins.
        constexpr int kMoves = 12;
        // From 0 to 120 the moves land on 10, 20 and so on up to 120. The last one is at the end
        // point, so the release there adds no further motion.
        for (int i = 1; i <= kMoves && alive; ++i)
            sendMouse(w, QEvent::MouseMove, from + (to - from) * (double(i) / kMoves), Qt::NoButton, button, modifiers);
        if (alive)
            sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
        return true;
    }
    case Action::Verb::Wheel: {
        const QPointF at = pointIn(w, a.x, a.y);
        // Each unit of `amount` is one notch: -2 gives an angle delta of -240. There is no
        // horizontal part.
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * a.amount), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
        return true;
    }
    case Action::Verb::Key:
        QTest::keyClick(w, Qt::Key(a.key), modifiers);
        return true;
    case Action::Verb::Text:
        QTest::keyClicks(w, a.text);
        return true;
    case Action::Verb::MenuTitle: {
        auto* bar = qobject_cast<QMenuBar*>(w);
        if (!bar) {
            error = QStringLiteral("%1 is no menu bar").arg(a.target);
            return false;
        }
        for (QAction* title : bar->actions()) {
            if (title->text() == a.text) {
                // Clicking the title opens its menu as a popup, which is where a later entry step
                // looks for its text.
                QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
                return true;
            }
        }
        error = QStringLiteral("no menu %1").arg(a.text);
        return false;
    }
    case Action::Verb::MenuEntry: {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            error = QStringLiteral("no menu is open for the entry %1").arg(a.text);
            return false;
        }
        for (QAction* entry : menu->actions()) {
            if (entry->text() == a.text && entry->isVisible()) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
                return true;
            }
        }
        error = QStringLiteral("the open menu has no entry %1").arg(a.text);
        return false;
    }
    case Action::Verb::File: {
        QFileDialog* files = openFileDialog();
        if (!files) {
            error = QStringLiteral("no file dialog is open");
            return false;
        }
        // An empty text stands for cancelling the dialog.
        if (a.text.isEmpty()) {
            files->reject();
            return true;
        }
        // When the name field is missing, the dialog is left open and has to be closed by another
        // step.
        if (!answerFileDialog(files, scratchPath(scratch, a.text))) {
            error = QStringLiteral("the file dialog has no name field");
            return false;
        }
        // A name the dialog does not take (a folder where a file is asked for) leaves it open.
        if (files->isVisible())
            files->reject();
        return true;
    }
    case Action::Verb::Dismiss:
        // A popup lies above a modal window, so it goes first. One step closes one of them.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            QTest::keyClick(popup, Qt::Key_Escape);
            // A popup that does not react to Escape is closed directly, so that it cannot hold the
            // input of later steps.
            if (popup->isVisible())
                popup->close();
            return true;
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // reject() ends a dialog with its cancelled result, which the code waiting for it
            // sees. Other windows have no such result and are just closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return true;
        }
        // Nothing open counts as done here, while canPerform reports it as missing.
        return true;
    case Action::Verb::Drop: {
        QWidget* top = widgetAt(QStringLiteral("main"));
        // Null until Qt has created the native window, so both an absent and a not yet created
        // window end in the error.
        QWindow* window = top ? top->windowHandle() : nullptr;
        if (!window) {
            error = QStringLiteral("no main window to drop on");
            return false;
        }
        const QPointF at = pointIn(top, a.x, a.y);
        // Both events go to the window and not to a widget, where events from the platform come in
        // too. The move comes first with the left button held, so a drag under way is at the drop
        // point before the release ends it. The point needs no conversion, since a top-level
        // widget and its window share coordinates.
        QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &release);
        return true;
    }
    // Nothing is sent for these two, and they count as performed.
    case Action::Verb::Wait:
    case Action::Verb::Check:
        return true;
    }
    return true;
}

} // namespace tsln::randominput
