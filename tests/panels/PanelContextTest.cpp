// The panel context's observer walks and its edit gate, without a viewport.
#include "panels/PanelContext.h"

#include "model/Project.h"

#include <QString>
#include <QTest>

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
    // What an edit and an undo asked for now say; empty when they are made.
    const char* editNotice;
    const char* undoNotice;
};

const char* const kFileNotice = "Saving or opening the project: edits wait until it ends";
const char* const kRebuildNotice = "Rebuilding layers: edits wait until every layer is rebuilt";
const char* const kBakeNotice = "Baking: edits wait until the bake ends";
const char* const kStrokeNotice = "Painting: edits wait until the stroke ends";

const GateRow kGateRows[] = {
    {"idle", false, PanelContext::kEditFree, true, true, "", ""},
    {"saving", true, PanelContext::kEditFree, false, false, kFileNotice, kFileNotice},
    {"opening", true, PanelContext::kEditFree, false, false, kFileNotice, kFileNotice},
    {"full replay", false, PanelContext::kBlockFullReplay, false, false, kRebuildNotice, kRebuildNotice},
    // A bake's own step is pushed when it ends; undoing earlier steps meanwhile is allowed.
    {"bake hand-off", false, PanelContext::kBlockBake, false, true, kBakeNotice, ""},
    {"stroke", false, PanelContext::kBlockStroke, false, false, kStrokeNotice, kStrokeNotice},
    {"stroke during a bake", false, PanelContext::kBlockStroke | PanelContext::kBlockBake, false, false, kBakeNotice,
     kStrokeNotice},
    {"full replay during a bake", false, PanelContext::kBlockFullReplay | PanelContext::kBlockBake, false, false,
     kRebuildNotice, kRebuildNotice},
    {"open during a bake", true, PanelContext::kBlockBake, false, false, kFileNotice, kFileNotice},
    // The layers an undo or a redo asked for are rebuilt: edits wait for it, a further undo asks for
    // its own layer in turn.
    {"layer rebuild", false, PanelContext::kBlockLayerReplay, false, true, kRebuildNotice, ""},
    {"layer rebuild during a bake", false, PanelContext::kBlockLayerReplay | PanelContext::kBlockBake, false, true,
     kRebuildNotice, ""},
    {"layer rebuild during a stroke", false, PanelContext::kBlockLayerReplay | PanelContext::kBlockStroke, false,
     false, kRebuildNotice, kStrokeNotice},
    {"layer rebuild during a full replay", false, PanelContext::kBlockLayerReplay | PanelContext::kBlockFullReplay,
     false, false, kRebuildNotice, kRebuildNotice},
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

// An edit or an undo asked for and refused says once what runs; one that is made says nothing.
TEST(PanelContextTest, ARefusedEditSaysOnceWhatRuns)
{
    for (const GateRow& row : kGateRows) {
        SCOPED_TRACE(row.name);
        PanelContext context;
        context.setProjectBusy(row.projectBusy);
        context.setViewActivityProbe([&row] { return row.viewActivity; });
        EXPECT_EQ(context.admitEdit(), row.canEdit); // no notice set: the gate answers all the same
        std::vector<QString> said;
        context.setNotice([&said](const QString& notice) { said.push_back(notice); });
        EXPECT_EQ(context.admitEdit(), row.canEdit);
        EXPECT_EQ(said, row.canEdit ? std::vector<QString>{} : std::vector<QString>{QString::fromUtf8(row.editNotice)});
        said.clear();
        EXPECT_EQ(context.admitUndo(), row.canUndo);
        EXPECT_EQ(said, row.canUndo ? std::vector<QString>{} : std::vector<QString>{QString::fromUtf8(row.undoNotice)});
        // Probes say nothing.
        said.clear();
        context.canEdit();
        context.canUndo();
        EXPECT_TRUE(said.empty());
    }
}

// An edit asked for while every layer is rebuilt waits and is made once the gate opens, in the
// order asked; one whose owner went, or asked for the project since replaced, is never made; any
// other block refuses it.
TEST(PanelContextTest, AnEditWaitsForTheRebuildAndIsMadeOnceForItsOwnProject)
{
    auto project = Project::makeDefault();
    auto other = Project::makeDefault();
    PanelContext context;
    context.setProject(project.get());
    unsigned activity = PanelContext::kBlockFullReplay;
    context.setViewActivityProbe([&activity] { return activity; });
    std::vector<QString> said;
    context.setNotice([&said](const QString& notice) { said.push_back(notice); });
    std::vector<std::string> made;
    const auto edit = [&made](std::string name) { return [&made, name] { made.push_back(name); }; };

    QObject owner;
    auto gone = std::make_unique<QObject>();
    context.editWhenFree(&owner, edit("a"));
    context.editWhenFree(gone.get(), edit("gone"));
    // The rebuild of the layers an undo asked for holds edits alike.
    activity = PanelContext::kBlockLayerReplay;
    context.editWhenFree(&owner, edit("b"));
    const QString held = QStringLiteral("Rebuilding layers: the edit is made once every layer is rebuilt");
    EXPECT_EQ(said, std::vector<QString>(3, held));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(context.heldEdits(), 3u);
    gone.reset();

    // The rebuild ends: an edit asked for before the held ones are made waits behind them.
    activity = PanelContext::kEditFree;
    context.editWhenFree(&owner, edit("c"));
    EXPECT_TRUE(made.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return context.heldEdits() == 0; }, 5000));
    EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(said.size(), 3u) << "edits made at once say nothing";

    // With nothing held and the gate open, the edit is made at once.
    context.editWhenFree(&owner, edit("d"));
    EXPECT_EQ(made.back(), "d");

    // A project replaced drops what was held for the old one.
    activity = PanelContext::kBlockFullReplay;
    context.editWhenFree(&owner, edit("old project"));
    EXPECT_EQ(context.heldEdits(), 1u);
    context.setProject(other.get());
    EXPECT_EQ(context.heldEdits(), 0u);

    // A bake, or a rebuild with anything else, refuses and says so.
    said.clear();
    for (unsigned blocks : {unsigned(PanelContext::kBlockBake),
                            unsigned(PanelContext::kBlockFullReplay | PanelContext::kBlockStroke),
                            unsigned(PanelContext::kBlockLayerReplay | PanelContext::kBlockBake)}) {
        activity = blocks;
        context.editWhenFree(&owner, edit("refused"));
    }
    EXPECT_EQ(context.heldEdits(), 0u);
    EXPECT_EQ(said, (std::vector<QString>{QString::fromUtf8(kBakeNotice), QString::fromUtf8(kRebuildNotice),
                                          QString::fromUtf8(kRebuildNotice)}));
    activity = PanelContext::kEditFree;
    context.editWhenFree(&owner, edit("e"));
    EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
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
