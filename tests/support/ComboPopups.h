#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QObject>
#include <QTest>
#include <QTimer>

namespace tsln::test {

// A click on a closed combo box opens its list, and the list ignores mouse releases until a timer of
// its own (the double-click interval) has run. A busy event loop (GL frames on loaded cores) can hold
// that timer back past any fixed wait, so this waits for a later timer of its own instead: the event
// loop runs timers in the order they fall due. Call it right after the click that opened the list;
// false when the list did not open.
inline bool waitTillOpenComboListTakesClicks(QComboBox* combo)
{
    QObject lifetime; // drops the timer if the wait gives up
    bool pastBlock = false;
    // The list's timer is a coarse one, which may run up to 5 % late: this precise one runs later.
    QTimer::singleShot(QApplication::doubleClickInterval() * 11 / 10 + 20, Qt::PreciseTimer, &lifetime,
                       [&pastBlock] { pastBlock = true; });
    return QTest::qWaitFor([&] { return pastBlock && combo->view()->isVisible(); });
}

} // namespace tsln::test
