#pragma once

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <QPushButton>

#include "support/ConfigFolderSandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDockWidget;
class QFileDialog;

namespace tsln {
class MainWindow;
}

namespace tsln::test {

// Points the application's settings store and its configuration folder (the gradient presets) at
// private temporary folders while it lives, so no test reads or writes the user's own settings, and
// every test starts from an empty store.
class SettingsSandbox
{
public:
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    // Points the store at `folder` instead (for example below a regular file, where nothing can be
    // written, also not by root).
    static void pointAt(const QString& folder);

    QString folder() const { return dir.path(); }
    static QVariant value(const QString& key);
    static bool contains(const QString& key);
    static void setValue(const QString& key, const QVariant& value);

private:
    QTemporaryDir dir;
    ConfigFolderSandbox config;
};

// Answers the modal windows a test expects, in order: each handler runs, from inside that window's
// own event loop, once the next active modal window is of the handler's type and was not answered
// yet. Nothing is ever skipped by the code under test. Any other modal window (except `home`, the
// window under test) is closed and its title recorded, so a wrong box fails the test instead of
// hanging it.
class ModalAnswers : public QObject
{
public:
    explicit ModalAnswers(QWidget* home = nullptr);
    ~ModalAnswers() override;

    template <typename W>
    void expect(std::function<void(W*)> handler)
    {
        pending.push_back([handler](QWidget* w) {
            auto* typed = qobject_cast<W*>(w);
            if (!typed)
                return false;
            handler(typed);
            return true;
        });
    }
    bool allAnswered() const { return pending.empty(); }
    int answered() const { return answeredCount; }
    const QStringList& unexpected() const { return unexpectedTitles; }

private:
    void poll();

    QTimer timer;
    std::deque<std::function<bool(QWidget*)>> pending;
    int answeredCount = 0;
    QPointer<QWidget> home;
    QStringList unexpectedTitles;
};

// Where every dock of `window` is, one line per dock sorted by name: its object name, area,
// floating, open, and the docks tabbed with it.
std::string dockArrangement(const QMainWindow& window);

// The push button of `parent` with exactly this text; null (and a test failure) when there is none.
QPushButton* findButton(const QWidget* parent, const QString& text);

// A left-button drag on `w`: a press at `from`, twenty moves along the straight path, a release at
// `to`, each sent as the window system would deliver it.
void mouseDragAcross(QWidget* w, QPointF from, QPointF to);

// Types `path` into a file dialog's name field and accepts the dialog.
void typeIntoFileDialog(QFileDialog* files, const QString& path);

// New through the window's dialog: answers the message boxes before it with the listed buttons,
// picks `mesh` and creates with the first template; returns that template's name.
QString newProjectThroughDialog(MainWindow& window, const QString& mesh, const std::vector<QString>& prompt = {});

// A main window over a private settings store. `showWindow()` makes a new one (replacing any
// earlier one) and shows it as the program does at start, past its first events.
class ShownMainWindowTest : public ::testing::Test
{
protected:
    ShownMainWindowTest();
    ~ShownMainWindowTest() override;

    void showWindow();
    // The window's dock with this title, or null.
    QDockWidget* dock(const char* title) const;

    SettingsSandbox settings;
    std::unique_ptr<MainWindow> window;
};

// Counts the key presses that reach the objects it filters.
class PressCounter : public QObject
{
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        presses += event->type() == QEvent::KeyPress ? 1 : 0;
        return false;
    }
};

// A shown main window over a private settings store and temporary folder, with the smallest canvas
// New offers so that frames stay quick on a software renderer. `drained()` waits up to the fixture's
// time-out for the window's load to finish.
class MainWindowFixture : public ::testing::Test
{
protected:
    explicit MainWindowFixture(int drainTimeoutMs);
    ~MainWindowFixture() override;

    void SetUp() override;

    bool drained();
    // One frame of the 3D viewport, then the work it posted.
    void frame();
    // Frames until no replay waits or runs and no upload or load is pending; false when one still
    // does after many.
    bool settle();
    // A hard brush of full opacity and flow in `colour`, dabs every 5 % of its size, and the
    // viewport's camera looking head-on; then settle().
    bool hardBrushHeadOn(const std::array<float, 4>& colour);
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    SettingsSandbox settings;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;

private:
    int drainTimeoutMs;
};

} // namespace tsln::test
