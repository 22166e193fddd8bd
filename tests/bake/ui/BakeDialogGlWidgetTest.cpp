// Real bakes from the bake window over a shown 3D viewport at 16 texels: a high-poly bake matched by
// mesh name against the same request made directly of the viewport, a high-poly file that does not
// load (a clear error, nothing lost, the bake runs from the low poly), and an output size whose undo
// gives back the old resolution and texels.
#include "BakeDialogFixtures.h"

#include "bake/ui/BakeDialog.h"
#include "mesh/MeshFile.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/FakeWindowContext.h"
#include "support/FileTestUtil.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tsln {
namespace {

using test::child;

constexpr int kRes = 16;
constexpr std::uint32_t bit(BakedMap map)
{
    return 1u << int(map);
}

class BakeDialogGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto cube = test::makeTwoMaterialCube();
        ASSERT_EQ(cube->subMeshes.size(), 2u);
        cube->subMeshes[0].name = "box_low";
        cube->subMeshes[1].name = "lid_low";
        project->rebuildTextureSetsFromMesh(*cube, kRes);
        for (TextureSet& set : project->textureSets)
            set.bakeResolution = kRes;
        viewport.session().setProject(project.get());
        viewport.setMesh(cube);
        viewport.resize(64, 48);
        viewport.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
        viewport.grabFramebuffer();
        ASSERT_NE(viewport.session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
        // As the main window installs it.
        viewport.session().readbacks.highPolyMeshSink = [this](std::shared_ptr<const Mesh> mesh) {
            ++handOffs;
            if (viewport.session().renderer())
                viewport.session().renderer()->setHighPolyMesh(std::move(mesh));
            viewport.update();
        };
        context.shownProject = project.get();
        dialog = std::make_unique<BakeDialog>(context);
        dialog->pickHighPolyFile = [this](QWidget*) { return pick; };
    }
    void TearDown() override
    {
        dialog.reset();
        viewport.session().setProject(nullptr);
    }

    QString status() const { return child<QLabel>(*dialog, "bakeStatus")->text(); }
    void onlyMaps(std::uint32_t mask)
    {
        for (int m = 0; m < 7; ++m)
            child<QCheckBox>(*dialog, QStringLiteral("bakeMapEnabled%1").arg(m).toLatin1().constData())
                ->setChecked(mask & (1u << m));
    }
    // Frames and posted work until the run is over and its step decided.
    bool runOver(int ms = 60000)
    {
        return QTest::qWaitFor(
            [&] {
                viewport.update();
                return viewport.session().bakeRunOver() && !viewport.session().bakeUndoRecorder().hasPending();
            },
            ms);
    }
    bool bakeFromWindow()
    {
        child<QPushButton>(*dialog, "bakeButton")->click();
        return QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Idle; }, 60000) && runOver();
    }
    std::vector<QByteArray> rawMaps(BakedMap map)
    {
        std::vector<QByteArray> maps;
        for (int set = 0; set < int(project->textureSets.size()); ++set)
            maps.push_back(viewport.session().readTextureRaw(DocTextureKey::meshMap(set, int(map))));
        return maps;
    }
    // The same maps requested directly of the viewport, with the high poly and settings given.
    std::vector<QByteArray> directBake(BakedMap map, std::shared_ptr<const Mesh> high,
                                       const render::BakeSettings& settings)
    {
        const render::BakeSettings kept = viewport.session().bakeSettings();
        viewport.session().setBakeSettings(settings);
        viewport.session().renderer()->setHighPolyMesh(high);
        for (int set = 0; set < int(project->textureSets.size()); ++set)
            viewport.session().requestBake(set, bit(map));
        EXPECT_TRUE(runOver());
        std::vector<QByteArray> maps = rawMaps(map);
        // Back to where the window starts from: nothing baked, no high poly, the old settings.
        project->undoStack.undo();
        EXPECT_TRUE(runOver());
        viewport.session().renderer()->setHighPolyMesh(nullptr);
        viewport.session().setBakeSettings(kept);
        return maps;
    }

    QTemporaryDir dir;
    std::unique_ptr<Project> project = std::make_unique<Project>();
    Viewport3D viewport;
    test::FakeWindowContext context{&viewport.session()};
    std::unique_ptr<BakeDialog> dialog;
    QString pick;
    int handOffs = 0;
};

// Matched by mesh name, the box's texels see the sphere named for it and the lid's texels see
// nothing; the window's bake gives exactly the texels of the same request made directly.
TEST_F(BakeDialogGlWidgetTest, HighPolyMatchingBakesAsADirectRequest)
{
    auto sphere = test::makeUvSphere(1.4f, 16, 8);
    const QString path = dir.filePath(QStringLiteral("sculpt.obj"));
    ASSERT_TRUE(test::writeFileBytes(path, test::meshObj(*sphere, {"box_high"})));
    QString error;
    const std::shared_ptr<const Mesh> high = loadMeshFile(path, error, true);
    ASSERT_NE(high, nullptr) << error.toStdString();

    render::BakeSettings matched;
    matched.matchByMeshName = 1;
    const std::vector<QByteArray> oracle = directBake(BakedMap::Normal, high, matched);
    const std::vector<QByteArray> unmatched = directBake(BakedMap::Normal, high, render::BakeSettings{});
    ASSERT_EQ(oracle.size(), 2u);
    ASSERT_FALSE(oracle[0].isEmpty());
    EXPECT_EQ(oracle[0], unmatched[0]) << "the box pairs with the sphere either way";
    EXPECT_NE(oracle[1], unmatched[1]) << "matching keeps the lid's rays off the sphere";

    pick = path;
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return project->highPolyMesh != nullptr; }, 10000)) << status().toStdString();
    auto* table = child<QTableWidget>(*dialog, "matchTable");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text() + " | " + table->item(0, 1)->text(), QStringLiteral("box_low | box_high"));
    EXPECT_EQ(table->item(1, 0)->text() + " | " + table->item(1, 1)->text(),
              QStringLiteral("lid_low | (no high match)"));

    child<QComboBox>(*dialog, "matchByMeshName")->setCurrentIndex(1);
    onlyMaps(bit(BakedMap::Normal));
    ASSERT_TRUE(bakeFromWindow());
    EXPECT_EQ(status(), QStringLiteral("Baked: Normal"));
    EXPECT_EQ(handOffs, 2) << "a null at Browse, the mesh before the requests";
    for (int set = 0; set < 2; ++set)
        EXPECT_EQ(project->textureSets[size_t(set)].status[size_t(BakedMap::Normal)], BakedMapStatus::Baked);
    const std::vector<QByteArray> baked = rawMaps(BakedMap::Normal);
    EXPECT_EQ(baked[0], oracle[0]);
    EXPECT_EQ(baked[1], oracle[1]);
    EXPECT_EQ(project->undoStack.undoCommands.size(), 1u) << "the run is one step";
}

// While the high poly's ray hierarchy is still being built on its worker, the bake waits and the
// footer says it is preparing; once the hierarchy is there the map bakes as usual.
TEST_F(BakeDialogGlWidgetTest, ABakeWaitingForItsHighPolyHierarchySaysPreparing)
{
    auto sphere = test::makeUvSphere(1.4f, 16, 8);
    const QString path = dir.filePath(QStringLiteral("sculpt.obj"));
    ASSERT_TRUE(test::writeFileBytes(path, test::meshObj(*sphere, {"box_high"})));
    pick = path;
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return project->highPolyMesh != nullptr; }, 10000)) << status().toStdString();
    onlyMaps(bit(BakedMap::Normal));

    render::BakeRenderer& bake = test::RendererProbe(*viewport.session().renderer()).bakeRenderer();
    QSemaphore held; // outlives the build the hook holds
    bake.setBuildStartHook([&held] { held.tryAcquire(1, 20000); });
    QStringList reports;
    QObject listener;
    QObject::connect(&viewport.session(), &DocumentSession::bakeProgress, &listener, [&] { reports.append(status()); });
    child<QPushButton>(*dialog, "bakeButton")->click();
    const bool preparing = QTest::qWaitFor(
        [&] {
            viewport.update();
            return status() == QStringLiteral("Set 1/2 · Preparing… — 0/2 maps");
        },
        10000);
    bake.setBuildStartHook(nullptr);
    held.release(8);
    ASSERT_TRUE(preparing) << status().toStdString();
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::Normal)], BakedMapStatus::NotBaked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Idle; }, 60000) && runOver());
    EXPECT_EQ(status(), QStringLiteral("Baked: Normal"));
    EXPECT_FALSE(reports.filter(QStringLiteral("Baking Normal")).isEmpty()) << "once the hierarchy is there";
}

// With every map of both sets asked for, the first map is drawn over many slices: the footer's bar
// moves with them, long before that map is done, and never goes back.
TEST_F(BakeDialogGlWidgetTest, TheBarMovesWhileTheFirstMapIsDrawn)
{
    onlyMaps(0x7F);
    // A small slice of work a step: each map takes dozens of steps.
    test::RendererProbe(*viewport.session().renderer()).bakeCoordinator().setFixedSliceWork(256);
    auto* bar = child<QProgressBar>(*dialog, "bakeProgress");
    struct Report
    {
        int done, value;
    };
    std::vector<Report> reports;
    QObject listener;
    // After the dialog's own slot, which the constructor connected first.
    QObject::connect(&viewport.session(), &DocumentSession::bakeProgress, &listener,
                     [&](int done) { reports.push_back({done, bar->value()}); });
    ASSERT_TRUE(bakeFromWindow());
    test::RendererProbe(*viewport.session().renderer()).bakeCoordinator().setFixedSliceWork(0);
    ASSERT_FALSE(reports.empty());
    int firstMapMoves = 0, back = 0;
    std::string seen;
    for (size_t i = 0; i < reports.size(); ++i) {
        firstMapMoves += reports[i].done == 0 && reports[i].value > 0 ? 1 : 0;
        back += i > 0 && reports[i].value < reports[i - 1].value ? 1 : 0;
        seen += std::to_string(reports[i].done) + ":" + std::to_string(reports[i].value) + " ";
    }
    SCOPED_TRACE(seen);
    EXPECT_GT(firstMapMoves, 0) << "the bar stood still through the first map (" << reports.size() << " reports)";
    EXPECT_EQ(back, 0) << "the bar went back";
}

// A high-poly file that does not load: the error is clear, the cleared world-normal map comes back
// exactly by undo (its half floats, not an 8-bit copy), the project keeps its path, and a bake runs
// from the low poly as it did before.
TEST_F(BakeDialogGlWidgetTest, CorruptHighPolyLosesNothing)
{
    onlyMaps(bit(BakedMap::WorldNormal));
    ASSERT_TRUE(bakeFromWindow());
    const std::vector<QByteArray> lowOnly = rawMaps(BakedMap::WorldNormal);
    ASSERT_EQ(lowOnly[0].size(), kRes * kRes * 8);
    EXPECT_EQ(lowOnly, directBake(BakedMap::WorldNormal, nullptr, viewport.session().bakeSettings()));
    project->undoStack.redo();
    ASSERT_TRUE(runOver());
    ASSERT_EQ(rawMaps(BakedMap::WorldNormal), lowOnly);

    const QString corrupt = dir.filePath(QStringLiteral("broken.obj"));
    ASSERT_TRUE(test::writeFileBytes(corrupt, QByteArray("o part_high\nv 0 0 0\nv 1 nan\nf 1 2 3 4 5\n\x7f\x45\x4c\x46")));
    pick = corrupt;
    const size_t steps = project->undoStack.undoCommands.size();
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::WorldNormal)], BakedMapStatus::NotBaked);
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(QStringLiteral("High-poly failed to load: ")); },
                                10000))
        << status().toStdString();
    EXPECT_EQ(project->highPolyMesh, nullptr);
    EXPECT_EQ(project->highPolyPath, corrupt.toStdString());

    project->undoStack.undo();
    ASSERT_TRUE(runOver());
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::WorldNormal)], BakedMapStatus::Baked);
    EXPECT_EQ(rawMaps(BakedMap::WorldNormal), lowOnly) << "the half-float texels come back exactly";
    project->undoStack.redo();
    ASSERT_TRUE(runOver());

    ASSERT_TRUE(bakeFromWindow());
    EXPECT_EQ(status(), QStringLiteral("Baked: World Normal"));
    EXPECT_EQ(rawMaps(BakedMap::WorldNormal), lowOnly);
    EXPECT_EQ(project->highPolyPath, corrupt.toStdString());
}

// An output size resizes the checked sets before the requests; undo gives back the old resolution
// and the old texels.
TEST_F(BakeDialogGlWidgetTest, OutputSizeIsUndoneWithTheBake)
{
    onlyMaps(bit(BakedMap::Thickness));
    child<QSpinBox>(*dialog, "thicknessRays")->setValue(8);
    ASSERT_TRUE(bakeFromWindow());
    const std::vector<QByteArray> before = rawMaps(BakedMap::Thickness);

    auto* size = child<QComboBox>(*dialog, "outputSize");
    size->setCurrentIndex(size->findData(256));
    ASSERT_TRUE(bakeFromWindow());
    EXPECT_EQ(project->textureSets[0].bakeResolution, 256);
    EXPECT_EQ(project->textureSets[1].bakeResolution, 256);
    EXPECT_EQ(rawMaps(BakedMap::Thickness)[0].size(), 256 * 256 * 2);
    EXPECT_EQ(project->undoStack.undoCommands.size(), 2u);

    project->undoStack.undo();
    ASSERT_TRUE(runOver());
    EXPECT_EQ(project->textureSets[0].bakeResolution, kRes);
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::Thickness)], BakedMapStatus::Baked);
    EXPECT_EQ(rawMaps(BakedMap::Thickness), before);
}

} // namespace
} // namespace tsln
