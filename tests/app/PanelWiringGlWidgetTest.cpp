// The main window walks the panels registered with its panel context: after the viewport at every
// wiring, at every panel refresh, and at a replacement, which reaches every observer before the
// old project is destroyed.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "commands/ValueCommands.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tsln;

namespace {

// Writes each call it receives into a log shared with other observers, so one comparison checks
// both the calls and their order across observers. The entry's wording also tells whether the old
// project was still alive and whether the viewport already had the new one. The log and the window
// are held by reference and must outlive it.
class WindowObserver : public QObject, public ProjectObserver
{
public:
    WindowObserver(std::string name, std::vector<std::string>& log, const MainWindow& window)
        : m_name(std::move(name)), m_log(log), m_window(window)
    {
    }

    void setProject(Project* project) override
    {
        if (!project) {
            // The project let go of must still be alive.
            m_log.push_back(m_name + (m_shownNotifier ? ":unset" : ":unset after destruction"));
            return;
        }
        // The project's lifetime is watched through its notifier: the QPointer turns null when
        // that object is destroyed. setProject(nullptr) leaves it as it is, so a later call can
        // still tell.
        m_shownNotifier = project->notifier.get();
        const bool viewportFirst = windowProbe(m_window).view3d() && windowProbe(m_window).view3d()->session().project() == project;
        m_log.push_back(m_name + (viewportFirst ? ":set" : ":set before the viewport"));
    }
    void refresh() override { m_log.push_back(m_name + ":refresh"); }
    void projectReplaced() override
    {
        m_log.push_back(m_name + (m_shownNotifier ? ":replaced" : ":replaced after destruction"));
    }

    QPointer<QObject> m_shownNotifier;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    const MainWindow& m_window;
};

class PanelWiringGlWidgetTest : public test::MainWindowFixture
{
protected:
    PanelWiringGlWidgetTest() : MainWindowFixture(60000) {}
};

// Observers are called in the order they were added, and one destroyed while registered is skipped
// without having been removed.
TEST_F(PanelWiringGlWidgetTest, RegisteredObserversFollowTheViewportThroughWiringRefreshAndReplacement)
{
    std::vector<std::string> log;
    WindowObserver first("first", log, *window);
    auto gone = std::make_unique<WindowObserver>("gone", log, *window);
    WindowObserver second("second", log, *window);
    PanelContext* context = window->panels();
    ASSERT_NE(context, nullptr);
    context->addObserver(&first);
    context->addObserver(gone.get());
    context->addObserver(&second);
    gone.reset();

    windowProbe(window).wireProject();
    // The difference is checked, since the window may have refreshed its panels before this point.
    const int refreshes = windowProbe(window).panelRefreshes();
    windowProbe(window).refreshAllPanels();
    EXPECT_EQ(windowProbe(window).panelRefreshes(), refreshes + 1);
    EXPECT_EQ(log, (std::vector<std::string>{"first:set", "second:set", "first:refresh", "second:refresh"}));
    EXPECT_EQ(context->project(), windowProbe(window).currentProject());

    log.clear();
    QPointer<QObject> oldNotifier = windowProbe(window).currentProject()->notifier.get();
    windowProbe(window).files().onCloseProject();
    EXPECT_TRUE(oldNotifier.isNull()) << "the old project was kept";
    // The three rounds do not interleave: both observers hear of the replacement, then both let go
    // of the old project, then both get the new one. An entry ending in "after destruction" would
    // mean the old project died too early.
    EXPECT_EQ(log, (std::vector<std::string>{"first:replaced", "second:replaced", "first:unset", "second:unset",
                                             "first:set", "second:set"}));
    EXPECT_EQ(context->project(), windowProbe(window).currentProject());
}

// Undo is refused while a stroke is active, both in what canUndo reports and in what onGuardedUndo
// does.
TEST_F(PanelWiringGlWidgetTest, TheUndoGuardAsksTheGate)
{
    Project* project = windowProbe(window).currentProject();
    ASSERT_TRUE(project);
    bool toggled = false;
    // Pushing the command also runs it, which the check below confirms, so toggled going back to
    // false is the sign of an undo.
    project->undoStack.push(std::make_unique<ToggleBoolCommand>(
        "Toggle", [&toggled] { return toggled; }, [&toggled](bool v) { toggled = v; }, nullptr));
    ASSERT_TRUE(toggled);
    // The flag is set by hand, which puts the gate in its stroke state without painting anything.
    windowProbe(window).view3d()->toolContext().stroke().active = true;
    EXPECT_FALSE(window->panels()->canUndo());
    windowProbe(window).onGuardedUndo();
    EXPECT_TRUE(toggled) << "undone during a stroke";
    windowProbe(window).view3d()->toolContext().stroke().active = false;
    // The same call as before now undoes, so the stroke flag alone made the difference.
    windowProbe(window).onGuardedUndo();
    EXPECT_FALSE(toggled);
}

} // namespace
