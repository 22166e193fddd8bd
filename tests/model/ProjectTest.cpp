/*
 * Exercises the project document from creation to destruction. Texture sets are rebuilt from a
 * mesh's material names and then reached through an active index that is checked both when it is
 * set and when it is used. The ready flag is kept in a separate notifier object, so it depends on
 * that object being present. The last test fixes the order of teardown: notifier, then undo
 * commands, then texture sets, because commands may still look at the sets while they are
 * destroyed.
 */
#include "model/Project.h"

#include <QObject>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace tsln;

namespace {

// Only the material names are filled in, as the rebuild tests need no geometry.
Mesh meshWithMaterials(std::vector<std::string> names)
{
    Mesh mesh;
    mesh.materialNames = std::move(names);
    return mesh;
}

// Keeps the stored order and any repeats, so comparisons against it check both.
std::vector<ChannelKind> kindsOf(const TextureSet& set)
{
    std::vector<ChannelKind> kinds;
    for (const Channel& c : set.channels)
        kinds.push_back(c.kind);
    return kinds;
}

} // namespace

TEST(ProjectTest, NewProjectIsEmptyReadyAndAtItsDefaults)
{
    const std::unique_ptr<Project> project = Project::makeDefault();
    EXPECT_TRUE(project->textureSets.empty());
    EXPECT_EQ(project->activeTextureSetIndex, 0);
    // The index is 0 although there is no set, so an index of 0 does not prove that a set exists;
    // callers have to test the pointer.
    EXPECT_EQ(project->activeTextureSet(), nullptr);
    EXPECT_EQ(project->mesh, nullptr);
    EXPECT_TRUE(project->meshPath.empty());
    EXPECT_TRUE(project->importedImages.empty());
    EXPECT_EQ(project->nextImageId, 1u);
    EXPECT_EQ(project->undoStack.maxSteps, 100);
    EXPECT_EQ(project->undoStack.minSteps, 10);
    EXPECT_EQ(project->undoStack.byteBudget, 512ull * 1024 * 1024);
    EXPECT_TRUE(project->undoStack.mergeOpen);
    EXPECT_FLOAT_EQ(project->brush.sizePixels, 38.0f);
    ASSERT_NE(project->notifier, nullptr);
    // With a QObject parent the notifier would have a second owner that deletes it as well as the
    // project's smart pointer.
    EXPECT_EQ(project->notifier->parent(), nullptr);
    EXPECT_TRUE(project->isReady());

    const SymmetrySettings& s = project->symmetry;
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.axis, 0);
    EXPECT_EQ(s.axisOffset, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(s.radialCount, 6);
    EXPECT_FLOAT_EQ(s.radialAngleSpan, 360.0f);
    EXPECT_FALSE(s.flipCopy);
    EXPECT_FALSE(s.showPlane);
    EXPECT_TRUE(s.showIntersection);
    EXPECT_TRUE(s.showCursor);
    EXPECT_TRUE(s.hideWhilePainting);
    EXPECT_FALSE(s.showManipulator);
    EXPECT_FLOAT_EQ(s.manipulatorSize, 1.0f);
}

TEST(ProjectTest, LightingDefaults)
{
    const LightingConfig l;
    struct Row
    {
        const char* name;
        std::array<float, 3> direction;
        std::array<float, 3> color;
        float intensity;
    };
    const Row rows[3] = {
        {"Key Light", {0.5f, 1.0f, 0.7f}, {1.0f, 0.95f, 0.85f}, 3.5f},
        {"Fill Light", {-0.7f, 0.4f, -0.3f}, {0.55f, 0.65f, 0.95f}, 1.2f},
        {"Rim Light", {-0.2f, -0.3f, -1.0f}, {1.0f, 0.9f, 0.8f}, 1.6f},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(LightingConfig::kLightNames[i], rows[i].name);
        EXPECT_EQ(l.lights[i].direction, rows[i].direction) << i;
        EXPECT_EQ(l.lights[i].color, rows[i].color) << i;
        EXPECT_EQ(l.lights[i].intensity, rows[i].intensity) << i;
        EXPECT_TRUE(l.lights[i].enabled) << i;
    }
    EXPECT_EQ(l.ambientTop, (std::array<float, 3>{0.3f, 0.38f, 0.55f}));
    EXPECT_EQ(l.ambientBottom, (std::array<float, 3>{0.18f, 0.15f, 0.12f}));
    EXPECT_EQ(l.ambientStrength, 1.0f);
    EXPECT_EQ(l.exposureEV, 0.0f);
    EXPECT_EQ(l.backgroundColor, (std::array<float, 3>{0.137f, 0.137f, 0.149f}));
}

// The first rebuild only creates state that the second must discard: a third set, an active index
// of 2 and an emptied layer stack.
TEST(ProjectTest, RebuildMakesOneSetPerMaterialSlot)
{
    Project project;
    project.rebuildTextureSetsFromMesh(meshWithMaterials({"A", "B", "C"}), 512);
    project.setActiveTextureSetIndex(2);
    ASSERT_EQ(project.activeTextureSetIndex, 2);
    project.textureSets[0].layerStack.layers.clear(); // must not survive the rebuild

    // Three rules in one call: an empty material name becomes "DefaultMaterial", equal names still
    // give separate sets, and a repeated channel kind is kept once, in order of first appearance.
    project.rebuildTextureSetsFromMesh(meshWithMaterials({"Body", "", "Body"}), 2048,
                                       {ChannelKind::Normal, ChannelKind::Normal, ChannelKind::Opacity});
    ASSERT_EQ(project.textureSets.size(), 3u);
    EXPECT_EQ(project.activeTextureSetIndex, 0);
    EXPECT_EQ(project.activeTextureSet(), &project.textureSets[0]);
    const std::vector<std::string> expectedNames = {"Body", "DefaultMaterial", "Body"};
    for (std::size_t i = 0; i < 3; ++i) {
        const TextureSet& set = project.textureSets[i];
        EXPECT_EQ(set.name, expectedNames[i]);
        EXPECT_EQ(set.resolution, 2048);
        EXPECT_EQ(kindsOf(set), (std::vector<ChannelKind>{ChannelKind::Normal, ChannelKind::Opacity}));
        ASSERT_EQ(set.layerStack.layers.size(), 2u);
        EXPECT_EQ(set.layerStack.layers[0].name, "Base");
        EXPECT_EQ(set.layerStack.layers[1].name, "Layer 1");
    }
    // The rebuild neither stores the mesh nor touches the paths.
    EXPECT_EQ(project.mesh, nullptr);

    // A mesh without materials gives one default set; the short form has the five usual channels.
    project.rebuildTextureSetsFromMesh(meshWithMaterials({}), 256);
    ASSERT_EQ(project.textureSets.size(), 1u);
    EXPECT_EQ(project.textureSets[0].name, "DefaultMaterial");
    EXPECT_EQ(kindsOf(project.textureSets[0]),
              (std::vector<ChannelKind>{ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic,
                                        ChannelKind::Normal, ChannelKind::Height}));
}

// Sizes from 1 to 8192 are stored as given, and anything else becomes 1024. Both edges are tried,
// with 8193 as the first size too large.
TEST(ProjectTest, ResolutionFromOutsideMustBeWithinTheLargestOfferedSize)
{
    struct Case
    {
        int requested;
        int stored;
    };
    for (const Case c : {Case{1, 1}, Case{2048, 2048}, Case{8192, 8192}, Case{0, 1024}, Case{-512, 1024},
                         Case{8193, 1024}, Case{INT_MAX, 1024}, Case{INT_MIN, 1024}}) {
        Project project;
        project.rebuildTextureSetsFromMesh(meshWithMaterials({"M"}), c.requested);
        ASSERT_EQ(project.textureSets.size(), 1u);
        EXPECT_EQ(project.textureSets[0].resolution, c.stored) << c.requested;
        // Equal numbers can stand for "valid" only because the fallback, 1024, is not itself among
        // the requested sizes.
        EXPECT_EQ(isTextureResolutionValid(c.requested), c.requested == c.stored) << c.requested;
    }
}

TEST(ProjectTest, ActiveIndexIgnoresOutOfRangeValues)
{
    Project project;
    project.setActiveTextureSetIndex(0); // no set yet: ignored, stays 0
    EXPECT_EQ(project.activeTextureSet(), nullptr);
    project.rebuildTextureSetsFromMesh(meshWithMaterials({"a", "b", "c"}), 64);
    project.setActiveTextureSetIndex(1);
    // With three sets the last index is 2, so 3 is the first bad one. The index was moved to 1
    // beforehand, so a setter that reset to 0 would be caught.
    for (int bad : {-1, 3, 100})
        project.setActiveTextureSetIndex(bad);
    EXPECT_EQ(project.activeTextureSetIndex, 1);
    EXPECT_EQ(project.activeTextureSet()->name, "b");

    // A stale index (the field is public) yields no set rather than a bad reference.
    project.activeTextureSetIndex = 7;
    EXPECT_EQ(project.activeTextureSet(), nullptr);
    project.activeTextureSetIndex = -2;
    // Goes through the const overload, which needs the same range check as the other one.
    EXPECT_EQ(std::as_const(project).activeTextureSet(), nullptr);
}

// The project passes the flag through to its notifier. Once that is gone, setReady has no effect
// and isReady answers false, even right after a call with true.
TEST(ProjectTest, ReadyFlagLivesInTheNotifier)
{
    Project project;
    project.setReady(false);
    EXPECT_FALSE(project.isReady());
    EXPECT_FALSE(project.notifier->ready);
    project.setReady(true);
    EXPECT_TRUE(project.notifier->ready);

    project.notifier.reset();
    project.setReady(true); // nothing to store into
    EXPECT_FALSE(project.isReady());
}

// Records who is destroyed when. Members go in reverse order of declaration, so moving fields
// around in Project can break this without any other sign.
TEST(ProjectTest, DestructionRetiresTheNotifierFirstAndCommandsBeforeTheSets)
{
    std::vector<std::string> order;
    // Does nothing when run; only its destructor matters. A local struct cannot use the test's
    // variables, hence the two pointers.
    struct Probe : Command
    {
        Project* project;
        std::vector<std::string>* order;
        void redo() override {}
        void undo() override {}
        const char* name() const override { return "Probe"; }
        ~Probe() override
        {
            // Commands may refer to the document while they go.
            order->push_back("command sees " + std::to_string(project->textureSets.size()) + " set(s)");
        }
    };
    {
        auto project = Project::makeDefault();
        project->rebuildTextureSetsFromMesh(meshWithMaterials({"m"}), 64);
        auto probe = std::make_unique<Probe>();
        // A plain pointer back to the owner, which is valid in the destructor only while the
        // project's sets are still alive.
        probe->project = project.get();
        probe->order = &order;
        project->undoStack.push(std::move(probe));
        // The lambda holds order by reference, so order is declared outside the block and outlives
        // the project.
        QObject::connect(project->notifier.get(), &QObject::destroyed, [&order] { order.push_back("notifier"); });
    }
    // The count of 1 shows that the set was still there when the command went.
    EXPECT_EQ(order, (std::vector<std::string>{"notifier", "command sees 1 set(s)"}));
}
