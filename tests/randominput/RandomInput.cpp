// Drives the real main window with random real input (clicks, drags, wheel turns and keys over the
// docks, the 3D and UV views, menus and dialogs) from a seed for a given time. Every N steps it
// saves, reopens and compares the reopened document with the one it had in memory: the document's
// records and every stored texture, read back through the 3D view. It stops at the first crash,
// sanitizer report, hang (the event loop not running for 60 s) or difference, and prints the seed
// and the log of steps that reproduces it. A step is taken only once the window has finished what
// the last one started, on a widget chosen in the order of the widgets' paths and logged by its
// path, so a run depends on its seed alone and a replay takes the logged steps exactly. Run it
// under an X server with OpenGL 4.5:
//   tsln_random_input [--seed N] [--seconds S] [--check-every N] [--actions N] [--log FILE]
//   tsln_random_input --replay FILE [--log FILE]
//   tsln_random_input --check-determinism [--seed N] [--actions N] [--check-every N]
// Settings, library and every file a dialog is answered with live in a scratch folder made for the
// run (kept, and named, when the run fails); nothing of the user's own is read or written.
#include "DeterminismCheck.h"
#include "DocumentSnapshot.h"
#include "RandomActions.h"
#include "RunWatch.h"
#include "WindowSettling.h"

#include "app/AppStartup.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/NewProjectDialog.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/FileTestUtil.h"
#include "support/LeakCheck.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "support/TestDisplay.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHashFunctions>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>

namespace {

using namespace tsln;
using namespace tsln::randominput;

constexpr int kDrainMs = 180000; // a load under the sanitizers on a loaded machine
constexpr const char* kMesh = "cube.obj";

struct Options
{
    quint64 seed = 1;
    int seconds = 60;
    int checkEvery = 40;
    qint64 maxActions = -1; // stop after this many steps (a seed's replay up to a failing step)
    QString replay;         // a log to run instead of random steps
    QString log;
    bool checkDeterminism = false; // two runs of the seed and a replay of one must take the same steps
};

// Takes the links the window would open in a browser or another program (the guide, an external
// editor's file): a random run opens nothing outside itself.
class UrlSink : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl& url) { std::fprintf(stderr, "random-input: not opened: %s\n", qPrintable(url.toString())); }
};

// ---- Random choices ------------------------------------------------------------------------------

class Dice
{
public:
    explicit Dice(quint64 seed) : rng(seed) {}
    int below(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng); }
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
    bool chance(double p) { return unit() < p; }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[std::size_t(below(int(items.size())))]; }

private:
    std::mt19937_64 rng;
};

const std::vector<int> kKeys = {
    Qt::Key_A,      Qt::Key_B,         Qt::Key_C,          Qt::Key_D,        Qt::Key_E,     Qt::Key_F,      Qt::Key_G,
    Qt::Key_H,      Qt::Key_I,         Qt::Key_J,          Qt::Key_K,        Qt::Key_L,     Qt::Key_M,      Qt::Key_N,
    Qt::Key_O,      Qt::Key_P,         Qt::Key_R,          Qt::Key_S,        Qt::Key_T,     Qt::Key_U,      Qt::Key_V,
    Qt::Key_W,      Qt::Key_X,         Qt::Key_Y,          Qt::Key_Z,        Qt::Key_Q,     Qt::Key_0,      Qt::Key_1,
    Qt::Key_2,      Qt::Key_3,         Qt::Key_5,          Qt::Key_9,        Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape,
    Qt::Key_Tab,    Qt::Key_Backspace, Qt::Key_Delete,     Qt::Key_Left,     Qt::Key_Right, Qt::Key_Up,     Qt::Key_Down,
    Qt::Key_Home,   Qt::Key_End,       Qt::Key_PageUp,     Qt::Key_PageDown, Qt::Key_Plus,  Qt::Key_Minus,  Qt::Key_BracketLeft,
    Qt::Key_BracketRight, Qt::Key_F1,  Qt::Key_F2,         Qt::Key_F5,
};

// Modifiers of a random key or pointer step; never Ctrl+Q (Quit).
int randomModifiers(Dice& dice)
{
    const double r = dice.unit();
    if (r < 0.55)
        return Qt::NoModifier;
    if (r < 0.70)
        return Qt::ControlModifier;
    if (r < 0.85)
        return Qt::ShiftModifier;
    if (r < 0.90)
        return Qt::AltModifier;
    return Qt::ControlModifier | Qt::ShiftModifier;
}

QString randomText(Dice& dice)
{
    static const QString chars = QStringLiteral("abcxyzABC0123456789.-_ ");
    QString text;
    const int length = 1 + dice.below(6);
    for (int i = 0; i < length; ++i)
        text += chars[dice.below(int(chars.size()))];
    return text;
}

// ---- The run ------------------------------------------------------------------------------------

class RandomRun : public QObject
{
public:
    RandomRun(MainWindow& window, const Options& options, const QString& scratch, FILE* log)
        : QObject(&window), window(window), options(options), scratch(scratch), log(log), dice(options.seed),
          settling(window)
    {
        nextCheck = options.checkEvery;
        window.installEventFilter(this);
        qApp->installEventFilter(this);
        if (!options.replay.isEmpty())
            readReplay();
        connect(&heartbeat, &QTimer::timeout, this, [] { gBeatMs = nowMs(); });
        heartbeat.start(250);
    }

    void start()
    {
        clock.start();
        tickArmedMs = nowMs();
        tick();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The run never ends the program by a random step (Quit, a window close).
        if (watched == &window && event->type() == QEvent::Close && !closing) {
            event->ignore();
            return true;
        }
        // Tooltips come after a pointer rests for a while: windows that a run of the same steps
        // would open at other steps.
        return event->type() == QEvent::ToolTip;
    }

private:
    using Answer = std::function<bool(QWidget*)>;

    // The open menu, else the modal window other than the main window, else null.
    static QWidget* context()
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        return QApplication::activeModalWidget();
    }

    void tick()
    {
        // The next call is due before this one does anything: a timer does not fire again while
        // its own call runs, and a step may wait inside a dialog it opened for the next steps.
        if (done)
            return;
        const qint64 armedMs = tickArmedMs;
        tickArmedMs = nowMs();
        QTimer::singleShot(2, this, &RandomRun::tick);
        QWidget* ctx = context();
        // Called again from inside a step's own wait (no new menu or window): a drag may hold it.
        if (!frames.empty() && frames.back() == ctx) {
            releaseStuckDrag();
            return;
        }
        stuckSince.invalidate();
        if (scripted) {
            answerScripted(ctx);
            return;
        }
        // A step is chosen and taken only on a window that has finished what the last one
        // started: what is on screen then depends on the steps alone, not on how fast they ran.
        // The check runs the event loop: ticks from inside it take no step unless a menu or a
        // window opened meanwhile (as inside a step's own wait).
        QString pending;
        frames.push_back(ctx);
        bool settled = settling.settled(ctx, armedMs, pending);
        frames.pop_back();
        if (settled && context() != ctx) {
            settled = false;
            pending = QStringLiteral("a menu or a window opened");
        }
        if (!settled) {
            if (!unsettledSince.isValid())
                unsettledSince.start();
            if (unsettledSince.elapsed() > kDrainMs)
                fail(QStringLiteral("the window did not settle in %1 s after step %2: %3")
                         .arg(kDrainMs / 1000)
                         .arg(gActions.load())
                         .arg(pending));
            return;
        }
        unsettledSince.invalidate();
        frames.push_back(ctx);
        step(ctx);
        frames.pop_back();
    }

    bool timeIsUp() const
    {
        if (!options.replay.isEmpty())
            return replayAt >= replayLines.size();
        if (options.maxActions >= 0 && gActions.load() >= options.maxActions)
            return true;
        return clock.elapsed() >= qint64(options.seconds) * 1000;
    }

    void step(QWidget* ctx)
    {
        const bool replaying = !options.replay.isEmpty();
        const bool wantCheck = !replaying && (gActions.load() >= nextCheck || timeIsUp());
        if (wantCheck || (replaying && timeIsUp())) {
            // Back to the bare window first, one menu or modal window at a time; work in progress
            // is waited for.
            if (qobject_cast<QProgressDialog*>(ctx))
                return;
            if (ctx) {
                Action dismiss;
                dismiss.verb = Action::Verb::Dismiss;
                run(dismiss);
                return;
            }
            if (frames.size() > 1)
                return;
            if (replaying) {
                finish(0);
                return;
            }
            Action check;
            check.verb = Action::Verb::Check;
            run(check);
            nextCheck = gActions.load() + options.checkEvery;
            if (timeIsUp())
                finish(0);
            return;
        }
        if (replaying) {
            replayStep(ctx);
            return;
        }
        run(randomAction(ctx));
    }

    void replayStep(QWidget* ctx)
    {
        Action action;
        QString error;
        if (!Action::fromLine(replayLines[replayAt], action, error))
            fail(QStringLiteral("replay: line %1: %2").arg(replayAt + 1).arg(error));
        if (action.verb == Action::Verb::Check && (ctx || frames.size() > 1))
            return;
        if (action.verb == Action::Verb::Drop)
            return; // carried out by releaseStuckDrag
        // Taken before it runs: a step that opens a dialog runs the next ones from inside it.
        const qsizetype at = replayAt++;
        // The window has settled as it had when the step was logged: what it needs is there now
        // or the replay has left the logged run.
        if (!run(action, false))
            fail(QStringLiteral("replay: step %1 of the log cannot be taken: %2").arg(at + 1).arg(lastError));
    }

    // Logs and carries out one step; false (nothing logged) when its widget is not there.
    bool run(const Action& action, bool mustWork = true)
    {
        if (action.verb == Action::Verb::Wait)
            return true;
        QString error;
        if (!canPerform(action, lastError)) {
            if (mustWork)
                fail(lastError);
            return false;
        }
        const long long n = gActions.fetch_add(1) + 1;
        std::fprintf(log, "%s\n", action.toLine().toUtf8().constData());
        std::fflush(log);
        settling.stepTaken(nowMs());
        if (action.verb == Action::Verb::Check)
            checkpoint(n);
        else if (!perform(action, scratch, error))
            fail(QStringLiteral("step %1 could not be carried out: %2").arg(n).arg(error));
        settling.stepTaken(nowMs());
        return true;
    }

    Action pointerAction(QWidget* w, bool view)
    {
        Action a;
        a.target = pathOf(w);
        a.x = dice.unit();
        a.y = dice.unit();
        a.modifiers = randomModifiers(dice);
        const double r = dice.unit();
        if (r < (view ? 0.55 : 0.15)) {
            a.verb = Action::Verb::Drag;
            a.x2 = dice.chance(0.5) ? dice.unit() : std::clamp(a.x + (dice.unit() - 0.5) * 0.3, 0.0, 1.0);
            a.y2 = dice.chance(0.5) ? dice.unit() : std::clamp(a.y + (dice.unit() - 0.5) * 0.3, 0.0, 1.0);
            const double b = dice.unit();
            a.button = b < 0.75 ? Qt::LeftButton : b < 0.9 ? Qt::RightButton : Qt::MiddleButton;
        } else if (r < 0.70) {
            a.verb = Action::Verb::Click;
            a.button = dice.chance(0.9) ? Qt::LeftButton : Qt::MiddleButton;
        } else if (r < 0.78) {
            a.verb = Action::Verb::DoubleClick;
        } else if (r < 0.86) {
            a.verb = Action::Verb::ContextMenu;
        } else if (r < 0.93) {
            a.verb = Action::Verb::Wheel;
            a.amount = dice.chance(0.5) ? 1 + dice.below(3) : -1 - dice.below(3);
        } else {
            a.verb = Action::Verb::Key;
            a.key = dice.pick(kKeys);
            if (a.key == Qt::Key_Q)
                a.modifiers &= ~Qt::ControlModifier;
        }
        return a;
    }

    Action fieldAction(QWidget* w)
    {
        Action a;
        a.target = pathOf(w);
        const double r = dice.unit();
        if (r < 0.35) {
            a.verb = Action::Verb::Text;
            a.text = randomText(dice);
        } else if (r < 0.70) {
            a.verb = Action::Verb::Key;
            static const std::vector<int> keys = {Qt::Key_Return, Qt::Key_Up,     Qt::Key_Down, Qt::Key_Backspace,
                                                  Qt::Key_Tab,    Qt::Key_Escape, Qt::Key_A,    Qt::Key_PageUp};
            a.key = dice.pick(keys);
            if (a.key == Qt::Key_A)
                a.modifiers = Qt::ControlModifier;
        } else {
            return pointerAction(w, false);
        }
        return a;
    }

    Action widgetAction(QWidget* root)
    {
        const std::vector<QWidget*> found = candidates(root);
        if (found.empty())
            return keyAction(root);
        QWidget* w = dice.pick(found);
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
            return fieldAction(w);
        return pointerAction(w, qobject_cast<QOpenGLWidget*>(w) != nullptr);
    }

    Action keyAction(QWidget* fallback)
    {
        QWidget* focus = QApplication::focusWidget();
        Action a;
        a.verb = Action::Verb::Key;
        a.target = pathOf(focus && focus->isVisible() ? focus : fallback);
        a.key = dice.pick(kKeys);
        a.modifiers = randomModifiers(dice);
        if (a.key == Qt::Key_Q)
            a.modifiers &= ~Qt::ControlModifier;
        return a;
    }

    // A visible top-level window a step may act on: the main window or another non-modal one.
    QWidget* randomWindow()
    {
        std::vector<QWidget*> windows;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != &window && !qobject_cast<QMenu*>(top) && top->width() > 20 &&
                !top->isModal() && top->windowType() != Qt::ToolTip && top->windowType() != Qt::Popup)
                windows.push_back(top);
        }
        std::sort(windows.begin(), windows.end(),
                  [](QWidget* a, QWidget* b) { return pathOf(a) < pathOf(b); });
        if (windows.empty() || dice.chance(0.7))
            return &window;
        return dice.pick(windows);
    }

    Action randomAction(QWidget* ctx)
    {
        if (auto* menu = qobject_cast<QMenu*>(ctx))
            return menuAction(menu);
        if (ctx && ctx == QApplication::activePopupWidget()) {
            if (dice.chance(0.25)) {
                Action a;
                a.verb = Action::Verb::Dismiss;
                return a;
            }
            Action a = pointerAction(ctx, false);
            if (a.verb == Action::Verb::Drag || a.verb == Action::Verb::ContextMenu)
                a.verb = Action::Verb::Click;
            return a;
        }
        if (ctx)
            return modalAction(ctx);

        const double r = dice.unit();
        if (r < 0.22)
            return pointerAction(windowProbe(window).view3d(), true);
        if (r < 0.32) {
            UvViewport2DCanvas* uv = windowProbe(window).uvView() ? windowProbe(window).uvView()->canvas() : nullptr;
            if (uv && uv->isVisible() && uv->width() > 20)
                return pointerAction(uv, true);
        }
        if (r < 0.68)
            return widgetAction(randomWindow());
        if (r < 0.80) {
            std::vector<QString> titles;
            for (QAction* title : window.menuBar()->actions()) {
                if (title->isVisible() && title->isEnabled())
                    titles.push_back(title->text());
            }
            Action a;
            a.verb = Action::Verb::MenuTitle;
            a.target = pathOf(window.menuBar());
            a.text = dice.pick(titles);
            return a;
        }
        if (r < 0.95)
            return keyAction(&window);
        // A dock's title dragged: it floats, docks elsewhere or tabs with another.
        std::vector<QDockWidget*> docks;
        for (QDockWidget* dock : window.findChildren<QDockWidget*>()) {
            if (dock->isVisible())
                docks.push_back(dock);
        }
        if (docks.empty())
            return keyAction(&window);
        Action a;
        a.verb = Action::Verb::Drag;
        a.target = pathOf(dice.pick(docks));
        a.x = 0.3;
        a.y = 0.0;
        a.x2 = dice.unit() * 2.0 - 0.5;
        a.y2 = dice.unit() * 2.0 - 0.5;
        return a;
    }

    Action menuAction(QMenu* menu)
    {
        std::vector<QString> entries;
        for (QAction* entry : menu->actions()) {
            if (entry->isVisible() && entry->isEnabled() && !entry->isSeparator() && !entry->text().isEmpty() &&
                entry->text() != QStringLiteral("Quit"))
                entries.push_back(entry->text());
        }
        Action a;
        if (entries.empty() || dice.chance(0.12)) {
            a.verb = Action::Verb::Dismiss;
            return a;
        }
        a.verb = Action::Verb::MenuEntry;
        a.text = dice.pick(entries);
        return a;
    }

    Action modalAction(QWidget* modal)
    {
        Action a;
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            a.verb = Action::Verb::File;
            if (dice.chance(0.2))
                return a; // cancelled
            if (files->fileMode() == QFileDialog::Directory) {
                a.text = QStringLiteral("out");
                return a;
            }
            const double r = dice.unit();
            QStringList existing = QDir(scratch).entryList(QDir::Files, QDir::Name);
            existing.removeAll(QFileInfo(options.log).fileName());
            if (r < 0.3 || existing.isEmpty()) {
                a.text = QString::fromLatin1(kMesh);
            } else if (r < 0.65) {
                a.text = existing[dice.below(int(existing.size()))];
            } else {
                static const QStringList suffixes = {QStringLiteral("tsl"), QStringLiteral("png"),
                                                     QStringLiteral("obj"), QStringLiteral("tsmat"),
                                                     QStringLiteral("json")};
                const QString suffix =
                    files->defaultSuffix().isEmpty() ? suffixes[dice.below(int(suffixes.size()))] : files->defaultSuffix();
                a.text = QStringLiteral("f%1.%2").arg(dice.below(1000)).arg(suffix);
            }
            return a;
        }
        // Work in progress is waited for (a cancel at a random moment would make the run depend
        // on how fast the work went).
        if (qobject_cast<QProgressDialog*>(modal))
            return a;
        // Counted on the window itself: a later window at the same address starts again from 0.
        const int steps = modal->property("tslnRandomSteps").toInt() + 1;
        modal->setProperty("tslnRandomSteps", steps);
        if (qobject_cast<QMessageBox*>(modal) || (steps > 12 && dice.chance(0.3))) {
            std::vector<QWidget*> buttons;
            for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                if (button->isVisible() && button->isEnabled() && !insideFileDialog(button))
                    buttons.push_back(button);
            }
            if (buttons.empty() || dice.chance(0.1)) {
                a.verb = Action::Verb::Dismiss;
                return a;
            }
            a.verb = Action::Verb::Click;
            a.target = pathOf(dice.pick(buttons));
            return a;
        }
        if (dice.chance(0.05)) {
            a.verb = Action::Verb::Dismiss;
            return a;
        }
        return dice.chance(0.1) ? keyAction(modal) : widgetAction(modal);
    }

    // A drag that runs its own loop until the button is released: released over the window.
    void releaseStuckDrag()
    {
        if (!stuckSince.isValid()) {
            stuckSince.start();
            return;
        }
        if (stuckSince.elapsed() < 1500)
            return;
        bool dragging = false;
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->findChild<QDrag*>(QString(), Qt::FindDirectChildrenOnly))
                dragging = true;
        }
        if (!dragging)
            return;
        stuckSince.invalidate();
        Action drop;
        drop.verb = Action::Verb::Drop;
        if (!options.replay.isEmpty()) {
            QString error;
            if (replayAt >= replayLines.size() || !Action::fromLine(replayLines[replayAt], drop, error) ||
                drop.verb != Action::Verb::Drop)
                fail(QStringLiteral("replay: a drag waits for its drop, the log has none at step %1").arg(replayAt + 1));
            ++replayAt;
        } else {
            drop.x = dice.unit();
            drop.y = dice.unit();
        }
        run(drop);
    }

    // ---- Save, reopen, compare ----

    void answerScripted(QWidget* modal)
    {
        if (!modal || qobject_cast<QProgressDialog*>(modal) || modal->property("tslnRandomAnswered").toBool())
            return;
        if (!modal->isActiveWindow())
            QApplication::setActiveWindow(modal);
        modal->setProperty("tslnRandomAnswered", true);
        // The save warns about textures it cannot read back. Saved anyway: the comparison after the
        // reopen tells whether anything was lost.
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->windowTitle() == QStringLiteral("Textures Missing") && box->button(QMessageBox::Save)) {
            std::fprintf(stderr, "random-input: the save warned: %s\n", qPrintable(box->text()));
            box->button(QMessageBox::Save)->click();
            return;
        }
        // A document without a mesh (its file gone) or an empty one the steps changed gives way to
        // the new one.
        if (box && discardUnsaved && box->windowTitle() == QStringLiteral("Unsaved Changes") &&
            box->button(QMessageBox::Discard)) {
            std::fprintf(stderr, "random-input: discarded the changes of a document without a mesh\n");
            box->button(QMessageBox::Discard)->click();
            return;
        }
        if (!answers.empty()) {
            Answer answer = std::move(answers.front());
            answers.pop_front();
            if (answer(modal))
                return;
            answers.push_front(std::move(answer));
        }
        QString said = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            said += QStringLiteral(": ") + box->text();
        unexpected.append(said);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    void expectFile(const QString& name)
    {
        answers.push_back([this, name](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            if (!files)
                return false;
            answerFileDialog(files, scratchPath(scratch, name));
            return true;
        });
    }

    bool drained()
    {
        return QTest::qWaitFor([&] { return !windowProbe(window).files().isLoadDraining(); }, kDrainMs);
    }

    // Frames until no replay waits or runs, no upload is pending and no load drains.
    bool settle()
    {
        Viewport3D* view = windowProbe(window).view3d();
        for (int i = 0; i < 400; ++i) {
            gBeatMs = nowMs(); // the run's own frames, not a stuck event loop
            view->grabFramebuffer();
            // The frames leave replays and composites to the session's steps: the one asked for runs now.
            test::SessionProbe(view->session()).runPendingStep();
            QCoreApplication::sendPostedEvents();
            if (!view->session().renderer())
                return false;
            const render::FrameState& state = test::RendererProbe(*view->session().renderer()).frameState();
            if (!state.replayRequested && !state.fullReplayActive && view->session().pendingUploads().empty() &&
                !windowProbe(window).files().isLoadDraining()) {
                view->grabFramebuffer();
                QCoreApplication::sendPostedEvents();
                return true;
            }
        }
        return false;
    }

    bool newProject()
    {
        QPointer<NewProjectDialog> dialog;
        answers.push_back([&](QWidget* w) {
            dialog = qobject_cast<NewProjectDialog*>(w);
            if (!dialog)
                return false;
            QTimer::singleShot(0, dialog, [this, d = dialog] {
                for (QPushButton* b : d->findChildren<QPushButton*>()) {
                    if (b->text() == QStringLiteral("Select…"))
                        b->click();
                }
            });
            return true;
        });
        answers.push_back([&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            if (!files)
                return false;
            answerFileDialog(files, scratchPath(scratch, QString::fromLatin1(kMesh)));
            QTimer::singleShot(0, dialog, [d = dialog] {
                if (auto* create = d->findChild<QPushButton*>(QStringLiteral("footerBtnPrimary")))
                    create->click();
            });
            return true;
        });
        discardUnsaved = true;
        windowProbe(window).files().onNewProject();
        discardUnsaved = false;
        return hasDocument();
    }

    // A closed project leaves an empty one behind: no texture set, no mesh.
    bool hasDocument() const
    {
        return windowProbe(window).currentProject() && !windowProbe(window).currentProject()->textureSets.empty() && windowProbe(window).view3d()->mesh();
    }

    void checkpoint(long long step)
    {
        scripted = true;
        answers.clear();
        unexpected.clear();
        const auto stop = [&](const QString& what) {
            QString text = what;
            if (!unexpected.isEmpty())
                text += QStringLiteral(" (the window said: %1)").arg(unexpected.join(QStringLiteral(" | ")));
            fail(text);
        };
        if (!hasDocument() && !newProject())
            stop(QStringLiteral("check %1: New Project from the mesh made no document").arg(step));
        if (!drained() || !settle())
            stop(QStringLiteral("check %1: the document did not settle").arg(step));
        DocumentSnapshot memory, reopened;
        QString error;
        if (!captureDocument(window, memory, error))
            stop(QStringLiteral("check %1: %2").arg(step).arg(error));

        const QString name = QStringLiteral("check-%1.tsl").arg(++checks);
        expectFile(name);
        if (!windowProbe(window).files().onSaveProjectAs() || !unexpected.isEmpty())
            stop(QStringLiteral("check %1: Save As %2 failed").arg(step).arg(name));
        windowProbe(window).files().onCloseProject();
        if (hasDocument() || !unexpected.isEmpty())
            stop(QStringLiteral("check %1: the saved document did not close without a question").arg(step));
        expectFile(name);
        windowProbe(window).files().onOpenProject();
        if (!hasDocument() || !unexpected.isEmpty())
            stop(QStringLiteral("check %1: %2 did not reopen cleanly").arg(step).arg(name));
        if (!drained() || !settle())
            stop(QStringLiteral("check %1: the reopened document did not settle").arg(step));
        if (!captureDocument(window, reopened, error))
            stop(QStringLiteral("check %1: %2").arg(step).arg(error));
        const QString difference = firstDifference(memory, reopened);
        if (!difference.isEmpty())
            stop(QStringLiteral("check %1: %2 differs from the document saved as it: %3").arg(step).arg(name, difference));
        answers.clear();
        scripted = false;
        std::fprintf(stderr, "random-input: check %d after %lld steps: %zu textures and the records match\n", checks,
                     step, memory.textures.size());
    }

    void readReplay()
    {
        QFile file(options.replay);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "random-input: cannot read %s\n", qPrintable(options.replay));
            std::exit(2);
        }
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                replayLines.append(line);
        }
    }

    void fail(const QString& what)
    {
        const QByteArray text = what.toUtf8();
        printReport(text.constData());
        std::_Exit(1);
    }

    void finish(int code)
    {
        done = true;
        std::fprintf(stderr, "random-input: %lld steps, %d checks passed (%s)\n", gActions.load(), checks, gReport);
        closing = true;
        QCoreApplication::exit(code);
    }

    MainWindow& window;
    Options options;
    QString scratch;
    FILE* log;
    Dice dice;
    QTimer heartbeat;
    QElapsedTimer clock;
    QElapsedTimer stuckSince;
    QElapsedTimer unsettledSince;
    WindowSettling settling;
    qint64 tickArmedMs = 0;
    std::vector<QPointer<QWidget>> frames; // the menu or modal window each running step began in
    long long nextCheck = 0;
    int checks = 0;
    bool scripted = false;
    bool discardUnsaved = false;
    bool done = false;
    bool closing = false;
    std::deque<Answer> answers;
    QStringList unexpected;
    QStringList replayLines;
    qsizetype replayAt = 0;
    QString lastError;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--check-determinism")) {
            options.checkDeterminism = true;
            continue;
        }
        const bool hasValue = i + 1 < argc;
        const QString value = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        bool ok = hasValue;
        if (arg == QLatin1String("--seed"))
            options.seed = value.toULongLong(&ok);
        else if (arg == QLatin1String("--seconds"))
            options.seconds = value.toInt(&ok);
        else if (arg == QLatin1String("--check-every"))
            options.checkEvery = value.toInt(&ok);
        else if (arg == QLatin1String("--actions"))
            options.maxActions = value.toLongLong(&ok);
        else if (arg == QLatin1String("--replay"))
            options.replay = QFileInfo(value).absoluteFilePath();
        else if (arg == QLatin1String("--log"))
            options.log = QFileInfo(value).absoluteFilePath();
        else
            ok = false;
        if (!ok || options.checkEvery < 1) {
            std::fprintf(stderr,
                         "usage: tsln_random_input [--seed N] [--seconds S] [--check-every N] [--actions N] "
                         "[--replay LOG] [--log FILE]\n"
                         "       tsln_random_input --check-determinism [--seed N] [--actions N] [--check-every N]\n");
            return false;
        }
        ++i;
    }
    if (options.log.isEmpty())
        options.log = QDir::current().absoluteFilePath(QStringLiteral("random-input-%1.log").arg(options.seed));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    if (!test::useHandedOutDisplay())
        return 2;
    if (options.checkDeterminism) {
        QCoreApplication app(argc, argv);
        return checkDeterminism(QCoreApplication::applicationFilePath(), options.seed,
                                options.maxActions >= 0 ? options.maxActions : 300, options.checkEvery,
                                QDir::currentPath());
    }
    // Containers hashed in a new order each run could order widgets, menus or files differently.
    QHashSeed::setDeterministicGlobalSeed();
    QTemporaryDir scratchDir;
    if (!scratchDir.isValid()) {
        std::fprintf(stderr, "random-input: no scratch folder\n");
        return 2;
    }
    const QString scratch = scratchDir.path();
    // Settings, the asset library, logs and every dialog's answer stay in the scratch folder.
    qputenv("HOME", scratch.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (scratch + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (scratch + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (scratch + QStringLiteral("/.cache")).toLocal8Bit());
    // Textures are small: upload-ring slots of 4 MiB keep the renderer's memory down.
    qputenv("TSLN_UPLOAD_RING_SLOT_BYTES", QByteArray::number(4 * 1024 * 1024));
    QDir().mkpath(scratch + QStringLiteral("/out"));
    QDir::setCurrent(scratch);
    if (!test::writeFileBytes(scratch + QLatin1Char('/') + QLatin1String(kMesh),
                              test::meshObj(*test::makeTwoMaterialCube()))) {
        std::fprintf(stderr, "random-input: cannot write the mesh into %s\n", qPrintable(scratch));
        return 2;
    }
    FILE* log = std::fopen(QFile::encodeName(options.log).constData(), "w");
    if (!log) {
        std::fprintf(stderr, "random-input: cannot write the log %s\n", qPrintable(options.log));
        return 2;
    }
    std::fprintf(log, "# tsln_random_input --seed %llu --check-every %d%s%s\n", options.seed, options.checkEvery,
                 options.replay.isEmpty() ? "" : " --replay ", qPrintable(options.replay));
    std::fflush(log);
    std::snprintf(gReport, sizeof gReport,
                  "seed %llu, check every %d steps; replay: tsln_random_input --replay LOG, or --seed %llu "
                  "--actions N; log: %s; scratch folder: %s",
                  options.seed, options.checkEvery, options.seed, qPrintable(options.log), qPrintable(scratch));
    std::fprintf(stderr, "random-input: %s\n", gReport);
    scratchDir.setAutoRemove(false);

    startRunWatch();

    UrlSink urls;
    for (const char* scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls, "open");
    const int code = runTessaline(1, argv, [&](MainWindow& window) {
        QSettings().setValue(QStringLiteral("library/path"), scratch + QStringLiteral("/library"));
        QSettings().setValue(QStringLiteral("newproject/lastResolution"), 256);
        // Animated menus, combo boxes and tooltips would show different frames at each step.
        QApplication::setEffectEnabled(Qt::UI_General, false);
        auto* run = new RandomRun(window, options, scratch, log); // a child of the window
        QTimer::singleShot(0, &window, [run] { run->start(); });
        // As in the test mains: the leak check runs before the display closes and unloads the GL driver.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { test::checkLeaksWhileTheGlDriverIsLoaded(); });
    });
    gEnded = true;
    for (const char* scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    std::fclose(log);
    if (code == 0)
        scratchDir.setAutoRemove(true);
    return code;
}

#include "RandomInput.moc"
