// The bake window's background high-poly load with the real loader on small OBJ files the test
// writes (and, where an order must be forced, a load function held back by the test): the texts,
// superseded loads, Clear and project replacements during a load, a Bake that waits for the load
// without blocking the window, and paths that name no regular file.
#include "BakeDialogFixtures.h"

#include "bake/ui/BakeDialog.h"
#include "mesh/MeshFile.h"
#include "model/Project.h"
#include "support/FakeWindowContext.h"
#include "support/FileTestUtil.h"
#include "session/DocumentSession.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>

namespace tsln {
namespace {

using test::child;

// A load function that waits until the test releases the load of its path.
class HeldLoads
{
public:
    ~HeldLoads() { releaseAll(); }

    std::function<std::shared_ptr<const Mesh>(const std::string&, std::string&)> function()
    {
        return [this](const std::string& path, std::string& error) {
            started.fetch_add(1);
            gate(path).acquire();
            QString text;
            auto mesh = loadMeshFile(QString::fromStdString(path), text, true);
            error = text.toStdString();
            finished.fetch_add(1);
            return mesh;
        };
    }
    void release(const QString& path) { gate(path.toStdString()).release(); }
    void releaseAll()
    {
        std::lock_guard lock(mutex);
        for (auto& [path, semaphore] : gates)
            semaphore->release(100);
    }

    std::atomic<int> started{0};
    std::atomic<int> finished{0};

private:
    QSemaphore& gate(const std::string& path)
    {
        std::lock_guard lock(mutex);
        auto& slot = gates[path];
        if (!slot)
            slot = std::make_unique<QSemaphore>();
        return *slot;
    }

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<QSemaphore>> gates;
};

class BakeDialogHighPolyWidgetTest : public ::testing::Test
{
protected:
    BakeDialogHighPolyWidgetTest()
    {
        viewport.setMesh(test::namedParts({"body_low", "head_low"}));
        viewport.session().setProject(project.get());
        viewport.session().readbacks.highPolyMeshSink = [this](std::shared_ptr<const Mesh> mesh) {
            hooked.push_back({mesh, test::SessionProbe(viewport.session()).bakeRequests().empty()});
        };
        context.shownProject = project.get();
        dialog = std::make_unique<BakeDialog>(context);
        dialog->pickHighPolyFile = [this](QWidget*) { return pick; };
    }
    ~BakeDialogHighPolyWidgetTest() override
    {
        held.releaseAll();
        dialog.reset();
        viewport.session().setProject(nullptr);
    }

    QString status() const { return child<QLabel>(*dialog, "bakeStatus")->text(); }
    QString writeObj(const char* name, const std::vector<std::string>& parts)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(test::writeFileBytes(path, test::namedPartsObj(parts, 0.1f))) << path.toStdString();
        return path;
    }
    void browse(const QString& path)
    {
        pick = path;
        child<QPushButton>(*dialog, "highPolyBrowse")->click();
    }
    bool waitForStatus(const QString& text, int ms = 10000)
    {
        const bool ok = QTest::qWaitFor([&] { return status() == text; }, ms);
        if (!ok)
            ADD_FAILURE() << "status is " << status().toStdString() << ", waited for " << text.toStdString();
        return ok;
    }

    QTemporaryDir dir;
    std::unique_ptr<Project> project = test::projectWithSets({"Body"});
    Viewport3D viewport;
    test::FakeWindowContext context{&viewport.session()};
    std::unique_ptr<BakeDialog> dialog;
    QString pick;
    HeldLoads held;
    struct Handed
    {
        std::shared_ptr<const Mesh> mesh;
        bool beforeRequests;
    };
    std::vector<Handed> hooked;
};

// A file that loads and one that does not: the status says which, the project holds the mesh or
// keeps only its path, and the matching panel sees the new parts.
TEST_F(BakeDialogHighPolyWidgetTest, LoadedAndFailedTexts)
{
    const QString good = writeObj("sculpt.obj", {"body_high", "head_high"});
    browse(good);
    EXPECT_EQ(status(), QStringLiteral("Loading high-poly…"));
    ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly loaded: sculpt.obj (4 tris)")));
    ASSERT_NE(project->highPolyMesh, nullptr);
    EXPECT_EQ(project->highPolyMesh->subMeshes.size(), 2u);
    EXPECT_TRUE(child<QLabel>(*dialog, "matchSummary")->text().endsWith(QStringLiteral("✓ All 2 pair(s) matched.")));
    EXPECT_TRUE(hooked.size() == 1 && !hooked[0].mesh) << "a load alone hands nothing to the renderer";

    const QString corrupt = dir.filePath(QStringLiteral("corrupt.obj"));
    ASSERT_TRUE(test::writeFileBytes(corrupt, QByteArray("v 0 0 0\nf 1 7 9\nthis is not a mesh \x01\x02\n")));
    browse(corrupt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(QStringLiteral("High-poly failed to load: ")); }, 10000))
        << status().toStdString();
    EXPECT_GT(status().size(), QStringLiteral("High-poly failed to load: ").size()) << "with the loader's reason";
    EXPECT_EQ(project->highPolyMesh, nullptr);
    EXPECT_EQ(project->highPolyPath, corrupt.toStdString());

    // A missing file fails the same way, and the next opening tries again.
    const QString missing = dir.filePath(QStringLiteral("missing.obj"));
    browse(missing);
    ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly failed to load: The file does not exist.")));
    ASSERT_TRUE(test::writeFileBytes(missing, test::namedPartsObj({"body_high"})));
    dialog->startHighPolyLoadAsync();
    ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly loaded: missing.obj (2 tris)")));
}

// A path that names a pipe or a folder fails at once, without opening it (a pipe would block the
// worker for ever).
TEST_F(BakeDialogHighPolyWidgetTest, PipesAndFoldersFailPromptly)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.obj"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.obj"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.obj")));
    for (const QString& path : {fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        QElapsedTimer clock;
        clock.start();
        browse(path);
        ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly failed to load: Not a regular file."), 5000));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(project->highPolyMesh, nullptr);
    }
}

// Browsing to A and then to B before A has loaded: only B reaches the project, also when A's load
// finishes last.
TEST_F(BakeDialogHighPolyWidgetTest, ASecondBrowseSupersedesTheFirst)
{
    const QString a = writeObj("a.obj", {"a_high"});
    const QString b = writeObj("b.obj", {"b_high", "b2_high"});
    dialog->loadHighPolyFile = held.function();
    browse(a);
    browse(b);
    held.release(b);
    ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly loaded: b.obj (4 tris)")));
    held.release(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.finished.load() == 2; }, 10000));
    QTest::qWait(50);
    ASSERT_NE(project->highPolyMesh, nullptr);
    EXPECT_EQ(project->highPolyMesh->subMeshes.size(), 2u);
    EXPECT_EQ(project->highPolyPath, b.toStdString());
    EXPECT_EQ(status(), QStringLiteral("High-poly loaded: b.obj (4 tris)"));
}

// Clear while a load runs: the result is dropped and the project keeps no mesh.
TEST_F(BakeDialogHighPolyWidgetTest, ClearDuringALoad)
{
    const QString a = writeObj("a.obj", {"a_high"});
    dialog->loadHighPolyFile = held.function();
    browse(a);
    child<QPushButton>(*dialog, "highPolyClear")->click();
    held.release(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.finished.load() == 1; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(project->highPolyMesh, nullptr);
    EXPECT_TRUE(project->highPolyPath.empty());
    EXPECT_FALSE(dialog->highPolyLoadPending());
}

// The project is replaced while its load runs: the result is dropped, neither the new project nor
// the destroyed one is touched (the sanitizer build catches the latter).
TEST_F(BakeDialogHighPolyWidgetTest, ProjectReplacedDuringALoad)
{
    const QString a = writeObj("a.obj", {"a_high"});
    dialog->loadHighPolyFile = held.function();
    browse(a);
    ASSERT_TRUE(dialog->highPolyLoadPending());
    // As the main window replaces a project: the window closes at the announcement and lets go of
    // the project before it goes.
    dialog->projectReplaced();
    dialog->setProject(nullptr);
    viewport.session().setProject(nullptr);
    project.reset();
    auto fresh = test::projectWithSets({"Fresh"});
    fresh->highPolyPath = a.toStdString(); // the same path, so only the generation tells them apart
    viewport.session().setProject(fresh.get());
    dialog->setProject(fresh.get());
    EXPECT_FALSE(dialog->highPolyLoadPending());
    held.release(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.finished.load() == 1; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(fresh->highPolyMesh, nullptr) << "a result for the old project";
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);

    // The new project's own load.
    dialog->loadHighPolyFile = nullptr;
    dialog->startHighPolyLoadAsync();
    ASSERT_TRUE(waitForStatus(QStringLiteral("High-poly loaded: a.obj (2 tris)")));
    EXPECT_NE(fresh->highPolyMesh, nullptr);
    dialog->setProject(nullptr);
    viewport.session().setProject(nullptr);
}

// Bake while the high poly loads: the footer is busy at once, the window keeps running (a timer
// ticks), and the mesh reaches the hook once, before the requests; a second Bake hands nothing.
TEST_F(BakeDialogHighPolyWidgetTest, BakeWaitsForTheLoadWithoutBlocking)
{
    const QString a = writeObj("sculpt.obj", {"body_high"});
    dialog->loadHighPolyFile = held.function();
    project->highPolyPath = a.toStdString();
    dialog->startHighPolyLoadAsync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started.load() == 1; }, 5000));

    child<QPushButton>(*dialog, "bakeButton")->click();
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Loading);
    EXPECT_EQ(status(), QStringLiteral("Loading high-poly…"));
    EXPECT_FALSE(child<QPushButton>(*dialog, "bakeButton")->isEnabled());
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    QTest::qWait(100);
    EXPECT_GE(ticks, 5) << "the window stays usable while the load runs";
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());

    held.release(a);
    const test::SessionProbe probe(viewport.session());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.bakeRequests().empty(); }, 10000));
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    EXPECT_EQ(status(), QStringLiteral("Baking 1 set… (this can take seconds for AO / Thickness)"));
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0].mesh, project->highPolyMesh);
    EXPECT_NE(hooked[0].mesh, nullptr);
    EXPECT_TRUE(hooked[0].beforeRequests);
    EXPECT_EQ(held.started.load(), 1) << "the running load was awaited, not started again";

    // The run ends (here: cancelled before any frame); a second Bake hands the same mesh no more.
    child<QPushButton>(*dialog, "bakeCancel")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Idle; }, 5000));
    dialog->onBake();
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    EXPECT_EQ(hooked.size(), 1u);
    // A renderer made after the hand-over never got the mesh: the next Bake hands it again.
    emit viewport.session().rendererCreated();
    child<QPushButton>(*dialog, "bakeCancel")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Idle; }, 5000));
    dialog->onBake();
    EXPECT_EQ(hooked.size(), 2u);
}

// Bake with an assigned high poly that has not been loaded starts the load itself; a failed load
// goes on without a high poly.
TEST_F(BakeDialogHighPolyWidgetTest, BakeLoadsAnUnloadedHighPolyOrGoesOnWithout)
{
    const QString good = writeObj("sculpt.obj", {"body_high"});
    project->highPolyPath = good.toStdString();
    dialog->onBake();
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Baking; }, 10000));
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_NE(hooked[0].mesh, nullptr);
    child<QPushButton>(*dialog, "bakeCancel")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Idle; }, 5000));

    project->highPolyMesh.reset();
    project->highPolyPath = dir.filePath(QStringLiteral("gone.obj")).toStdString();
    dialog->onBake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->footer() == BakeDialog::Footer::Baking; }, 10000));
    EXPECT_EQ(status(), QStringLiteral("Baking 1 set… (this can take seconds for AO / Thickness)"));
    EXPECT_EQ(test::SessionProbe(viewport.session()).bakeRequests().size(), 1u);
    EXPECT_EQ(hooked.size(), 1u) << "no mesh to hand";
}

// Cancel while the hand-off waits for the load: nothing is requested and nothing changes.
TEST_F(BakeDialogHighPolyWidgetTest, CancelBeforeTheRequests)
{
    const QString a = writeObj("sculpt.obj", {"body_high"});
    dialog->loadHighPolyFile = held.function();
    project->highPolyPath = a.toStdString();
    child<QComboBox>(*dialog, "outputSize")->setCurrentIndex(1);
    dialog->onBake();
    ASSERT_EQ(dialog->footer(), BakeDialog::Footer::Loading);
    child<QPushButton>(*dialog, "bakeCancel")->click();
    EXPECT_EQ(status(), QStringLiteral("Bake cancelled."));
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    held.release(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return project->highPolyMesh != nullptr; }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());
    EXPECT_EQ(project->textureSets[0].bakeResolution, 0);
    EXPECT_TRUE(hooked.empty());
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
}

} // namespace
} // namespace tsln
