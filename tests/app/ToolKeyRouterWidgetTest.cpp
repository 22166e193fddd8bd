#include "AppTestSupport.h"

#include "app/ToolKeyRouter.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

namespace {

using tsln::test::PressCounter;

// Takes key presses as the 3D viewport does: the tool keys act on their first press only (an
// auto-repeated one is left unaccepted), the brush-size keys on every press, everything else is
// left unaccepted. Records how deep deliveries nest.
class StandInViewport : public QWidget
{
public:
    // Counts every delivery, accepted or not. The tests set it back to zero themselves, while the
    // deepest nesting is kept for the whole test.
    int presses = 0;
    int depth = 0;
    int deepest = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        ++depth;
        // Taken while the handler is still running, so a press delivered from inside another one
        // would record 2; plain one-after-the-other delivery stays at 1.
        deepest = std::max(deepest, depth);
        const int key = event->key();
        const bool brushKey = key == Qt::Key_BracketLeft || key == Qt::Key_BracketRight;
        const bool toolKey = key == Qt::Key_A || key == Qt::Key_B || key == Qt::Key_E || key == Qt::Key_F ||
                             key == Qt::Key_S || key == Qt::Key_V;
        // Acceptance is the answer the sender reads after delivery. A first B is accepted, a
        // repeated B falls to the base class, which ignores it, and a repeated bracket is still
        // accepted.
        if (brushKey || (toolKey && !event->isAutoRepeat()))
            event->accept();
        else
            QWidget::keyPressEvent(event);
        --depth;
    }
};

// Lets the router sit on the application object, where it sees an event before the receiver and
// the receiver's own filters. Returning true ends the delivery there.
class RouterFilter : public QObject
{
public:
    tsln::ToolKeyRouter router;
    bool eventFilter(QObject* watched, QEvent* event) override { return router.filter(watched, event); }
};

class ToolKeyRouterWidgetTest : public ::testing::Test
{
protected:
    // The widgets are created without a parent and adding them to the layout hands them to the
    // window. The window has to be active at the end, because a widget gets the application's
    // focus only inside the active window.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{lineEdit, plainText, spinBox, comboBox, button, viewport})
            layout->addWidget(w);
        comboBox->addItems({QStringLiteral("one"), QStringLiteral("two")});
        button->setFocusPolicy(Qt::StrongFocus);
        viewport->setFocusPolicy(Qt::StrongFocus);
        filter.router.setTarget(viewport);
        qApp->installEventFilter(&filter);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Takes the filter off while the window still exists, so events sent during its destruction no
    // longer pass through the router.
    void TearDown() override { qApp->removeEventFilter(&filter); }

    // Sends a press to the focus widget as the platform would.
    void press(QWidget* focus, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
    {
        // The focus check guards the result: without the focus on this widget, the router would
        // judge the press by another one. Delivery is synchronous, so the counters can be read as
        // soon as this returns.
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(focus, &event);
    }

    // Declared first and so destroyed last, deleting the child widgets that the pointers below
    // refer to.
    QWidget window;
    QLineEdit* lineEdit = new QLineEdit;
    QPlainTextEdit* plainText = new QPlainTextEdit;
    QSpinBox* spinBox = new QSpinBox;
    QComboBox* comboBox = new QComboBox;
    QPushButton* button = new QPushButton(QStringLiteral("panel button"));
    StandInViewport* viewport = new StandInViewport;
    RouterFilter filter;
};

TEST_F(ToolKeyRouterWidgetTest, RoutesToolKeysUnlessAModifierIsHeldOrAFieldHasTheFocus)
{
    const std::set<int> toolKeys = {Qt::Key_A, Qt::Key_B, Qt::Key_E, Qt::Key_F,
                                    Qt::Key_S, Qt::Key_V, Qt::Key_BracketLeft, Qt::Key_BracketRight};
    // The tool keys plus G, X and 1, which must stay with the focused widget under every modifier.
    const std::vector<int> keys = {Qt::Key_A, Qt::Key_B, Qt::Key_E,           Qt::Key_F,
                                   Qt::Key_S, Qt::Key_V, Qt::Key_BracketLeft, Qt::Key_BracketRight,
                                   Qt::Key_G, Qt::Key_X, Qt::Key_1};
    const std::vector<Qt::KeyboardModifiers> modifiers = {Qt::NoModifier, Qt::KeypadModifier, Qt::ShiftModifier,
                                                          Qt::ControlModifier, Qt::AltModifier};
    struct Focus
    {
        QWidget* widget;
        // True for widgets that use letters themselves; the combo box counts because a typed
        // letter can pick an item.
        bool typing;
    };
    const std::vector<Focus> focuses = {{lineEdit, true}, {plainText, true}, {spinBox, true},
                                        {comboBox, true}, {button, false}};
    for (const Focus& focus : focuses) {
        PressCounter counter;
        focus.widget->installEventFilter(&counter);
        for (int key : keys) {
            for (Qt::KeyboardModifiers modifier : modifiers) {
                SCOPED_TRACE(testing::Message() << focus.widget->metaObject()->className() << " key " << key
                                                << " modifiers " << modifier.toInt());
                // The keypad flag is masked out because it tells where a key sits, not that a
                // modifier is held. With the button focused, B with the keypad flag is routed, B
                // with Shift is not.
                const bool routed = toolKeys.count(key) && (modifier & ~Qt::KeypadModifier) == Qt::NoModifier &&
                                    !focus.typing;
                viewport->presses = 0;
                counter.presses = 0;
                press(focus.widget, key, modifier);
                EXPECT_EQ(viewport->presses, routed ? 1 : 0);
                // A routed press the viewport took reaches no other widget.
                EXPECT_EQ(counter.presses, routed ? 0 : 1);
            }
        }
        focus.widget->removeEventFilter(&counter);
    }
}

TEST_F(ToolKeyRouterWidgetTest, ViewportWithFocusGetsEachPressOnce)
{
    // B and the bracket are accepted and G is not, so the single count holds both when the target
    // takes the press and when Qt passes it on to the parent window.
    for (int key : {Qt::Key_B, Qt::Key_BracketRight, Qt::Key_G}) {
        viewport->presses = 0;
        press(viewport, key, Qt::NoModifier);
        EXPECT_EQ(viewport->presses, 1) << key;
    }
}

TEST_F(ToolKeyRouterWidgetTest, HeldKeyIsOfferedOnceThenGoesToItsWidget)
{
    PressCounter counter;
    button->installEventFilter(&counter);
    // The first press is accepted by the viewport and stops there, hence 1 against 0. The 20
    // repeats are refused by it and go on to the button, which gives 21 against 20.
    press(button, Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(viewport->presses, 1);
    EXPECT_EQ(counter.presses, 0);
    for (int repeat = 0; repeat < 20; ++repeat)
        press(button, Qt::Key_B, Qt::NoModifier, true);
    // Each repeat reaches the viewport once, never again from inside its own delivery, and then
    // the button as usual.
    EXPECT_EQ(viewport->presses, 21);
    EXPECT_EQ(viewport->deepest, 1);
    EXPECT_EQ(counter.presses, 20);
}

// A modal window owns the keyboard: a letter typed into its list reaches the list, never the view
// behind it; once the window is gone, the same press is routed again.
TEST_F(ToolKeyRouterWidgetTest, NothingIsRoutedWhileAModalWindowIsOpen)
{
    QListWidget* list = nullptr;
    {
        QDialog modal(&window);
        modal.setModal(true);
        list = new QListWidget(&modal);
        list->addItems({QStringLiteral("Body"), QStringLiteral("Bag")});
        // Shown without exec(), which would block here; the modal flag is set beforehand because
        // it takes effect when the window is shown.
        modal.show();
        QApplication::setActiveWindow(&modal);
        ASSERT_EQ(QApplication::activeModalWidget(), &modal);
        PressCounter counter;
        list->installEventFilter(&counter);
        for (int key : {Qt::Key_B, Qt::Key_A, Qt::Key_BracketRight}) {
            viewport->presses = 0;
            counter.presses = 0;
            press(list, key, Qt::NoModifier);
            EXPECT_EQ(viewport->presses, 0) << key;
            EXPECT_EQ(counter.presses, 1) << key;
        }
    }
    // The dialog was the active window and has just been destroyed with its list, so the main
    // window is activated again before the button can take the focus.
    QApplication::setActiveWindow(&window);
    viewport->presses = 0;
    press(button, Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(viewport->presses, 1);
}

} // namespace
