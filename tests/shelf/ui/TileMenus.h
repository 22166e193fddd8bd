#pragma once

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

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

} // namespace tsln::test
