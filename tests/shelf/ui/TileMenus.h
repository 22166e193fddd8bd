#pragma once

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tsln::test {

// Opens `tile`'s context menu and, from inside the menu's own loop, picks `entry` by keys (a menu
// without it is closed with nothing chosen); returns the entries the menu showed.
inline QStringList chooseFromTileMenu(QWidget* tile, const QString& entry)
{
    QStringList shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        QAction* pick = nullptr;
        for (QAction* action : menu->actions()) {
            shown << action->text();
            if (action->text() == entry)
                pick = action;
        }
        if (!pick) {
            menu->close();
            return;
        }
        menu->setActiveAction(pick);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start(10);
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tile->mapToGlobal(at));
    QApplication::sendEvent(tile, &event);
    return shown;
}

// An entry as a menu shows it: its text, " [x]" or " [ ]" when checkable, " (off)" when disabled.
inline QString describeMenuEntry(const QAction* action)
{
    QString text = action->text();
    if (action->isCheckable())
        text += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
    if (!action->isEnabled())
        text += QStringLiteral(" (off)");
    return text;
}

// Runs `open`, which opens a popup menu and returns once it closed, and walks the menus it shows
// from inside their loops: `path[0]` is picked in the first menu, a submenu entry opens that
// submenu, where `path[1]` is picked, and so on. Where the path ends, or names no entry, every
// open menu is closed with nothing chosen. `whileOpen` runs once in the first menu, before any
// pick. Returns the entries of each menu shown, menu by menu (describeMenuEntry).
inline QList<QStringList> walkPopupMenus(const std::function<void()>& open, const QStringList& path,
                                         const std::function<void()>& whileOpen = {})
{
    QList<QStringList> shown;
    QTimer poll;
    QMenu* last = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || menu == last)
            return;
        last = menu;
        if (shown.isEmpty() && whileOpen)
            whileOpen();
        QStringList entries;
        QAction* pick = nullptr;
        const int level = int(shown.size());
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            entries << describeMenuEntry(action);
            if (level < path.size() && action->text() == path[level] && action->isEnabled())
                pick = action;
        }
        shown << entries;
        if (!pick) {
            poll.stop();
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            return;
        }
        menu->setActiveAction(pick);
        if (pick->menu()) {
            QTest::keyClick(menu, Qt::Key_Right);
            return;
        }
        poll.stop();
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start(10);
    open();
    return shown;
}

} // namespace tsln::test
