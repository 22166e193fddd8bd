#pragma once

#include "panels/LayersPanelFixtures.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tsln::test {

// Chooses the item at a path ("Add Effect/Fill") in the next popup menu by keys, from a timer that
// runs inside the menu's own loop; a menu without the item is closed, which fails the step.
class PopupChooser : public QObject
{
public:
    explicit PopupChooser(const QString& itemPath) : path(itemPath.split(QLatin1Char('/')))
    {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(20);
    }
    bool chosen = false;

private:
    void poll()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || (expected && menu != expected))
            return;
        QAction* action = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == path.value(step))
                action = a;
        }
        if (!action || !action->isEnabled()) {
            timer.stop();
            menu->close();
            return;
        }
        menu->setActiveAction(action);
        if (action->menu()) {
            expected = action->menu();
            ++step;
            QTest::keyClick(menu, Qt::Key_Right);
            return;
        }
        timer.stop();
        chosen = true;
        QTest::keyClick(menu, Qt::Key_Return);
    }

    QStringList path;
    int step = 0;
    QPointer<QMenu> expected;
    QTimer timer;
};

// A right press on a row (or a part of it) with the popup's item chosen; false when it was not.
inline bool rightPressChoosing(QWidget* w, const QString& item, QPoint at = QPoint(-1, -1))
{
    PopupChooser chooser(item);
    const QPoint local = at.x() < 0 ? w->rect().center() : at;
    // The press rebuilds the rows before the menu opens, and the menu's loop deletes the pressed
    // widget: the release goes to the window.
    QWidget* top = w->window();
    const QPoint inWindow = w->mapTo(top, local);
    QTest::mousePress(w, Qt::RightButton, Qt::NoModifier, local);
    QTest::mouseRelease(top->windowHandle(), Qt::RightButton, Qt::NoModifier, inWindow);
    dropOldRows();
    return chooser.chosen;
}

} // namespace tsln::test
