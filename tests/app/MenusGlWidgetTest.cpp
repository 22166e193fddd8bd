// The main window's menu bar, the guarded Undo and Redo with their texts, the history limits and
// the Preferences dialog.
#include "AppTestSupport.h"

#include "app/DevConsole.h"
#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/PreferencesDialog.h"
#include "app/ExternalEditSession.h"

#include "PsdFixtures.h"
#include "support/MeshFixtures.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tsln::MainWindow;

// A step that counts how often it was undone and redone.
class CountingCommand : public tsln::Command
{
public:
    // Both the label pointer and the counter are borrowed, so they have to outlive each later
    // undo() or redo(). The tests pass string literals and a local int; a command still on the
    // stack when that int goes out of scope must not be run again.
    CountingCommand(const char* label, int& balance) : label(label), balance(balance) {}
    // The counter equals the number of commands currently in effect: pushing runs redo() once, so
    // two pushes give 2, and undoing both returns it to 0.
    void redo() override { ++balance; }
    void undo() override { --balance; }
    const char* name() const override { return label; }

private:
    const char* label;
    int& balance;
};

// The window and showWindow() come from the base class. A test that wants certain settings in
// place when the window is built stores them before calling showWindow().
class MenusGlWidgetTest : public tsln::test::ShownMainWindowTest
{
};

// One line per entry: its text, its shortcuts and "[x]" / "[ ]" for a checkable entry; submenus
// indented below their title, separators as "—".
QStringList describe(const QMenu* menu, const QString& indent = QString())
{
    QStringList lines;
    for (QAction* action : menu->actions()) {
        // Separators are handled before the text is read, since they carry none that would
        // identify them.
        if (action->isSeparator()) {
            lines.append(indent + QStringLiteral("—"));
            continue;
        }
        QString line = indent + action->text();
        // Shortcuts are written as portable text, so the expected strings do not depend on the
        // platform's own key names. An entry with two keys gets two groups in their stored order,
        // as in "Redo {Ctrl+Y} {Ctrl+Shift+Z}".
        for (const QKeySequence& key : action->shortcuts())
            line += QStringLiteral(" {") + key.toString(QKeySequence::PortableText) + QLatin1Char('}');
        if (action->isCheckable())
            line += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        lines.append(line);
        // The submenu's lines follow its title and build on the indent passed in, so each level
        // adds two spaces: "Purge" is followed by "  Histories".
        if (action->menu())
            lines += describe(action->menu(), indent + QStringLiteral("  "));
    }
    return lines;
}

TEST_F(MenusGlWidgetTest, MenuBarHoldsTheMenusEntriesShortcutsAndCheckStates)
{
    showWindow();
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles.append(action->text());
    // Both the order and the "&" mnemonic marks are compared, so moving a menu or changing its
    // access key fails here.
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Layer", "&Select", "&Bake", "&Link", "&Window",
                                   "Wor&kspace", "&Help"}));

    // Looks a menu up by its exact title, mnemonic mark included, and gives null for an unknown
    // one. describe() dereferences what it gets, so only titles from the list above may be passed.
    // The window is captured by reference.
    auto menu = [&](const QString& title) {
        for (QAction* action : window->menuBar()->actions()) {
            if (action->text() == title)
                return action->menu();
        }
        return static_cast<QMenu*>(nullptr);
    };
    // The stack is still empty, so Undo and Redo show their bare texts without a step name.
    EXPECT_EQ(describe(menu("&Edit")),
              (QStringList{"Undo {Ctrl+Z}", "Redo {Ctrl+Y} {Ctrl+Shift+Z}", "—", "Purge", "  Histories",
                           "Preferences…"}));
    EXPECT_EQ(describe(menu("&View")), (QStringList{"Toggle fullscreen {F11}", "—", "Dev Console {Ctrl+`} [ ]"}));
    // Auto-apply has not been stored by this test, so its [x] is the default state. The four
    // spaces of nesting never occur here: the separators inside the submenu are indented by two,
    // like its entries.
    EXPECT_EQ(describe(menu("&Layer")),
              (QStringList{"Add Paint layer", "Add Fill layer", "—", "Add Black mask", "Add White mask", "—",
                           "Projection / External Edit", "  Project Image from View…", "  —",
                           "  Capture View for External Edit…", "  Apply External Edit",
                           "  Apply External Edit to All Sets", "  —", "  Auto-apply on Save [x]",
                           "  Set External Image Editor…"}));
    EXPECT_EQ(describe(menu("&Select")),
              (QStringList{"All {Ctrl+A}", "Deselect {Ctrl+D}", "Reselect {Ctrl+Shift+D}", "Invert {Ctrl+Shift+I}", "—",
                           "Grow", "Shrink", "Feather", "—", "Selection to Mask", "Mask to Selection"}));
    EXPECT_EQ(describe(menu("&Bake")), (QStringList{"Bake Mesh Maps…"}));
    EXPECT_FALSE(menu("&Bake")->actions().front()->isEnabled()) << "no mesh yet";
    EXPECT_EQ(describe(menu("&Link")), QStringList{"Tessalink…"});
    EXPECT_EQ(describe(menu("&Help")), (QStringList{"Documentation {F1}", "—", "About Tessaline"}));

    // The stored auto-apply state comes back unchecked in a new window and follows the entry.
    windowProbe(window).autoApplyMenuAction()->setChecked(false);
    // Unchecking the entry has to reach two places: the running round trip and the stored setting.
    // Each is checked by itself, because either could be missed while the other works.
    EXPECT_FALSE(windowProbe(window).roundTrip().autoApply());
    EXPECT_EQ(tsln::test::SettingsSandbox::value(QStringLiteral("external/autoApplyOnSave")), QVariant(false));
    // The first window and its actions are not to be used after this call; the checks below fetch
    // the action and the round trip again through `window`.
    showWindow();
    EXPECT_FALSE(windowProbe(window).autoApplyMenuAction()->isChecked());
    EXPECT_FALSE(windowProbe(window).roundTrip().autoApply());
}

TEST_F(MenusGlWidgetTest, FileMenuKeysOpenTheirWindowsAlsoWhereThePlatformGivesSaveAsNoKey)
{
    showWindow();
    QMenu* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"));
    ASSERT_NE(file, nullptr);
    const QStringList entries = describe(file);
    // Qt's standard Save As key is empty on some platforms, so the key is expected by its explicit
    // text. Only this one line is looked for, which leaves the rest of the File menu free to
    // change.
    EXPECT_TRUE(entries.contains(QStringLiteral("Save As… {Ctrl+Shift+S}"))) << entries.join('|').toStdString();

    // Typed into the main window; a project that was never saved saves through Save As.
    struct Row
    {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        const char* title;
    };
    // The second row uses the plain Save key but expects the Save As title, because the project
    // has no file yet.
    for (const Row& row : {Row{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S, "Save Project As"},
                           Row{Qt::ControlModifier, Qt::Key_S, "Save Project As"},
                           Row{Qt::ControlModifier, Qt::Key_O, "Open Project"},
                           Row{Qt::ControlModifier, Qt::Key_N, "New project"}}) {
        SCOPED_TRACE(row.title);
        // The dialog of the previous row may have taken the activation with it. Shortcuts are
        // matched against Qt's active window, so it is set again for each row and asserted before
        // typing.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(window->isActiveWindow());
        QString title;
        // The answer is registered before the key is sent, because a modal dialog runs its own
        // event loop and the test could not reach it afterwards. Rejecting it keeps any file from
        // being written or opened.
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<QDialog>([&](QDialog* dialog) {
            title = dialog->windowTitle();
            dialog->reject();
        });
        // The key goes to the native window's handle instead of a widget, so it takes the route of
        // real typing. The dialog may open later than the click returns, hence the wait of up to
        // two seconds.
        QTest::keyClick(window->windowHandle(), row.key, row.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 2000));
        EXPECT_EQ(title, QString::fromUtf8(row.title));
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    }
}

TEST_F(MenusGlWidgetTest, UndoAndRedoNameTheirStepsBothRedoKeysWorkAndAFullReplayBlocksThem)
{
    showWindow();
    // This reference belongs to the current project and would dangle if the project were replaced;
    // nothing in this test does that.
    tsln::UndoStack& stack = windowProbe(window).currentProject()->undoStack;
    QAction* undo = windowProbe(window).undoMenuAction();
    QAction* redo = windowProbe(window).redoMenuAction();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(redo->text(), QStringLiteral("Redo"));
    EXPECT_FALSE(redo->isEnabled());

    int balance = 0;
    stack.push(std::make_unique<CountingCommand>("Paint Stroke", balance));
    stack.push(std::make_unique<CountingCommand>("Rename Layer", balance));
    // Pushing already applied both commands, taking the counter from 0 to 2, and the newest one
    // names the Undo entry.
    EXPECT_EQ(balance, 2);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Rename Layer"));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    // Windows of other tests may hold the X server's focus; the shortcuts follow Qt's active window.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    // Two undos go from 2 to 0. The step undone last is the next one to redo, so Redo now names
    // "Paint Stroke" and not "Rename Layer".
    EXPECT_EQ(balance, 0);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Paint Stroke"));
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(balance, 1);
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Rename Layer"));
    // The second Redo key must do the same as the first, taking the counter from 1 to 2 and
    // emptying the redo list.
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(balance, 2);
    EXPECT_FALSE(redo->isEnabled());

    // While every layer is being rebuilt, neither entry does anything but say why.
    tsln::render::Renderer* renderer = windowProbe(window).view3d()->session().renderer();
    ASSERT_NE(renderer, nullptr);
    const QString rebuilding = QStringLiteral("Rebuilding layers: edits wait until every layer is rebuilt");
    // Any older message is cleared first, so the text compared below can only come from this
    // trigger.
    window->statusBar()->clearMessage();
    // The replay state is set by hand on the renderer, which avoids having to time a real rebuild.
    // It is put back after each check, since it would block the following steps too.
    test::RendererProbe(*renderer).frameState().fullReplayActive = true;
    undo->trigger();
    EXPECT_EQ(balance, 2);
    EXPECT_EQ(window->statusBar()->currentMessage(), rebuilding);
    test::RendererProbe(*renderer).frameState().fullReplayActive = false;
    window->statusBar()->clearMessage();
    // The same trigger with the flag off takes the counter from 2 to 1 and leaves the status bar
    // empty, which shows that the flag alone made the difference.
    undo->trigger();
    EXPECT_EQ(balance, 1);
    EXPECT_EQ(window->statusBar()->currentMessage(), QString());
    test::RendererProbe(*renderer).frameState().fullReplayActive = true;
    // The undo just above left one step to redo. Without it, a counter that stays at 1 would prove
    // nothing about the block.
    redo->trigger();
    EXPECT_EQ(balance, 1);
    EXPECT_EQ(window->statusBar()->currentMessage(), rebuilding);
    test::RendererProbe(*renderer).frameState().fullReplayActive = false;

    // Purge › Histories empties both lists at once.
    QMenu* edit = window->menuBar()->findChild<QMenu*>(QStringLiteral("editMenu"));
    ASSERT_NE(edit, nullptr);
    // At this point one step is undoable and one redoable, so both lists have something to lose.
    // Should no "Purge" submenu be found, nothing is triggered and the checks below fail on the
    // full lists.
    for (QAction* action : edit->actions()) {
        if (action->menu() && action->text() == QStringLiteral("Purge"))
            action->menu()->actions().value(0)->trigger();
    }
    EXPECT_TRUE(stack.undoCommands.empty());
    EXPECT_TRUE(stack.redoCommands.empty());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_FALSE(redo->isEnabled());
}

TEST_F(MenusGlWidgetTest, StoredHistoryLimitsReachTheStackCorrected)
{
    struct Case
    {
        // An invalid QVariant stands for a key that is not stored at all, which is different from
        // a stored 0.
        QVariant minSteps, maxSteps, budgetMb;
        std::int32_t wantMin, wantMax;
        std::uint64_t wantBudget;
    };
    // The budget is stored in megabytes and held in bytes, hence the shift by 20: 16 gives
    // 16777216. Row by row: missing keys give 10, 100 and 512 MB; zero steps become 1 and 1; a
    // minimum of -4 becomes 1 and a budget of 4 becomes 16; a maximum of 20 below a minimum of 50
    // is raised to 50; values already in range stay as they are.
    const Case cases[] = {
        {{}, {}, {}, 10, 100, 512ull << 20},
        {0, 0, 512, 1, 1, 512ull << 20},
        {-4, 3, 4, 1, 3, 16ull << 20},
        {50, 20, 16384, 50, 50, 16384ull << 20},
        {5, 1000, 17, 5, 1000, 17ull << 20},
    };
    showWindow();
    for (const Case& c : cases) {
        const std::pair<const char*, QVariant> stored[] = {
            {"undo/minSteps", c.minSteps}, {"undo/maxSteps", c.maxSteps}, {"undo/byteBudgetMB", c.budgetMb}};
        // Keys without a value are removed and not skipped, so that no row inherits what an
        // earlier row stored.
        for (const auto& [key, v] : stored) {
            if (v.isValid())
                tsln::test::SettingsSandbox::setValue(QString::fromLatin1(key), v);
            else
                QSettings().remove(QString::fromLatin1(key));
        }
        // Writing a setting does not by itself change the stack; this call reads the three keys
        // and puts the corrected limits on the current project's stack.
        windowProbe(window).applyUndoPrefs();
        const tsln::UndoStack& stack = windowProbe(window).currentProject()->undoStack;
        EXPECT_EQ(stack.minSteps, c.wantMin) << c.minSteps.toString().toStdString();
        EXPECT_EQ(stack.maxSteps, c.wantMax) << c.maxSteps.toString().toStdString();
        EXPECT_EQ(stack.byteBudget, c.wantBudget) << c.budgetMb.toString().toStdString();
    }

    // A replacement applies the limits to the new project's stack, and more steps than the maximum
    // are trimmed at once.
    tsln::test::SettingsSandbox::setValue(QStringLiteral("undo/minSteps"), 2);
    // applyUndoPrefs() is deliberately not called after these writes, so a maximum of 3 on the
    // next stack can only come from replacing the project.
    tsln::test::SettingsSandbox::setValue(QStringLiteral("undo/maxSteps"), 3);
    windowProbe(window).files().onCloseProject();
    // The stack is fetched after closing, because the earlier project's stack is no longer the
    // current one.
    tsln::UndoStack& stack = windowProbe(window).currentProject()->undoStack;
    EXPECT_EQ(stack.maxSteps, 3);
    int balance = 0;
    for (int i = 0; i < 5; ++i)
        stack.push(std::make_unique<CountingCommand>("Step", balance));
    // Five pushes against a maximum of 3 leave three steps without any further call.
    EXPECT_EQ(stack.undoCommands.size(), 3u);
}

TEST_F(MenusGlWidgetTest, PreferencesOkWritesTheControlsAndAppliesTheLimitsWhileCancelWritesNothing)
{
    // Neither this scale nor the budget below is a value the dialog shows as stored, so the OK
    // part can check how each is corrected. They are written before the window exists.
    tsln::test::SettingsSandbox::setValue(QStringLiteral("external/captureScale"), 3);
    tsln::test::SettingsSandbox::setValue(QStringLiteral("undo/byteBudgetMB"), 4);
    tsln::test::SettingsSandbox::setValue(QStringLiteral("library/extraPaths"), QStringList{"/lib/a"});
    showWindow();
    // Taken after the window is shown, so keys written during start-up do not count. The two
    // settings edited before Cancel are not stored by this test beforehand, so writing them would
    // be expected to add names to this list.
    const QStringList keysBefore = QSettings().allKeys();

    // Cancel, after editing every control, writes nothing.
    {
        tsln::test::ModalAnswers answers(window.get());
        // The controls are tested with `if` instead of a fatal assertion: a fatal one would leave
        // the handler before reject() and the modal dialog would stay open.
        answers.expect<tsln::PreferencesDialog>([](tsln::PreferencesDialog* dialog) {
            if (auto* minimum = dialog->findChild<QSpinBox*>(QStringLiteral("minSteps")))
                minimum->setValue(99);
            if (auto* editor = dialog->findChild<QLineEdit*>(QStringLiteral("editorPath")))
                editor->setText(QStringLiteral("/bin/true"));
            dialog->reject();
        });
        // This call returns only once the dialog is closed, so the answer has to be registered
        // before it.
        windowProbe(window).onEditPreferences();
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(QSettings().allKeys(), keysBefore);

    {
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<tsln::PreferencesDialog>([](tsln::PreferencesDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preferences"));
            // The page list and the page stack are separate widgets that have to agree, so both
            // are checked for the page shown at opening.
            EXPECT_EQ(dialog->pageList()->currentRow(), 2);
            EXPECT_EQ(dialog->pageStack()->currentIndex(), 2);
            auto* scale = dialog->findChild<QComboBox*>(QStringLiteral("captureScale"));
            auto* budget = dialog->findChild<QSpinBox*>(QStringLiteral("byteBudgetMB"));
            auto* angle = dialog->findChild<QSpinBox*>(QStringLiteral("normalAngle"));
            auto* minimum = dialog->findChild<QSpinBox*>(QStringLiteral("minSteps"));
            auto* maximum = dialog->findChild<QSpinBox*>(QStringLiteral("maxSteps"));
            auto* autoApply = dialog->findChild<QCheckBox*>(QStringLiteral("autoApply"));
            auto* through = dialog->findChild<QCheckBox*>(QStringLiteral("projectThrough"));
            auto* editor = dialog->findChild<QLineEdit*>(QStringLiteral("editorPath"));
            auto* library = dialog->findChild<QLineEdit*>(QStringLiteral("libraryPath"));
            // A missing control is reported as a failure, yet accept() below still runs, so the
            // dialog closes in either case.
            if (scale && budget && angle && minimum && maximum && autoApply && through && editor && library) {
                EXPECT_EQ(scale->currentIndex(), 0); // a stored 3 shows "Viewport ×1"
                EXPECT_EQ(budget->value(), 16);      // a stored 4 MB shows clamped
                EXPECT_TRUE(autoApply->isChecked());
                angle->setValue(55);
                minimum->setValue(30);
                // A maximum below the minimum of 30 is entered on purpose, to see the pair
                // corrected when it is saved.
                maximum->setValue(12);
                autoApply->setChecked(false);
                through->setChecked(true);
                // The editor path is saved exactly as typed, outer and inner spaces included,
                // while the library path two lines on loses its outer spaces.
                editor->setText(QStringLiteral(" /opt/ed itor "));
                library->setText(QStringLiteral("  /lib/main  "));
            } else {
                ADD_FAILURE() << "a control is missing";
            }
            dialog->accept();
        });
        windowProbe(window).onEditPreferences();
        EXPECT_TRUE(answers.allAnswered());
    }
    auto value = [](const char* key) { return tsln::test::SettingsSandbox::value(QString::fromLatin1(key)); };
    EXPECT_EQ(value("external/imageEditorPath").toString(), QStringLiteral(" /opt/ed itor "));
    // OK writes what the controls show, even untouched ones: the stored 3 was displayed as the
    // first choice and is now 1. The budget of 4 likewise becomes 16.
    EXPECT_EQ(value("external/captureScale").toInt(), 1);
    EXPECT_FALSE(value("external/autoApplyOnSave").toBool());
    EXPECT_EQ(value("external/reprojNormalAngle").toInt(), 55);
    EXPECT_TRUE(value("external/reprojThrough").toBool());
    EXPECT_EQ(value("undo/byteBudgetMB").toInt(), 16);
    EXPECT_EQ(value("undo/minSteps").toInt(), 30);
    EXPECT_EQ(value("undo/maxSteps").toInt(), 30); // raised to the minimum
    EXPECT_EQ(value("library/path").toString(), QStringLiteral("/lib/main"));
    // The extra paths are a key of their own next to library/path, and saving the dialog must
    // leave them alone.
    EXPECT_EQ(value("library/extraPaths").toStringList(), QStringList{"/lib/a"});
    // From here on the running window is checked: the round trip, the menu entry and the current
    // stack all follow the dialog without a restart.
    EXPECT_FALSE(windowProbe(window).roundTrip().autoApply());
    EXPECT_FALSE(windowProbe(window).autoApplyMenuAction()->isChecked());
    EXPECT_EQ(windowProbe(window).currentProject()->undoStack.minSteps, 30);
    EXPECT_EQ(windowProbe(window).currentProject()->undoStack.maxSteps, 30);
    EXPECT_EQ(windowProbe(window).currentProject()->undoStack.byteBudget, 16ull << 20);
}

} // namespace

namespace {

// The action of `menu` (searched through submenus) with this text; null when there is none.
QAction* findEntry(const QMenu* menu, const QString& text)
{
    // Searches depth first and returns the first match, testing an entry before its submenu. The
    // text must be exact, including a trailing "…"; shortcuts are not part of it.
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction* inner = findEntry(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

TEST_F(MenusGlWidgetTest, ApplyEntriesWarnWithoutACaptureAndAFailedCaptureWriteEndsTheRoundTrip)
{
    showWindow();
    QMenu* layer = window->menuBar()->findChild<QMenu*>(QStringLiteral("layerMenu"));
    ASSERT_NE(layer, nullptr);

    // A capture that cannot be written anywhere warns and leaves no round trip.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file stands where a parent folder would be needed, so "blocker/edits" cannot be
    // created. Unlike a read-only folder, this also holds for a user with full rights.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    windowProbe(window).setCaptureFolder(dir.filePath("blocker/edits"));
    QString text;
    {
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Capture View"));
            text = box->text();
            box->accept();
        });
        // begin() shows the warning while it runs and then returns false, so both the message and
        // the result are checked.
        EXPECT_FALSE(windowProbe(window).roundTrip().begin(QImage(4, 4, QImage::Format_RGBA8888)));
        EXPECT_TRUE(answers.allAnswered());
    }
    // Only the start is compared, up to and including the folder; the file name after it is left
    // open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not write the capture to:\n") + dir.filePath("blocker/edits/")))
        << text.toStdString();

    // A written capture the viewport holds no camera for cannot be applied: the user is told to
    // capture first, and nothing is reported as applied.
    QImage view(4, 4, QImage::Format_RGBA8888);
    view.fill(Qt::darkGreen);
    windowProbe(window).setCaptureFolder(dir.filePath("edits"));
    // The configured editor is a program that exits at once, so starting it opens no window and
    // changes no file.
    tsln::test::SettingsSandbox::setValue(QStringLiteral("external/imageEditorPath"), QStringLiteral("/bin/true"));
    // The picture is handed straight to begin() instead of being captured from the viewport, which
    // is why no camera belongs to it.
    ASSERT_TRUE(windowProbe(window).roundTrip().begin(view));
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(QStringLiteral("Captured (.psd)")));
    EXPECT_FALSE(windowProbe(window).roundTrip().applyEdit());
    // Each entry gets its own set of answers, so a warning missing from one cannot be made up for
    // by the other.
    for (const char* entry : {"Apply External Edit", "Apply External Edit to All Sets"}) {
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Apply External Edit"));
            EXPECT_EQ(box->text(), QStringLiteral("Capture a view first (Capture View for External Edit…)."));
            box->accept();
        });
        QAction* action = findEntry(layer, QString::fromUtf8(entry));
        ASSERT_NE(action, nullptr);
        // The entries stay enabled without a usable capture, because a disabled one could not tell
        // the user what to do first.
        EXPECT_TRUE(action->isEnabled()) << entry;
        action->trigger();
        EXPECT_TRUE(answers.allAnswered()) << entry;
    }

    // Closing the project ends the round trip.
    windowProbe(window).files().onCloseProject();
    EXPECT_TRUE(windowProbe(window).externalEdit()->loadNewPaint().isNull());
}

TEST_F(MenusGlWidgetTest, CapturedViewPaintedOnTheLeftAppliesAsOneStepOnTheLeftOfTheLayer)
{
    showWindow();
    constexpr int kRes = 16;
    windowProbe(window).files().resetProjectState();
    // The reference is taken after the reset and used to the end of the test, so nothing below may
    // replace the project.
    tsln::Project& project = *windowProbe(window).currentProject();
    project.textureSets.push_back(tsln::TextureSet::makeWithChannels("Set", kRes, {tsln::ChannelKind::BaseColor}));
    project.activeTextureSetIndex = 0;
    windowProbe(window).setViewportMesh(tsln::test::makeQuad());
    // The texture set and the mesh are in place before this call. The repaint requested further
    // down is only queued, so events are processed before the renderer is asserted.
    windowProbe(window).wireProject();
    tsln::Viewport3D* view = windowProbe(window).view3d();
    ASSERT_NE(view, nullptr);
    // A straight, orthographic view keeps left and right of the picture in line with left and
    // right of the layer, with no perspective to shift the middle.
    view->setCameraOrthographic(true);
    view->camera().setYawPitch(0.0f, 0.0f);
    view->update();
    QCoreApplication::processEvents();
    ASSERT_NE(view->session().renderer(), nullptr);
    const std::uint32_t layerId = project.textureSets[0].layerStack.activeLayerId;
    // Reads the layer's first requested channel anew on each call. An empty result becomes a null
    // image, which the assertion on `before` catches.
    auto layer = [&] {
        const std::vector<QImage> images = view->session().captureLayerChannels(0, layerId, {0});
        return images.empty() ? QImage() : images[0];
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    windowProbe(window).setCaptureFolder(dir.filePath("edits"));
    tsln::test::SettingsSandbox::setValue(QStringLiteral("external/imageEditorPath"), QStringLiteral("/bin/true"));
    tsln::test::SettingsSandbox::setValue(QStringLiteral("external/captureScale"), 9);
    // With auto-apply off, the explicit applyEdit() below is the only intended source of an undo
    // step.
    windowProbe(window).autoApplyMenuAction()->setChecked(false);
    QAction* capture = findEntry(window->menuBar()->findChild<QMenu*>(QStringLiteral("layerMenu")),
                                 QStringLiteral("Capture View for External Edit…"));
    ASSERT_NE(capture, nullptr);
    capture->trigger();
    ASSERT_NE(windowProbe(window).externalEdit(), nullptr);
    const QString path = windowProbe(window).externalEdit()->capturePath();
    ASSERT_TRUE(path.endsWith(QStringLiteral(".psd"))) << path.toStdString();
    // A scale above 4 captures at 4 times the viewport.
    const QImage captured = windowProbe(window).externalEdit()->captureReference();
    // For example, a viewport of 800 by 600 at a pixel ratio of 1 gives a picture of 3200 by 2400,
    // although the stored scale is 9.
    EXPECT_EQ(captured.size(), view->size() * view->devicePixelRatio() * 4);

    // The editor paints the left half of the picture on the Paint layer and saves.
    namespace psd = tsln::test::psd;
    psd::TestDocument edited;
    edited.width = captured.width();
    edited.height = captured.height();
    // Each rectangle is given as top, left, bottom, right. The Reference layer covers the whole
    // picture, while the Paint layer ends at half the width, so nothing is painted on the right.
    edited.layers = {psd::patternLayer(QStringLiteral("Reference"), 0, 0, edited.height, edited.width, -1),
                     psd::patternLayer(QStringLiteral("Paint"), 0, 0, edited.height, edited.width / 2, 255)};
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(psd::buildPsd(edited)), qint64(psd::buildPsd(edited).size()));
    file.close();

    const QImage before = layer();
    ASSERT_FALSE(before.isNull());
    // The count is compared relative to this value, so steps that the setup may have left do not
    // matter.
    const std::size_t steps = project.undoStack.undoCommands.size();
    ASSERT_TRUE(windowProbe(window).roundTrip().applyEdit());
    EXPECT_EQ(project.undoStack.undoCommands.size(), steps + 1);
    EXPECT_EQ(project.undoStack.undoText(), QByteArray("Apply External Edit"));
    const QImage after = layer();
    const int row = kRes / 2;
    // With 16 pixels across, the columns read are 4 and 12 in row 8. Both lie well away from the
    // edge of the paint at column 8, where blending could blur the result.
    EXPECT_NE(after.pixelColor(kRes / 4, row), before.pixelColor(kRes / 4, row));
    EXPECT_EQ(after.pixelColor(3 * kRes / 4, row), before.pixelColor(3 * kRes / 4, row));

    // One step: undo takes the whole edit back.
    project.undoStack.undo();
    EXPECT_EQ(layer(), before);
}

// View › Dev Console and its key open and close the console's dock, floating or docked, and the
// entry follows the dock whoever opened or closed it. The console comes back whole: its log, a
// usable size, and a height of its own when a double click docks it.
TEST_F(MenusGlWidgetTest, ConsoleEntryAndKeyOpenAndCloseTheConsoleDockAndMissingDocumentationIsExplained)
{
    showWindow();
    QMenu* view = window->menuBar()->findChild<QMenu*>(QStringLiteral("viewMenu"));
    ASSERT_NE(view, nullptr);
    QAction* console = findEntry(view, QStringLiteral("Dev Console"));
    ASSERT_NE(console, nullptr);
    QWidget* consoleWidget = windowProbe(window).console();
    QDockWidget* dock = windowProbe(window).docks()->findDock(QStringLiteral("Dev Console"));
    ASSERT_NE(dock, nullptr);
    // Asserted, because each key press below toggles the dock and the whole sequence relies on
    // starting from a closed one.
    ASSERT_TRUE(dock->isHidden());
    EXPECT_FALSE(console->isChecked());
    auto* log = consoleWidget->findChild<QPlainTextEdit*>();
    ASSERT_NE(log, nullptr);
    // The main window is made active each time, since a floating dock is a window of its own and
    // may hold the activation. Events are processed so that the dock has changed before it is
    // checked.
    auto typeConsoleKey = [&] {
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window->windowHandle(), Qt::Key_QuoteLeft, Qt::ControlModifier);
        QCoreApplication::processEvents();
    };
    // The checks shared by each way of opening; the trace text tells which step failed. The sizes
    // are lower limits, so a dock squeezed to a sliver fails even though it counts as visible.
    auto wholeConsole = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(dock->isVisible());
        EXPECT_TRUE(consoleWidget->isVisible());
        EXPECT_TRUE(console->isChecked());
        EXPECT_GE(consoleWidget->height(), tsln::DevConsole::kMinimumHeight);
        EXPECT_GE(consoleWidget->width(), tsln::DevConsole::kMinimumWidth);
        EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("console probe"))) << log->toPlainText().toStdString();
    };

    // The key and the entry, from a closed dock.
    typeConsoleKey();
    // Written once, after the first opening. Each later check looks for this line again, so a
    // console that was rebuilt or emptied along the way would be noticed.
    windowProbe(window).console()->log(QtInfoMsg, QStringLiteral("console probe"));
    wholeConsole("opened by its key");
    typeConsoleKey();
    EXPECT_TRUE(dock->isHidden());
    EXPECT_FALSE(console->isChecked());
    console->trigger();
    wholeConsole("opened from the menu");

    // Floating, closed by the user, opened again.
    dock->setFloating(true);
    dock->resize(500, 260);
    QCoreApplication::processEvents();
    dock->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(console->isChecked());
    typeConsoleKey();
    // Closing hides the dock without docking it, so the key brings it back as the floating window
    // it was.
    EXPECT_TRUE(dock->isFloating());
    wholeConsole("floating, opened again");

    // A double click on its caption docks it with a height of its own.
    QWidget* caption = dock->titleBarWidget();
    ASSERT_NE(caption, nullptr);
    // The caption's geometry is in the dock's coordinates, and the double click is sent to the
    // dock itself, so the point needs no conversion.
    const QPoint onCaption = caption->geometry().center();
    QTest::mouseDClick(dock, Qt::LeftButton, Qt::NoModifier, onCaption);
    // Docking changes the layout, so a short wait lets it settle before the height is measured.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isFloating());
    wholeConsole("docked by a double click");

    // Closed from the Window menu, the entry follows.
    windowProbe(window).docks()->toggleAction(dock)->trigger();
    EXPECT_FALSE(console->isChecked());

    QMenu* help = window->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
    ASSERT_NE(help, nullptr);
    QString text;
    {
        tsln::test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Documentation"));
            text = box->text();
            box->accept();
        });
        findEntry(help, QStringLiteral("Documentation"))->trigger();
        EXPECT_TRUE(answers.allAnswered());
    }
    // The expected path is built from the running test program's own folder and in the platform's
    // separators. The check therefore relies on there being no docs/index.html beside that
    // program.
    EXPECT_EQ(text, QStringLiteral("Documentation files weren't found next to the application (expected at %1).")
                        .arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                      QStringLiteral("/docs/index.html"))));
}

} // namespace
