#pragma once

#include "support/ModalAnswers.h"
#include "support/QStringPrinter.h"
#include "support/SettingsSandbox.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMainWindow>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDockWidget;
class QMenu;
class QFileDialog;
class QAction;
class QToolButton;

namespace tsln {
class MainWindow;
class Project;
struct TextureSet;
class Viewport3D;
enum class ChannelKind : int32_t;
}

namespace tsln::test {

// Where every dock of `window` is, one line per dock sorted by name: its object name, area,
// floating, open, and the docks tabbed with it.
std::string dockArrangement(const QMainWindow& window);

// A left-button drag on `w`: a press at `from`, twenty moves along the straight path, a release at
// `to`, each sent as the window system would deliver it.
void mouseDragAcross(QWidget* w, QPointF from, QPointF to);

// The index of the texture set of this name, else -1.
int setNamed(const Project& project, const char* name);
// The position of the set's first channel of this kind, else -1.
int channelOf(const TextureSet& set, ChannelKind kind);
// Opens a menu of the window's menu bar by a click and clicks one of its entries ("&Edit", "Undo …").
void chooseFromMenu(MainWindow& window, const char* menuTitle, const char* entry);
// The button of the "Main" toolbar whose action has this tool tip, with the pointer moved over it;
// null (and a test failure) when there is none or it is disabled.
QToolButton* mainToolbarButton(MainWindow& window, const QString& toolTip);
// The dock of `window` with this title, opened through its Window menu entry (when closed) and
// made the current tab of its area; null (and a test failure) when there is none.
QDockWidget* openDock(MainWindow& window, const char* title);

// Opens the window's File menu and waits until it shows and a shown dock repaints; the menu stays
// open. Null (and a test failure) when either did not happen within the time-out.
QMenu* openFileMenuAndRepaintADock(MainWindow& window);

// New through the window's dialog: answers the message boxes before it with the listed buttons,
// picks `mesh` and creates with the first template; returns that template's name. `open` opens the
// dialog (File › New Project… from the menu bar, say); by default the window's slot does.
QString newProjectThroughDialog(MainWindow& window, const QString& mesh, const std::vector<QString>& prompt = {},
                                const std::function<void()>& open = {});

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

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += int(event->type() == QEvent::Paint);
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
    Viewport3D& view() const;
    Project& project() const;
    // The Layer menu's entry of that text; null when there is none.
    QAction* layerMenuEntry(const char* text) const;
    // One frame of the 3D viewport, the step of the work it asked for, then what both posted.
    void frame();
    // Frames until no replay waits or runs, no upload is pending and the load has drained; false
    // when one still does after many, or when the viewport has no renderer.
    bool settle();
    // A hard brush of full opacity and flow in `colour`, dabs every 5 % of its size, and the
    // viewport's camera looking head-on; then settle().
    bool hardBrushHeadOn(const std::array<float, 4>& colour);
    // New from the two-material cube, then a hard red stroke across the +Z face, which belongs to
    // the set of "Mat_B", as one undo step. Returns that set's index.
    int paintTwoMaterialCube();
    // One more stroke across the +Z face at world height `y`, as one undo step.
    void strokeAcrossCubeFront(float y);
    // paintTwoMaterialCube, then five more strokes across the face, each one undo step; settled.
    // Returns the painted set's index, -1 when something failed.
    int paintCubeWithSixStrokes();
    // The active layer's active channel of `set` as the viewport reads it back.
    QImage activeLayerPaint(int set) const;
    // Saves the project as `file`, then opens it again through File › Open while a frame may spend
    // no time on long work, so that the replay paints one stroke a frame; waits until the replay
    // stops inside a painted layer (false when it never did). Nothing turns the event loop
    // meanwhile, so the replay stays there until the test does; releaseFrameBudget() lets it go.
    // `stepIntervalMs` spaces the steps of the event loop's work.
    bool reopenMidReplay(const QString& file, int stepIntervalMs = 100);
    void releaseFrameBudget();
    // A step of the document's work paints one stroke, and the steps come 100 ms apart, as frames
    // of a slow GPU would; releaseFrameBudget() undoes it.
    void slowWorkSteps(int stepIntervalMs = 100);
    // Every layer is being rebuilt, and the current one part way.
    bool midReplay() const;
    // Runs `slot`, one of the window's File entries, typing `file` into the file dialog it opens.
    void throughFileDialog(const std::function<void()>& slot, const QString& file);
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    SettingsSandbox settings;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;

private:
    int drainTimeoutMs;
};

} // namespace tsln::test
