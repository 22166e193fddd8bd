// Baking through the main window: Bake › Bake Mesh Maps… on a new project from a two-material cube,
// a real click on Bake, the footer through its progress to its report, the maps against the same
// request made directly of the viewport, Edit › Undo and Redo, Cancel during a run, the window
// answering between two slices of a map and Cancel in the middle of a map, a project replaced
// while a bake runs, baked maps as unsaved changes, and the footer's reports of a cancel and of a
// new project.
#include "AppTestSupport.h"
#include "BakeWindowFixtures.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "bake/BakeSliceWork.h"
#include "bake/ui/BakeDialog.h"
#include "commands/BakeCommand.h"
#include "mesh/MeshFile.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QSemaphore>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace tsln;

namespace {

constexpr int kBakeSize = 32;

// A cube of edge 2 whose faces +X, -X, +Y and -Y use the material "Mat_A" and +Z and -Z "Mat_B".
QByteArray twoMaterialCubeObj()
{
    return test::meshObj(*test::makeTwoMaterialCube());
}

class MainWindowBakeGlWidgetTest : public test::MainWindowFixture
{
protected:
    MainWindowBakeGlWidgetTest() : MainWindowFixture(20000) {}


    int mapsDone = 0;
    BakeDialog* dialog() const { return windowProbe(window).bakeWindow(); }

    // New from `mesh`, drained, every set's mesh maps at kBakeSize texels.
    void newProject(const char* name, const QByteArray& obj, const std::vector<QString>& prompt = {})
    {
        const QString mesh = path(name);
        ASSERT_TRUE(test::writeBytes(mesh, obj));
        test::newProjectThroughDialog(*window, mesh, prompt);
        ASSERT_TRUE(drained());
        for (int set = 0; set < int(project().textureSets.size()); ++set)
            view().session().setBakeResolution(set, kBakeSize);
    }
    void openFromMenu()
    {
        QMenu* bake = window->menuBar()->findChild<QMenu*>(QStringLiteral("bakeMenu"));
        ASSERT_NE(bake, nullptr);
        ASSERT_EQ(bake->actions().size(), 1);
        QAction* entry = bake->actions().front();
        EXPECT_EQ(entry->text(), QStringLiteral("Bake Mesh Maps…"));
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
        ASSERT_NE(dialog(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog()));
    }
    QString status() const { return test::bakeStatus(*dialog()); }
    QPushButton* button(const char* name) const { return dialog()->findChild<QPushButton*>(QString::fromLatin1(name)); }
    void onlyMaps(std::uint32_t mask) const { test::bakeOnlyMaps(*dialog(), mask); }
    // Ticks the sets of these names only.
    void onlySets(const QStringList& names) const { test::bakeOnlySets(*dialog(), project(), names); }
    int setIndex(const char* name) const
    {
        const int set = test::setNamed(project(), name);
        if (set < 0)
            ADD_FAILURE() << "no set " << name;
        return set;
    }
    void clickBake() const { QTest::mouseClick(button("bakeButton"), Qt::LeftButton); }
    // A new cube project baking every map of its two sets with many rays, past its first map;
    // `mapsDone` follows the maps done.
    void startLongRun()
    {
        newProject("cube.obj", twoMaterialCubeObj());
        bakeEveryMapLong();
    }
    // On the open cube project: every map of both sets with many rays, past the first map.
    void bakeEveryMapLong()
    {
        openFromMenu();
        onlyMaps(127);
        onlySets({QStringLiteral("Mat_A"), QStringLiteral("Mat_B")});
        dialog()->findChild<QSpinBox*>(QStringLiteral("aoRays"))->setValue(512);
        QObject::connect(&view().session(), &DocumentSession::bakeProgress, dialog(), [this](int done) { mapsDone = done; });
        mapsDone = 0;
        clickBake();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mapsDone >= 1; }, 60000));
        ASSERT_EQ(dialog()->footer(), BakeDialog::Footer::Baking) << "the run ended before the test could act";
    }
    bool runOver(int ms = 60000) const { return test::bakeRunOver(*window, ms); }
    std::map<std::pair<int, int>, QByteArray> rawMaps(std::uint32_t mask, std::vector<int> sets) const
    {
        std::map<std::pair<int, int>, QByteArray> maps;
        for (int set : sets)
            for (int m = 0; m < 7; ++m)
                if (mask & (1u << m))
                    maps[{set, m}] = view().session().readTextureRaw(DocTextureKey::meshMap(set, m));
        return maps;
    }
    std::set<std::pair<int, int>> bakedSlots() const
    {
        std::set<std::pair<int, int>> found;
        for (int set = 0; set < int(project().textureSets.size()); ++set)
            for (int m = 0; m < 7; ++m)
                if (project().textureSets[size_t(set)].status[size_t(m)] == BakedMapStatus::Baked)
                    found.insert({set, m});
        return found;
    }
    void edit(const char* entry) const
    {
        QAction* action = std::string(entry) == "Undo" ? windowProbe(window).undoMenuAction() : windowProbe(window).redoMenuAction();
        ASSERT_TRUE(action->isEnabled()) << entry;
        action->trigger();
    }
    // File › `entry` from the menu bar, expecting the unsaved-changes question and answering Cancel;
    // false when the entry went ahead without asking.
    bool asksAndStays(const char* entry) const
    {
        Project* open = windowProbe(window).currentProject();
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Unsaved Changes"));
            test::findButton(box, QStringLiteral("Cancel"))->click();
        });
        test::chooseFromMenu(*window, "&File", entry);
        EXPECT_TRUE(answers.allAnswered()) << entry << " went ahead without asking: "
                                           << answers.unexpected().join(',').toStdString();
        EXPECT_EQ(windowProbe(window).currentProject(), open) << entry;
        EXPECT_TRUE(window->isVisible()) << entry;
        return answers.allAnswered() && windowProbe(window).currentProject() == open && window->isVisible();
    }
    // Every File entry that discards the open project asks first.
    void everyDiscardAsks() const
    {
        for (const char* entry : {"Close Project", "New Project…", "Open…", "Quit"})
            ASSERT_TRUE(asksAndStays(entry));
    }
    QString title(bool unsaved) const
    {
        const QString name = QStringLiteral("cube.tsl — Tessaline  ·  v0.4 ALPHA");
        return unsaved ? QStringLiteral("* ") + name : name;
    }
    // Saves the open project as "cube.tsl" through File › Save As….
    void saveAsCube()
    {
        throughFileDialog([&] { test::chooseFromMenu(*window, "&File", "Save As…"); }, path("cube.tsl"));
        ASSERT_EQ(window->windowTitle(), title(false));
    }
};

const std::uint32_t kAoAndPosition = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Position));

TEST_F(MainWindowBakeGlWidgetTest, BakeFromTheMenuMatchesADirectRequest)
{
    newProject("cube.obj", twoMaterialCubeObj());
    const int box = setIndex("Mat_A"), lid = setIndex("Mat_B");
    openFromMenu();
    EXPECT_TRUE(dialog()->isMaximized());
    onlyMaps(kAoAndPosition);
    onlySets({QStringLiteral("Mat_A"), QStringLiteral("Mat_B")});

    QStringList reports;
    QObject listener; // the connection goes with the test's locals
    QObject::connect(&view().session(), &DocumentSession::bakeProgress, &listener, [&] { reports.append(status()); });
    clickBake();
    EXPECT_EQ(status(), QStringLiteral("Baking 2 sets… (this can take seconds for AO / Thickness)"));
    EXPECT_FALSE(button("bakeButton")->isEnabled());
    ASSERT_TRUE(runOver());
    EXPECT_EQ(status(), QStringLiteral("Baked: Ambient Occlusion, Position"));
    ASSERT_FALSE(reports.isEmpty());
    // Position and AO of two sets, AO after the world normal it needs: six maps, the last one
    // reported by the finish. A frame that ends inside the first map (a slow machine) reports 0 done.
    const QRegularExpression progress(QStringLiteral("^Set [12]/2 · Baking [A-Za-z ]+ — [0-5]/6 maps$"));
    for (const QString& report : reports)
        EXPECT_TRUE(progress.match(report).hasMatch()) << report.toStdString();
    EXPECT_EQ(reports.last(), QStringLiteral("Set 2/2 · Baking Ambient Occlusion — 5/6 maps"))
        << reports.join('|').toStdString();

    const std::set<std::pair<int, int>> expected = {{box, 2}, {box, 4}, {lid, 2}, {lid, 4}};
    std::set<std::pair<int, int>> baked = bakedSlots();
    // A map that AO needs is baked with it; only the requested ones count here.
    std::erase_if(baked, [](const auto& slot) { return slot.second == int(BakedMap::WorldNormal); });
    EXPECT_EQ(baked, expected);
    const auto fromWindow = rawMaps(kAoAndPosition, {box, lid});
    for (const auto& [slot, raw] : fromWindow)
        EXPECT_EQ(raw.size(), kBakeSize * kBakeSize * (slot.second == int(BakedMap::AO) ? 2 : 8));
    EXPECT_EQ(project().undoStack.undoCommands.size(), 1u);

    // Edit › Undo and Redo give back the statuses and the maps.
    edit("Undo");
    ASSERT_TRUE(runOver());
    EXPECT_TRUE(bakedSlots().empty());
    edit("Redo");
    ASSERT_TRUE(runOver());
    baked = bakedSlots();
    std::erase_if(baked, [](const auto& slot) { return slot.second == int(BakedMap::WorldNormal); });
    EXPECT_EQ(baked, expected);
    EXPECT_EQ(rawMaps(kAoAndPosition, {box, lid}), fromWindow);

    // The same masks requested directly give the same texels.
    edit("Undo");
    ASSERT_TRUE(runOver());
    view().session().requestBake(box, kAoAndPosition);
    view().session().requestBake(lid, kAoAndPosition);
    ASSERT_TRUE(runOver());
    EXPECT_EQ(rawMaps(kAoAndPosition, {box, lid}), fromWindow);
}

// Cancel during a run of every map: the footer goes idle, and at most one step holds exactly the
// maps that completed.
TEST_F(MainWindowBakeGlWidgetTest, CancelDuringARun)
{
    startLongRun();
    QTest::mouseClick(button("bakeCancel"), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("Cancelling…"));
    ASSERT_TRUE(runOver());
    EXPECT_TRUE(button("bakeCancel")->isHidden());
    EXPECT_TRUE(button("bakeButton")->isEnabled());

    const std::set<std::pair<int, int>> baked = bakedSlots();
    EXPECT_LT(baked.size(), 14u) << "the run stopped early";
    const auto& steps = project().undoStack.undoCommands;
    ASSERT_LE(steps.size(), 1u);
    std::set<std::pair<int, int>> recorded;
    if (!steps.empty()) {
        const auto* step = dynamic_cast<const BakeCommand*>(steps.back().get());
        ASSERT_NE(step, nullptr);
        for (const BakeCommand::Entry& entry : step->entries()) {
            EXPECT_EQ(entry.after.state.status, 1) << entry.setIndex << "/" << entry.map;
            recorded.insert({entry.setIndex, entry.map});
        }
    }
    EXPECT_EQ(recorded, baked);
}

// A map drawn in slices over many frames: between two of its slices a menu opens and a dock
// repaints, and Cancel in the middle of the map keeps the map the set held before, bytes and state.
TEST_F(MainWindowBakeGlWidgetTest, TheWindowAnswersBetweenSlicesAndCancelMidMapKeepsTheOldMap)
{
    newProject("cube.obj", twoMaterialCubeObj());
    openFromMenu();
    onlySets({QStringLiteral("Mat_A")});
    onlyMaps(1u << int(BakedMap::AO));
    clickBake();
    ASSERT_TRUE(runOver());
    const int set = setIndex("Mat_A");
    const DocTextureKey ao = DocTextureKey::meshMap(set, int(BakedMap::AO));
    const QByteArray oldMap = view().session().readTextureRaw(ao);
    ASSERT_FALSE(oldMap.isEmpty());
    ASSERT_EQ(project().textureSets[size_t(set)].status[size_t(BakedMap::AO)], BakedMapStatus::Baked);
    const size_t steps = project().undoStack.undoCommands.size();

    // Eight covered texels a frame: the map takes dozens of frames.
    test::RendererProbe probe(*view().session().renderer());
    probe.bakeCoordinator().setFixedSliceWork(8 * render::BakeSliceWork::kCoveredWeight);
    const render::FrameState& frame = probe.frameState();
    const auto midMap = [&] {
        return !view().session().bakeRunOver() && frame.bakeCurrentMap == int(BakedMap::AO) &&
               frame.bakeMapWorkDone > 0 && frame.bakeMapWorkDone < frame.bakeMapWorkTotal;
    };
    dialog()->findChild<QSpinBox*>(QStringLiteral("aoRays"))->setValue(256);
    clickBake();
    ASSERT_TRUE(QTest::qWaitFor(midMap, 60000));

    QMenu* file = test::openFileMenuAndRepaintADock(*window);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(midMap()) << "the menu and the dock waited for the map";
    // The map goes on with the menu open.
    const uint64_t slicesAtDock = frame.work.bakeSlices;
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.work.bakeSlices > slicesAtDock; }, 10000));
    file->hide();

    ASSERT_TRUE(midMap()) << "the map ended before the test could cancel it";
    QTest::mouseClick(button("bakeCancel"), Qt::LeftButton);
    // The press itself ends the run: the answer does not wait for a frame of a slow GPU.
    EXPECT_TRUE(view().session().bakeRunOver());
    EXPECT_FALSE(frame.bakeRunning);
    ASSERT_TRUE(runOver());
    EXPECT_EQ(view().session().readTextureRaw(ao), oldMap);
    EXPECT_EQ(project().textureSets[size_t(set)].status[size_t(BakedMap::AO)], BakedMapStatus::Baked);
    EXPECT_EQ(project().undoStack.undoCommands.size(), steps);
    probe.bakeCoordinator().setFixedSliceWork(0);
}

// Closing the window does not stop a bake, and reopened it shows where the bake is. A project
// replaced while a bake runs: the window closes, and reopened it is idle and bakes the new project.
TEST_F(MainWindowBakeGlWidgetTest, ClosedDuringABakeAndProjectReplaced)
{
    startLongRun();

    QTest::mouseClick(test::findButton(dialog(), QStringLiteral("Close")), Qt::LeftButton);
    EXPECT_FALSE(dialog()->isVisible());
    const int closedAt = mapsDone;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mapsDone > closedAt; }, 60000)) << "the run goes on";
    openFromMenu();
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Baking);
    EXPECT_TRUE(status().endsWith(QStringLiteral("/14 maps"))) << status().toStdString();
    EXPECT_FALSE(button("bakeButton")->isEnabled());

    std::vector<QString> prompt;
    if (windowProbe(window).files().isDirty())
        prompt.push_back(QStringLiteral("Discard"));
    newProject("quad.obj", test::quadObj({"Plane"}), prompt);
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Idle);
    const int plane = setIndex("Plane");

    openFromMenu();
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Idle);
    EXPECT_TRUE(button("bakeButton")->isEnabled());
    onlyMaps(1u << int(BakedMap::Position));
    onlySets({QStringLiteral("Plane")});
    clickBake();
    EXPECT_EQ(status(), QStringLiteral("Baking 1 set… (this can take seconds for AO / Thickness)"));
    ASSERT_TRUE(runOver());
    EXPECT_EQ(status(), QStringLiteral("Baked: Position"));
    EXPECT_EQ(project().textureSets[size_t(plane)].status[size_t(BakedMap::Position)], BakedMapStatus::Baked);
    EXPECT_EQ(project().undoStack.undoCommands.size(), 1u);
}

// A mesh import replaces the sets: the bake window's hand-off waiting for a high poly is dropped, the
// project's high-poly mesh and path go, and the window lists the new sets.
TEST_F(MainWindowBakeGlWidgetTest, ImportDropsTheHighPolyAndAWaitingHandOff)
{
    newProject("cube.obj", twoMaterialCubeObj());
    openFromMenu();
    QSemaphore gate;
    std::atomic<bool> loaded{false};
    dialog()->loadHighPolyFile = [&](const std::string& path, std::string& error) {
        gate.acquire();
        QString text;
        auto mesh = loadMeshFile(QString::fromStdString(path), text, true);
        error = text.toStdString();
        loaded = true;
        return mesh;
    };
    const QString high = path("sculpt.obj");
    ASSERT_TRUE(test::writeBytes(high, twoMaterialCubeObj()));
    project().highPolyPath = high.toStdString();
    clickBake();
    ASSERT_EQ(dialog()->footer(), BakeDialog::Footer::Loading);

    const QString quad = path("quad.obj");
    ASSERT_TRUE(test::writeBytes(quad, test::quadObj({"Plane"})));
    // The import makes sets of 1024 texels, which a shown viewport would composite in every frame
    // the rest of the test waits through; hidden, it draws none.
    window->hide();
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([quad](QFileDialog* files) { test::typeIntoFileDialog(files, quad); });
        windowProbe(window).onImportMesh();
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
    }
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Idle);
    EXPECT_TRUE(project().highPolyPath.empty());
    EXPECT_EQ(project().highPolyMesh, nullptr);
    EXPECT_TRUE(dialog()->findChild<QLineEdit*>(QStringLiteral("highPolyPath"))->text().isEmpty());
    EXPECT_NE(dialog()->findChild<QCheckBox*>(QStringLiteral("bakeSetCheck%1").arg(setIndex("Plane"))), nullptr);

    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.load(); }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(test::SessionProbe(view().session()).bakeRequests().empty());
    EXPECT_EQ(project().highPolyMesh, nullptr);
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Idle);
}

// Baked maps are document content. A finished bake and a cancelled one that kept maps mark a saved
// project unsaved; during a bake and after it, Close Project, New Project…, Open… and Quit ask before
// they discard the project; the bake's undo step counts as a change like any other.
TEST_F(MainWindowBakeGlWidgetTest, BakedMapsAreUnsavedChangesThatDiscardingAsksFor)
{
    newProject("cube.obj", twoMaterialCubeObj());
    ASSERT_NO_FATAL_FAILURE(saveAsCube());
    const int box = setIndex("Mat_A");

    // A finished bake.
    openFromMenu();
    onlyMaps(kAoAndPosition);
    onlySets({QStringLiteral("Mat_A")});
    clickBake();
    ASSERT_TRUE(runOver());
    ASSERT_EQ(status(), QStringLiteral("Baked: Ambient Occlusion, Position"));
    EXPECT_EQ(window->windowTitle(), title(true));
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    ASSERT_NO_FATAL_FAILURE(everyDiscardAsks());
    EXPECT_EQ(project().textureSets[size_t(box)].status[size_t(BakedMap::Position)], BakedMapStatus::Baked);

    // Its undo step, after a save.
    test::chooseFromMenu(*window, "&File", "Save");
    ASSERT_EQ(window->windowTitle(), title(false));
    edit("Undo");
    ASSERT_TRUE(runOver());
    EXPECT_EQ(window->windowTitle(), title(true));
    ASSERT_NO_FATAL_FAILURE(everyDiscardAsks());
    edit("Redo");
    ASSERT_TRUE(runOver());
    test::chooseFromMenu(*window, "&File", "Save");
    ASSERT_EQ(window->windowTitle(), title(false));

    // During a bake nothing is marked yet, but discarding would lose what the run has made.
    ASSERT_NO_FATAL_FAILURE(bakeEveryMapLong());
    ASSERT_FALSE(view().session().bakeRunOver());
    EXPECT_EQ(window->windowTitle(), title(false));
    ASSERT_TRUE(asksAndStays("Close Project"));
    ASSERT_TRUE(asksAndStays("Quit"));

    // Cancelled once maps were kept: they stay, and so does the mark.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mapsDone >= 2 || view().session().bakeRunOver(); }, 60000));
    QTest::mouseClick(button("bakeCancel"), Qt::LeftButton);
    ASSERT_TRUE(runOver());
    EXPECT_GT(bakedSlots().size(), 2u);
    EXPECT_EQ(window->windowTitle(), title(true));
    ASSERT_NO_FATAL_FAILURE(everyDiscardAsks());
}

// The footer after Cancel tells what the run kept: nothing, with the project left as saved, or so
// many of the maps asked for. A new project's bake window starts with an empty footer.
TEST_F(MainWindowBakeGlWidgetTest, TheFooterTellsWhatACancelKeptAndANewProjectStartsEmpty)
{
    newProject("cube.obj", twoMaterialCubeObj());
    ASSERT_NO_FATAL_FAILURE(saveAsCube());
    openFromMenu();

    // Cancelled inside the world normal that AO needs, before AO: no map changed.
    {
        test::RendererProbe probe(*view().session().renderer());
        probe.bakeCoordinator().setFixedSliceWork(8 * render::BakeSliceWork::kCoveredWeight);
        const render::FrameState& frame = probe.frameState();
        onlySets({QStringLiteral("Mat_A")});
        onlyMaps(1u << int(BakedMap::AO));
        clickBake();
        const auto insideWorldNormal = [&] {
            return !view().session().bakeRunOver() && frame.bakeCurrentMap == int(BakedMap::WorldNormal) &&
                   frame.bakeMapWorkDone > 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(insideWorldNormal, 60000));
        QTest::mouseClick(button("bakeCancel"), Qt::LeftButton);
        ASSERT_TRUE(runOver());
        probe.bakeCoordinator().setFixedSliceWork(0);
    }
    EXPECT_EQ(status(), QStringLiteral("Bake cancelled: no map changed."));
    EXPECT_TRUE(bakedSlots().empty());
    EXPECT_EQ(window->windowTitle(), title(false));

    // Cancelled with maps done: the count is what the sets now hold, of the fourteen asked for.
    ASSERT_NO_FATAL_FAILURE(bakeEveryMapLong());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mapsDone >= 2 || view().session().bakeRunOver(); }, 60000));
    QTest::mouseClick(button("bakeCancel"), Qt::LeftButton);
    ASSERT_TRUE(runOver());
    const size_t kept = bakedSlots().size();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 14u) << "the run stopped early";
    EXPECT_EQ(status(), QStringLiteral("Bake cancelled: %1 of 14 maps kept.").arg(kept));

    // A finished bake reports its maps; a new project's window does not show that report.
    onlyMaps(1u << int(BakedMap::Position));
    onlySets({QStringLiteral("Mat_A")});
    clickBake();
    ASSERT_TRUE(runOver());
    ASSERT_EQ(status(), QStringLiteral("Baked: Position"));
    QTest::mouseClick(test::findButton(dialog(), QStringLiteral("Close")), Qt::LeftButton);
    newProject("quad.obj", test::quadObj({"Plane"}), {QStringLiteral("Discard")});
    openFromMenu();
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(dialog()->footer(), BakeDialog::Footer::Idle);
}

} // namespace
