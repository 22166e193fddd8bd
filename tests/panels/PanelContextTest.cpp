// The panel context's observer walks and its edit gate, without a viewport.
#include "panels/PanelContext.h"

#include "model/Project.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tsln {
namespace {

// Writes every call it receives into a shared log as "<name>:<call>".
class Recorder : public QObject, public ProjectObserver
{
public:
    Recorder(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}

    void setProject(Project* project) override
    {
        m_log.push_back(m_name + (project ? ":set" : ":unset"));
        if (onSet)
            onSet();
    }
    void refresh() override { m_log.push_back(m_name + ":refresh"); }
    void projectReplaced() override { m_log.push_back(m_name + ":replaced"); }

    std::function<void()> onSet;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

TEST(PanelContextTest, WalksReachEveryObserverOnceInRegistrationOrder)
{
    std::vector<std::string> log;
    PanelContext context;
    Recorder a("a", log), b("b", log), c("c", log);
    context.addObserver(&b);
    context.addObserver(&a);
    context.addObserver(&c);
    context.addObserver(&a); // registers once
    ASSERT_EQ(context.observers().size(), 3u);

    const std::unique_ptr<Project> project = Project::makeDefault();
    context.setProject(project.get());
    EXPECT_EQ(context.project(), project.get());
    context.refreshAll();
    context.announceReplacement();
    context.setProject(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"b:set", "a:set", "c:set", "b:refresh", "a:refresh", "c:refresh",
                                             "b:replaced", "a:replaced", "c:replaced", "b:unset", "a:unset",
                                             "c:unset"}));
}

TEST(PanelContextTest, AnObserverThatGoesDropsOutEvenInTheMiddleOfAWalk)
{
    std::vector<std::string> log;
    PanelContext context;
    auto first = std::make_unique<Recorder>("first", log);
    auto* second = new Recorder("second", log);
    auto third = std::make_unique<Recorder>("third", log);
    // An observer whose lifetime is another object goes with that object.
    auto owner = std::make_unique<QObject>();
    Recorder fourth("fourth", log);
    context.addObserver(first.get());
    context.addObserver(second);
    context.addObserver(third.get());
    context.addObserver(&fourth, owner.get());

    // The first one destroys the second while the walk runs.
    first->onSet = [&second] {
        delete second;
        second = nullptr;
    };
    context.setProject(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first:unset", "third:unset", "fourth:unset"}));
    first->onSet = nullptr;

    owner.reset();
    third.reset();
    log.clear();
    context.refreshAll();
    EXPECT_EQ(log, (std::vector<std::string>{"first:refresh"}));
    EXPECT_EQ(context.observers().size(), 1u);
}

struct GateRow
{
    const char* name;
    bool projectBusy;
    unsigned viewActivity;
    bool canEdit;
    bool canUndo;
};

const GateRow kGateRows[] = {
    {"idle", false, PanelContext::kEditFree, true, true},
    {"saving", true, PanelContext::kEditFree, false, false},
    {"opening", true, PanelContext::kEditFree, false, false},
    {"full replay", false, PanelContext::kBlockFullReplay, false, false},
    // A bake's own step is pushed when it ends; undoing earlier steps meanwhile is allowed.
    {"bake hand-off", false, PanelContext::kBlockBake, false, true},
    {"stroke", false, PanelContext::kBlockStroke, false, false},
    {"stroke during a bake", false, PanelContext::kBlockStroke | PanelContext::kBlockBake, false, false},
};

TEST(PanelContextTest, TheGateOpensOnlyWhenNothingRuns)
{
    for (const GateRow& row : kGateRows) {
        SCOPED_TRACE(row.name);
        PanelContext context;
        context.setProjectBusy(row.projectBusy);
        context.setViewActivityProbe([&row] { return row.viewActivity; });
        EXPECT_EQ(context.canEdit(), row.canEdit);
        EXPECT_EQ(context.canUndo(), row.canUndo);
        EXPECT_EQ(context.editBlocks() & PanelContext::kBlockProjectBusy, row.projectBusy ? 1u : 0u);
        EXPECT_EQ(context.projectBusy(), row.projectBusy);
        EXPECT_EQ(context.bakeRunning(), (row.viewActivity & PanelContext::kBlockBake) != 0);
    }
}

TEST(PanelContextTest, RefreshRequestsReachTheWindowsCompressor)
{
    PanelContext context;
    context.requestRefresh(); // nothing set: nothing happens
    int requests = 0;
    context.setRefreshRequest([&requests] { ++requests; });
    context.requestRefresh();
    context.requestRefresh();
    EXPECT_EQ(requests, 2);
}

} // namespace
} // namespace tsln
