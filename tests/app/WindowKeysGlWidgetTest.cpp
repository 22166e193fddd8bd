// The window's keys typed as a user types them: every key of the menus and the tool keys work
// whichever view or dock has the keyboard, with the pointer over the 3D view, right after a stroke
// and right after New, and after the dialogs those keys open have closed again.
#include "AppTestSupport.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ToolKeyRouter.h"

#include "model/UndoStack.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"
#include "viewport/stroke/ViewportTool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tsln {
namespace {

// A step that counts how often it was undone and redone.
class BalanceCommand : public Command
{
public:
    explicit BalanceCommand(int& balance) : balance(balance) {}
    void redo() override { ++balance; }
    void undo() override { --balance; }
    const char* name() const override { return "Balance"; }

private:
    int& balance;
};

class WindowKeysGlWidgetTest : public test::MainWindowFixture
{
protected:
    WindowKeysGlWidgetTest() : MainWindowFixture(20000) {}

    // One key of the window and how its effect is seen.
    struct Key
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> typedAndSeen;
    };

    // The window system's delivery: to the window that holds the focus.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus ? focus->window() : window.get();
        QTest::keyClick(target->windowHandle(), key, modifiers);
        QCoreApplication::processEvents();
    }

    // The key opens a modal window (a dialog, a question, a file chooser), which is closed again.
    bool opensModal(Qt::Key key, Qt::KeyboardModifiers modifiers, const char* title)
    {
        QString seen;
        test::ModalAnswers answers(window.get());
        answers.expect<QDialog>([&](QDialog* dialog) {
            seen = dialog->windowTitle();
            dialog->reject();
        });
        type(key, modifiers);
        QTest::qWaitFor([&] { return answers.allAnswered(); }, 3000);
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
        EXPECT_TRUE(seen.isEmpty() || seen == QString::fromUtf8(title)) << seen.toStdString();
        return answers.allAnswered() && seen == QString::fromUtf8(title);
    }

    bool undoStepNamed(Qt::Key key, Qt::KeyboardModifiers modifiers, const char* step)
    {
        const std::size_t before = windowProbe(window).currentProject()->undoStack.undoCommands.size();
        type(key, modifiers);
        const UndoStack& stack = windowProbe(window).currentProject()->undoStack;
        return stack.undoCommands.size() == before + 1 && std::string(stack.undoText()) == step;
    }

    std::vector<Key> windowKeys()
    {
        const auto ctrl = Qt::ControlModifier;
        const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        Project* project = windowProbe(window).currentProject();
        Viewport3D* view3d = windowProbe(window).view3d();
        auto modal = [this](Qt::Key key, Qt::KeyboardModifiers modifiers, const char* title) {
            return [=, this] { return opensModal(key, modifiers, title); };
        };
        auto step = [this](Qt::Key key, Qt::KeyboardModifiers modifiers, const char* name) {
            return [=, this] { return undoStepNamed(key, modifiers, name); };
        };
        auto undoBalance = [=, this](Qt::Key key, Qt::KeyboardModifiers modifiers, bool undo) {
            return [=, this] {
                int balance = 0;
                project->undoStack.push(std::make_unique<BalanceCommand>(balance));
                if (!undo)
                    project->undoStack.undo();
                const int before = balance;
                type(key, modifiers);
                const bool seen = balance == before + (undo ? -1 : 1);
                // The step counts into a local: it leaves the history with it.
                project->undoStack.clear();
                return seen;
            };
        };
        return {
            {"New Project", Qt::Key_N, ctrl, modal(Qt::Key_N, ctrl, "Unsaved Changes")},
            {"Open", Qt::Key_O, ctrl, modal(Qt::Key_O, ctrl, "Unsaved Changes")},
            {"Save", Qt::Key_S, ctrl, modal(Qt::Key_S, ctrl, "Save Project As")},
            {"Save As", Qt::Key_S, ctrlShift, modal(Qt::Key_S, ctrlShift, "Save Project As")},
            {"Export Textures", Qt::Key_E, ctrl,
             [=, this] {
                 type(Qt::Key_E, ctrl);
                 bool shown = false;
                 for (QDialog* dialog : window->findChildren<QDialog*>()) {
                     if (dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Export Textures")) {
                         shown = true;
                         dialog->close();
                     }
                 }
                 QCoreApplication::processEvents();
                 return shown;
             }},
            {"Quit", Qt::Key_Q, ctrl, modal(Qt::Key_Q, ctrl, "Unsaved Changes")},
            {"Undo", Qt::Key_Z, ctrl, undoBalance(Qt::Key_Z, ctrl, true)},
            {"Redo", Qt::Key_Y, ctrl, undoBalance(Qt::Key_Y, ctrl, false)},
            {"Redo (second key)", Qt::Key_Z, ctrlShift, undoBalance(Qt::Key_Z, ctrlShift, false)},
            {"Toggle fullscreen", Qt::Key_F11, Qt::NoModifier,
             [this] {
                 type(Qt::Key_F11, Qt::NoModifier);
                 const bool full = window->isFullScreen();
                 window->showNormal();
                 QCoreApplication::processEvents();
                 return full;
             }},
            {"Dev Console", Qt::Key_QuoteLeft, ctrl,
             [this] {
                 QDockWidget* console = windowProbe(window).docks()->findDock(QStringLiteral("Dev Console"));
                 const bool wasOpen = !console->isHidden();
                 type(Qt::Key_QuoteLeft, Qt::ControlModifier);
                 const bool toggled = console->isHidden() == wasOpen;
                 if (toggled)
                     windowProbe(window).docks()->toggleAction(console)->trigger();
                 QCoreApplication::processEvents();
                 return toggled;
             }},
            {"Select All", Qt::Key_A, ctrl, step(Qt::Key_A, ctrl, "Select All")},
            {"Deselect", Qt::Key_D, ctrl, step(Qt::Key_D, ctrl, "Deselect")},
            {"Reselect", Qt::Key_D, ctrlShift, step(Qt::Key_D, ctrlShift, "Reselect")},
            {"Invert", Qt::Key_I, ctrlShift, step(Qt::Key_I, ctrlShift, "Invert Selection")},
            {"Documentation", Qt::Key_F1, Qt::NoModifier, modal(Qt::Key_F1, Qt::NoModifier, "Documentation")},
            {"Eraser tool", Qt::Key_E, Qt::NoModifier,
             [=, this] {
                 type(Qt::Key_E, Qt::NoModifier);
                 const bool seen = view3d->tool() == ViewportTool::Eraser;
                 type(Qt::Key_B, Qt::NoModifier);
                 return seen && view3d->tool() == ViewportTool::Paint;
             }},
            {"Larger brush", Qt::Key_BracketRight, Qt::NoModifier,
             [=, this] {
                 const float before = project->brush.sizePixels;
                 type(Qt::Key_BracketRight, Qt::NoModifier);
                 const bool grown = project->brush.sizePixels > before;
                 type(Qt::Key_BracketLeft, Qt::NoModifier);
                 return grown;
             }},
        };
    }

    // Where the keyboard can be: the two views and a widget of each dock that takes it and is no
    // text field (a text field keeps the keys it edits with). Found again for every key: a
    // refresh rebuilds some of them.
    using Holder = std::function<QWidget*()>;
    std::vector<std::pair<std::string, Holder>> keyboardHolders()
    {
        std::vector<std::pair<std::string, Holder>> holders{{"3D view", [this] { return windowProbe(window).view3d(); }}};
        for (QDockWidget* dock : windowProbe(window).docks()->docks()) {
            if (dock->windowTitle() == QStringLiteral("UV View")) {
                holders.emplace_back("UV View", [this] { return windowProbe(window).uvView()->canvas(); });
                continue;
            }
            holders.emplace_back(dock->windowTitle().toStdString(), [this, dock]() -> QWidget* {
                test::openDock(*window, dock->windowTitle().toUtf8().constData());
                // A button where there is one, else any other widget that takes the keyboard.
                for (const bool buttonsOnly : {true, false}) {
                    for (QWidget* w : dock->widget()->findChildren<QWidget*>()) {
                        const bool takes = (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
                                           !ToolKeyRouter::isTypingField(w);
                        if (takes && (!buttonsOnly || qobject_cast<QAbstractButton*>(w)))
                            return w;
                    }
                }
                return nullptr;
            });
        }
        return holders;
    }

    // The keyboard goes to `holder` in its own window, as a click there would put it. Which window
    // the window system makes active after a dialog is the second test's matter.
    bool focusOn(QWidget* holder)
    {
        QApplication::setActiveWindow(holder->window());
        holder->setFocus(Qt::OtherFocusReason);
        // A busy X server may activate the window a few turns of the event loop later.
        return QTest::qWaitFor([holder] { return QApplication::focusWidget() == holder; }, 5000);
    }

    // Every window key with the keyboard at `holder`: the names of those that did nothing.
    QStringList deadKeys(const Holder& holder, bool pointerOverView)
    {
        QStringList dead;
        for (const Key& key : windowKeys()) {
            QWidget* at = holder();
            if (!at || !focusOn(at)) {
                dead.append(QStringLiteral("(no focus) ") + QString::fromUtf8(key.name));
                continue;
            }
            if (pointerOverView)
                QTest::mouseMove(windowProbe(window).view3d(), windowProbe(window).view3d()->rect().center() + QPoint(7, 3));
            if (!key.typedAndSeen())
                dead.append(QString::fromUtf8(key.name));
            EXPECT_TRUE(settle());
        }
        return dead;
    }
};

TEST_F(WindowKeysGlWidgetTest, EveryWindowKeyWorksWhereverTheKeyboardIsWithThePointerOverTheView)
{
    paintTwoMaterialCube(); // a mesh for Export, a selection and the brush keys; unsaved
    for (const auto& [name, holder] : keyboardHolders()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(deadKeys(holder, true).join(", ").toStdString(), "");
    }
}

// The ways a user meets the keys: right after a stroke, and right after New chosen by its key,
// whose question, dialog and file chooser have closed again.
TEST_F(WindowKeysGlWidgetTest, WindowKeysWorkRightAfterAStrokeAndRightAfterNew)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    paintTwoMaterialCube();
    strokeAcrossCubeFront(-0.2f);
    EXPECT_EQ(deadKeys([this] { return windowProbe(window).view3d(); }, false).join(", ").toStdString(), "") << "after a stroke";

    test::newProjectThroughDialog(*window, path("cube.obj"), {QStringLiteral("Discard")}, [this] {
        type(Qt::Key_N, Qt::ControlModifier);
    });
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    // Nothing is clicked: the keyboard is where the closed dialogs left it.
    QTest::qWait(100);
    EXPECT_NE(QApplication::activeWindow(), nullptr) << "no window of the program has the keyboard";
    int answered = 0;
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QDialog>([&](QDialog* dialog) {
            ++answered;
            dialog->reject();
        });
        type(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(answered, 1) << "Save As after New";
}

} // namespace
} // namespace tsln
