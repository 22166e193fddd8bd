// The four mesh-map setting commands in one table: the value written and its normalisation, the
// marks and notices of each, nothing before the first redo, a set or map out of range.
#include "commands/MeshMapSettingCommands.h"
#include "FakeCommandView.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;
using tsln::test::FakeCommandView;

namespace {

// One command with one starting value. The redo and the undo are expected to make the same view
// calls and send the same notice, so each is listed once.
struct SettingRow
{
    const char* what;
    std::function<std::unique_ptr<Command>(Project*, CommandViewport*, int set)> make;
    // Returns float for every setting, so flags, modes and depths fit the same columns.
    std::function<float(const TextureSet&)> read;
    std::function<void(TextureSet&)> prepare; // the value before the step
    float before;
    float after; // after redo, normalised
    const char* name;
    std::vector<std::string> calls; // view calls of one redo or undo
    int bakeMap;                    // map of bakeStateChanged, -1 for none
};

} // namespace

// Runs each row on the second of two sets through an early undo, push, undo and redo, then with a
// set out of range and without a view.
TEST(MeshMapSettingCommands, EachWritesNormalisesMarksAndAnnouncesItsOwnWay)
{
    const std::vector<std::string> composites = {"markCompositeDirty -1 1 1"};
    // Values out of range are normalised, not refused: AO mode 7 and ID source -3 both end as 0.
    // Setting AO mode 0 over 0 still marks and announces, so an unchanged value is no reason to
    // skip the step.
    const std::vector<SettingRow> rows = {
        {"unlink AO",
         [](Project* p, CommandViewport* v, int s) {
             return std::make_unique<SetBakedMapLinkedCommand>(p, v, s, BakedMap::AO, false);
         },
         [](const TextureSet& t) { return t.linked[2] ? 1.0f : 0.0f; }, [](TextureSet&) {}, 1.0f, 0.0f,
         "Unlink Mesh Map", composites, 2},
        {"link position",
         [](Project* p, CommandViewport* v, int s) {
             return std::make_unique<SetBakedMapLinkedCommand>(p, v, s, BakedMap::Position, true);
         },
         [](const TextureSet& t) { return t.linked[4] ? 1.0f : 0.0f; }, [](TextureSet& t) { t.linked[4] = false; },
         0.0f, 1.0f, "Link Mesh Map", composites, 4},
        {"AO mode 7 is Multiply",
         [](Project* p, CommandViewport* v, int s) { return std::make_unique<SetAoBakeModeCommand>(p, v, s, 7); },
         [](const TextureSet& t) { return static_cast<float>(t.aoBakeMode); },
         [](TextureSet& t) { t.aoBakeMode = 1; }, 1.0f, 0.0f, "Set AO Bake Mode", composites, 2},
        {"AO mode the same",
         [](Project* p, CommandViewport* v, int s) { return std::make_unique<SetAoBakeModeCommand>(p, v, s, 0); },
         [](const TextureSet& t) { return static_cast<float>(t.aoBakeMode); }, [](TextureSet&) {}, 0.0f, 0.0f,
         "Set AO Bake Mode", composites, 2},
        {"height depth",
         [](Project* p, CommandViewport* v, int s) { return std::make_unique<SetHeightDepthCommand>(p, v, s, 0.5f); },
         [](const TextureSet& t) { return t.heightDepth; }, [](TextureSet&) {}, 2.0f, 0.5f, "Set Height Depth",
         composites, -1},
        {"ID source -3 is vertex colours",
         [](Project* p, CommandViewport* v, int s) { return std::make_unique<SetIdSourceCommand>(p, v, s, -3); },
         [](const TextureSet& t) { return static_cast<float>(t.idSource); }, [](TextureSet& t) { t.idSource = 1; },
         1.0f, 0.0f, "Set ID Map Source", {"projectMutated"}, 6},
    };

    for (const SettingRow& row : rows) {
        SCOPED_TRACE(row.what);
        auto project = Project::makeDefault();
        // With two sets and the edit on index 1, a command that ignored its set index would change
        // the wrong one and be noticed.
        project->textureSets = {TextureSet::makeDefault("A", 8), TextureSet::makeDefault("B", 8)};
        TextureSet& set = project->textureSets[1];
        row.prepare(set);
        // Stops the test if prepare did not produce the stated starting value, since the later
        // checks after undo would then mean little.
        ASSERT_EQ(row.read(set), row.before);
        FakeCommandView view;
        std::vector<std::pair<int, int>> bakeNotices;
        QObject::connect(project->notifier.get(), &DocumentNotifier::bakeStateChanged,
                         [&](int s, int map) { bakeNotices.push_back({s, map}); });
        std::vector<std::pair<int, int>> expectedNotices;
        // Each notice has to carry the edited set, 1, along with the map. A row with -1 expects
        // none.
        if (row.bakeMap >= 0)
            expectedNotices = {{1, row.bakeMap}};

        // Undo before the first redo does nothing.
        auto fresh = row.make(project.get(), &view, 1);
        // This instance never goes on the undo stack and has had no redo, so it has nothing to
        // take back.
        fresh->undo();
        EXPECT_EQ(row.read(set), row.before);
        EXPECT_TRUE(view.calls.empty());
        EXPECT_TRUE(bakeNotices.empty());

        project->undoStack.push(row.make(project.get(), &view, 1));
        EXPECT_EQ(row.read(set), row.after);
        // Compares the text, as both sides are C strings.
        EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), row.name);
        EXPECT_EQ(view.calls, row.calls);
        EXPECT_EQ(bakeNotices, expectedNotices);
        EXPECT_EQ(project->undoStack.undoCommands.back()->approxBytes(), 0u);
        view.clearRecords();
        bakeNotices.clear();
        project->undoStack.undo();
        EXPECT_EQ(row.read(set), row.before);
        EXPECT_EQ(view.calls, row.calls);
        EXPECT_EQ(bakeNotices, expectedNotices);
        project->undoStack.redo();
        EXPECT_EQ(row.read(set), row.after);
        EXPECT_EQ(project->textureSets[0].heightDepth, 2.0f) << "the other set is untouched";

        // A set out of range and no view: nothing, or the model edit alone.
        view.clearRecords();
        bakeNotices.clear();
        // Index 2 is one past the last set. The command still goes on the stack, and its push and
        // undo must both stay silent.
        project->undoStack.push(row.make(project.get(), &view, 2));
        project->undoStack.undo();
        EXPECT_TRUE(view.calls.empty());
        EXPECT_TRUE(bakeNotices.empty());
        // Set 0 was not prepared and starts from its defaults. Its notice would name set 0 rather
        // than 1, which is why only the number of notices is compared below.
        project->undoStack.push(row.make(project.get(), nullptr, 0));
        EXPECT_EQ(row.read(project->textureSets[0]), row.after) << "without a view the value is still written";
        EXPECT_EQ(bakeNotices.size(), expectedNotices.size());
    }
}

// A map number is used as an index into the linked flags, so one outside the seven must be turned
// away before it gets there, on redo and on undo.
TEST(MeshMapSettingCommands, LinkOfAMapOutsideTheSevenDoesNothing)
{
    auto project = Project::makeDefault();
    project->textureSets = {TextureSet::makeDefault("A", 8)};
    FakeCommandView view;
    const auto linkedBefore = project->textureSets[0].linked;
    // The valid numbers are 0 to 6: 7 is the first one past the end, the others lie far beyond it.
    for (int map : {7, 200, 255}) {
        project->undoStack.push(
            std::make_unique<SetBakedMapLinkedCommand>(project.get(), &view, 0, static_cast<BakedMap>(map), false));
        project->undoStack.undo();
        project->undoStack.redo();
    }
    EXPECT_EQ(project->textureSets[0].linked, linkedBefore);
    EXPECT_TRUE(view.calls.empty());
}
