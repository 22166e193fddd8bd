/*
 * Drives a real main window for tests through its menus, dialogs, docks and 3D view. The free
 * functions perform single user actions, and the fixtures own the window and build longer
 * scenarios from those actions. In MainWindowFixture, frame() draws once and runs one step of the
 * session's work, settle() repeats it until nothing is pending, and strokes settle before checking
 * their undo step. slowWorkSteps() changes the renderer's frame budget and the session's step
 * interval until releaseFrameBudget() resets them. Modal dialogs are answered by handlers that
 * must be registered before the action that opens them.
 */
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/NewProjectDialog.h"
#include "model/Project.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/MouseDrags.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QComboBox>
#include <QMenuBar>
#include <QMenu>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>

#include <QDockWidget>
#include <QProgressDialog>

#include <QCoreApplication>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QCursor>
#include <QSettings>

#include <gtest/gtest.h>

namespace tsln::test {

// The arrangement becomes plain text so that two states can be compared as strings. Tab names are
// sorted as well, so the order within a tab group does not show. Open is taken from isHidden(),
// which does not depend on whether the window itself is on screen.
std::string dockArrangement(const QMainWindow& window)
{
    QStringList rows;
    for (QDockWidget* dock : window.findChildren<QDockWidget*>()) {
        QStringList tabs;
        for (QDockWidget* other : window.tabifiedDockWidgets(dock))
            tabs.append(other->objectName());
        tabs.sort();
        rows.append(QStringLiteral("%1 area %2 floating %3 open %4 tabs %5")
                        .arg(dock->objectName())
                        .arg(int(window.dockWidgetArea(dock)))
                        .arg(dock->isFloating())
                        .arg(!dock->isHidden())
                        .arg(tabs.join(QLatin1Char(','))));
    }
    // Sorted: floating and docking again reorders the window's children.
    rows.sort();
    return rows.join(QLatin1Char('\n')).toStdString() + '\n';
}

void mouseDragAcross(QWidget* w, QPointF from, QPointF to)
{
    dragAcross(w, from, to, 20);
}

// A missing toolbar is treated as an empty one, so it ends in the same reported failure as a
// missing button. If several actions share the tool tip, the last one decides.
QToolButton* mainToolbarButton(MainWindow& window, const QString& toolTip)
{
    auto* bar = window.findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    QToolButton* button = nullptr;
    for (QAction* action : bar ? bar->actions() : QList<QAction*>{}) {
        if (action->toolTip() == toolTip)
            button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    }
    EXPECT_TRUE(button && button->isEnabled()) << "no enabled toolbar button " << toolTip.toStdString();
    if (!button || !button->isEnabled())
        return nullptr;
    QCursor::setPos(button->mapToGlobal(button->rect().center()));
    return button;
}

// The texts must match exactly, including any mnemonic ampersand. A failed ASSERT leaves only this
// helper, so a caller that depends on the click has to check for the failure itself.
void chooseFromMenu(MainWindow& window, const char* menuTitle, const char* entry)
{
    QMenuBar* bar = window.menuBar();
    QAction* title = nullptr;
    for (QAction* a : bar->actions()) {
        if (a->text() == QString::fromUtf8(menuTitle))
            title = a;
    }
    ASSERT_TRUE(title && title->menu());
    QMenu* menu = title->menu();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
    // An entry's geometry is used for the click, so the menu has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* action = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QString::fromUtf8(entry))
            action = a;
    }
    ASSERT_TRUE(action) << entry;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
    // Objects released with deleteLater() by the chosen entry are destroyed here, not at some
    // later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString newProjectThroughDialog(MainWindow& window, const QString& mesh, const std::vector<QString>& prompt,
                                const std::function<void()>& open)
{
    // The handlers are registered in the order the windows appear: message boxes, the new project
    // dialog, then the file dialog. They capture local variables by reference, so they have to run
    // before this function returns.
    ModalAnswers answers(&window);
    for (const QString& button : prompt)
        answers.expect<QMessageBox>([button](QMessageBox* box) { findButton(box, button)->click(); });
    QString chosen;
    QPointer<NewProjectDialog> newDialog;
    // Clicked from the event loop: a window opened inside a handler would wait for the
    // handler's own timer.
    answers.expect<NewProjectDialog>([&](NewProjectDialog* dialog) {
        newDialog = dialog;
        // Read while the dialog is still open, since its combo box goes away with it.
        chosen = dialog->findChild<QComboBox*>(QStringLiteral("configCombo"))->currentText();
        QTimer::singleShot(0, dialog, [dialog] { findButton(dialog, QStringLiteral("Select…"))->click(); });
    });
    answers.expect<QFileDialog>([&](QFileDialog* files) {
        typeIntoFileDialog(files, mesh);
        // Posted so that the file dialog's handler can return before the primary button is
        // clicked. The new project dialog is the timer's context, so the click is dropped if that
        // dialog is destroyed first.
        QTimer::singleShot(0, newDialog, [&] {
            newDialog->findChild<QPushButton*>(QStringLiteral("footerBtnPrimary"))->click();
        });
    });
    if (open)
        open();
    else
        windowProbe(window).files().onNewProject();
    EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
    return chosen;
}

// Defined here, where MainWindow is a complete type: the header only declares it, and the
// unique_ptr member needs the full type to destroy it.
ShownMainWindowTest::ShownMainWindowTest() = default;

ShownMainWindowTest::~ShownMainWindowTest() = default;

void ShownMainWindowTest::showWindow()
{
    // On a repeated call the new window is built before the assignment destroys the old one, so
    // both exist for a moment.
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
}

QDockWidget* ShownMainWindowTest::dock(const char* title) const
{
    return windowProbe(window).docks()->findDock(QString::fromUtf8(title));
}

// Takes the first menu of the bar by position, whatever its title. popup() returns at once, unlike
// exec(), so the function can go on to repaint a dock while the menu is open.
QMenu* openFileMenuAndRepaintADock(MainWindow& window)
{
    QMenu* file = window.menuBar()->actions().value(0)->menu();
    if (!file) {
        ADD_FAILURE() << "the menu bar has no File menu";
        return nullptr;
    }
    file->popup(window.mapToGlobal(QPoint(20, 20)));
    if (!QTest::qWaitForWindowExposed(file)) {
        ADD_FAILURE() << "the File menu did not show";
        return nullptr;
    }
    QDockWidget* dock = nullptr;
    for (QDockWidget* candidate : window.findChildren<QDockWidget*>()) {
        // Keeps the first visible dock that has a content widget, since the paint events are
        // counted on that widget.
        if (!dock && candidate->isVisible() && candidate->widget())
            dock = candidate;
    }
    if (!dock) {
        ADD_FAILURE() << "no dock is shown";
        return nullptr;
    }
    // Installed before update() so that the requested repaint is counted. The counter is local,
    // and its event filter goes away with it on return.
    PaintCounter painted(dock->widget());
    dock->widget()->update();
    if (!QTest::qWaitFor([&] { return painted.paints > 0; }, 10000)) {
        ADD_FAILURE() << "the dock did not repaint";
        return nullptr;
    }
    // Checked after the repaint, because the caller relies on the menu having stayed open through
    // it.
    if (!file->isVisible()) {
        ADD_FAILURE() << "the File menu closed while the dock repainted";
        return nullptr;
    }
    return file;
}

QDockWidget* openDock(MainWindow& window, const char* title)
{
    QDockWidget* dock = windowProbe(window).docks()->findDock(QString::fromUtf8(title));
    EXPECT_NE(dock, nullptr) << title;
    if (!dock)
        return nullptr;
    // Triggered only for a hidden dock, as toggling an open one would close it.
    if (dock->isHidden())
        windowProbe(window).docks()->toggleAction(dock)->trigger();
    windowProbe(window).docks()->setCurrentTab(dock);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dock->widget()->isVisible()) << title;
    return dock;
}

MainWindowFixture::MainWindowFixture(int drainTimeoutMs) : drainTimeoutMs(drainTimeoutMs) {}

// Out of line for the same reason as in ShownMainWindowTest: destroying the window needs its
// complete type.
MainWindowFixture::~MainWindowFixture() = default;

void MainWindowFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // Stored before the window is created, so whatever reads the setting during construction or
    // later finds 256.
    SettingsSandbox::setValue(QStringLiteral("newproject/lastResolution"), 256);
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(drained());
}

// Turns the event loop while it waits. False means that the load was still draining when the
// time-out ran out.
bool MainWindowFixture::drained()
{
    return QTest::qWaitFor([&] { return !windowProbe(window).files().isLoadDraining(); }, drainTimeoutMs);
}

// Dereferences without a check, as project() does, so both are for use after SetUp() has created
// the window.
Viewport3D& MainWindowFixture::view() const
{
    return *windowProbe(window).view3d();
}

Project& MainWindowFixture::project() const
{
    return *windowProbe(window).currentProject();
}

QAction* MainWindowFixture::layerMenuEntry(const char* text) const
{
    auto* menu = window->menuBar()->findChild<QMenu*>(QStringLiteral("layerMenu"));
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromUtf8(text))
            return action;
    }
    return nullptr;
}

// grabFramebuffer() draws at once without waiting for a paint event. The session's step and the
// posted events follow by hand, so a test can advance frame by frame without turning the event
// loop.
void MainWindowFixture::frame()
{
    view().grabFramebuffer();
    // The step of the session's work that the frame asked for, as the event loop would run it next.
    SessionProbe(view().session()).runPendingStep();
    QCoreApplication::sendPostedEvents();
}

bool MainWindowFixture::settle()
{
    // Bounded by a count of 200 frames, not by time, so work that does not finish ends in false
    // instead of a hang.
    for (int i = 0; i < 200; ++i) {
        frame();
        if (!view().session().renderer())
            return false;
        // Inspected after the frame, because drawing can itself request a replay or leave uploads
        // pending.
        const render::FrameState& state = test::RendererProbe(*view().session().renderer()).frameState();
        if (!state.replayRequested && !state.fullReplayActive && view().session().pendingUploads().empty() &&
            !windowProbe(window).files().isLoadDraining()) {
            // One more frame, so that the picture is drawn from the settled state.
            frame();
            return true;
        }
    }
    return false;
}

bool MainWindowFixture::hardBrushHeadOn(const std::array<float, 4>& colour)
{
    // Writes to the project's own brush, so the settings stay in force for later strokes.
    // strokeAcrossCubeFront() then replaces only the pixel size.
    Brush& brush = windowProbe(window).currentProject()->brush;
    brush.color = colour;
    brush.hardness = 1.0f;
    brush.falloffPreset = BrushFalloff::Constant;
    brush.opacity = brush.flow = 1.0f;
    brush.spacing = 0.05f;
    // Set before settling and before any stroke, because the strokes project world points through
    // this camera.
    view().camera().setYawPitch(0.0f, 0.0f);
    return settle();
}

bool MainWindowFixture::reopenMidReplay(const QString& file, int stepIntervalMs)
{
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, file);
    render::Renderer* renderer = view().session().renderer();
    // throughFileDialog() checks only that the dialogs were answered, so the saved file is
    // confirmed here. The renderer is checked because slowWorkSteps() dereferences it.
    if (!QFileInfo(file).isFile() || !renderer)
        return false;
    // Slowed after saving but before opening, so that the replay is held back from its first step.
    slowWorkSteps(stepIntervalMs);
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, file);
    return QTest::qWaitFor([&] { return midReplay(); }, 60000);
}

void MainWindowFixture::slowWorkSteps(int stepIntervalMs)
{
    RendererProbe probe(*view().session().renderer());
    // A clock that stands still makes the elapsed time the same on any machine. With the floor and
    // both slices at 1, progress does not depend on how fast the computer is.
    probe.frameBudget().setClock([] { return int64_t(1); });
    probe.frameBudget().setFloor(1);
    probe.frameBudget().setSliceNs(1, 1);
    // The event loop runs a step as soon as it can: the steps are spaced as frames of a slow GPU
    // would be.
    SessionProbe(view().session()).setStepIntervalMs(stepIntervalMs);
}

// Works without a renderer too: the budget is then skipped, but the step interval is still reset
// to 0.
void MainWindowFixture::releaseFrameBudget()
{
    if (render::Renderer* renderer = view().session().renderer()) {
        RendererProbe probe(*renderer);
        probe.frameBudget().setClock({});
        probe.frameBudget().setFloor(0);
        probe.frameBudget().setSliceNs(0, 0);
    }
    SessionProbe(view().session()).setStepIntervalMs(0);
}

bool MainWindowFixture::midReplay() const
{
    render::Renderer* renderer = view().session().renderer();
    if (!renderer)
        return false;
    const render::FrameState& frame = RendererProbe(*renderer).frameState();
    // A replay that is active with its cursor at 0 does not count yet; from 1 on it does.
    return frame.fullReplayActive && frame.replayStrokeCursor > 0;
}

// The handler is registered first because the slot opens the dialog itself. An unanswered or
// unexpected dialog is reported as a test failure, but the function still returns normally.
void MainWindowFixture::throughFileDialog(const std::function<void()>& slot, const QString& file)
{
    ModalAnswers answers(window.get());
    answers.expect<QFileDialog>([&](QFileDialog* files) { typeIntoFileDialog(files, file); });
    slot();
    EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
}

int setNamed(const Project& project, const char* name)
{
    for (std::size_t i = 0; i < project.textureSets.size(); ++i) {
        if (project.textureSets[i].name == name)
            return int(i);
    }
    return -1;
}

int channelOf(const TextureSet& set, ChannelKind kind)
{
    for (std::size_t i = 0; i < set.channels.size(); ++i) {
        if (set.channels[i].kind == kind)
            return int(i);
    }
    return -1;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The set is made
// active before the stroke, since the 3D stroke driver drops dabs that hit another set's part.
int MainWindowFixture::paintTwoMaterialCube()
{
    const QString mesh = path("cube.obj");
    EXPECT_TRUE(writeBytes(mesh, meshObj(*makeTwoMaterialCube())));
    newProjectThroughDialog(*window, mesh);
    EXPECT_TRUE(drained());
    Project* project = windowProbe(window).currentProject();
    // Two materials, two sets: the reader's own default material, used by no face, makes none.
    EXPECT_EQ(project->textureSets.size(), 2u);
    EXPECT_NE(view().session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
    const int painted = setNamed(*project, "Mat_B");
    EXPECT_GE(painted, 0);
    windowProbe(window).onActiveSetChangeRequested(painted);
    TextureSet& set = project->textureSets[std::size_t(painted)];
    // The base colour channel is looked up by kind, so the test does not depend on the order of
    // the set's channels.
    set.activeChannelIndex = channelOf(set, ChannelKind::BaseColor);
    EXPECT_TRUE(hardBrushHeadOn({1.0f, 0.0f, 0.0f, 1.0f}));
    strokeAcrossCubeFront(0.1f);
    return painted;
}

int MainWindowFixture::paintCubeWithSixStrokes()
{
    const int set = paintTwoMaterialCube();
    if (set < 0)
        return -1;
    // Together with the first stroke at 0.1, the heights run from 0.5 to -0.5 in steps of 0.2. The
    // brush radius is about 0.15 world units before dynamics, so neighbouring strokes can overlap.
    for (const float y : {0.5f, 0.3f, -0.1f, -0.3f, -0.5f})
        strokeAcrossCubeFront(y);
    return settle() ? set : -1;
}

// Reads the set's own active layer and channel, which need not belong to the active set. The image
// is empty when the set has no active layer.
QImage MainWindowFixture::activeLayerPaint(int set) const
{
    const TextureSet& s = windowProbe(window).currentProject()->textureSets[std::size_t(set)];
    const Layer* layer = s.layerStack.activeLayer();
    return layer ? view().session().readbacks.readLayerPaint(set, layer->id, s.activeChannelIndex) : QImage();
}

// Expects the head-on camera from hardBrushHeadOn(), so that both end points lie on the front face
// at z = 1 and the stroke is horizontal on screen.
void MainWindowFixture::strokeAcrossCubeFront(float y)
{
    Project* project = windowProbe(window).currentProject();
    const QPointF left = worldToScreen(&view(), QVector3D(-0.6f, y, 1.0f));
    const QPointF right = worldToScreen(&view(), QVector3D(0.6f, y, 1.0f));
    // The path spans 1.2 world units, so its length divided by 1.2 is pixels per unit, and 0.15 of
    // that is the brush size. A path of 480 pixels gives 400 per unit and a size of 60.
    project->brush.sizePixels = float((right - left).manhattanLength() / 1.2 * 0.15);
    // Counted before the drag, so the check below proves that the whole stroke made exactly one
    // undo step.
    const std::size_t steps = project->undoStack.undoCommands.size();
    mouseDragAcross(&view(), left, right);
    EXPECT_TRUE(settle());
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1) << "the stroke was painted";
}

} // namespace tsln::test
