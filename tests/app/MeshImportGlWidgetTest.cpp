// Meshes received over the live link and meshes imported into the open project.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/MeshImport.h"
#include "app/NewProjectDialog.h"
#include "app/ProjectMemory.h"
#include "app/UndoLimits.h"

#include "link/LiveLinkManager.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFile.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "support/HangGuard.h"
#include "viewport/Viewport3D.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

using tsln::MainWindow;

class MeshImportGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>();
    }
    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // The material names the program's mesh loading reports for a file, which name the texture
    // sets it makes.
    static QStringList materialsOf(const QString& file)
    {
        QString error;
        const std::shared_ptr<const tsln::Mesh> mesh = tsln::loadMeshFile(file, error);
        QStringList names;
        if (!mesh)
            return names;
        for (const std::string& name : mesh->materialNames)
            names.append(QString::fromStdString(name));
        return names.isEmpty() ? QStringList{"DefaultMaterial"} : names;
    }
    QStringList setNames() const
    {
        QStringList names;
        for (const tsln::TextureSet& set : windowProbe(window).currentProject()->textureSets)
            names.append(QString::fromStdString(set.name));
        return names;
    }

    tsln::test::SettingsSandbox settings;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MeshImportGlWidgetTest, ReceivedMeshesBecomeANewProjectOnlyWhenSafe)
{
    showWindow();
    const QString twoMaterials = path("body.obj");
    ASSERT_TRUE(tsln::test::writeBytes(twoMaterials, tsln::test::quadObj({"Skin", "Cloth"})));
    const QString text = path("notes.txt");
    ASSERT_TRUE(tsln::test::writeBytes(text, "not a mesh"));
    const QString broken = path("broken.obj");
    ASSERT_TRUE(tsln::test::writeBytes(broken, "f 9/9/9 8/8/8 7/7/7\n"));
    const QString folder = path("folder.obj");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pipe = path("pipe.obj");
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);

    const QString busy = QStringLiteral("Tessalink: a project is open — Close Project first to receive a mesh.");
    const QString notFound = QStringLiteral("Tessalink: received mesh not found.");
    struct Case
    {
        bool projectOpen;
        QString file;
        int resolution;
        QString message; // empty: the failure text starts with "Tessalink: failed to load mesh — "
        int wantResolution; // 0: nothing replaced
    };
    const Case cases[] = {
        {true, twoMaterials, 2048, busy, 0},
        {false, path("missing.obj"), 2048, notFound, 0},
        {false, folder, 2048, notFound, 0},
        {false, pipe, 2048, notFound, 0},
        {false, text, 2048, notFound, 0},
        {false, QStringLiteral("body.obj"), 2048, notFound, 0}, // relative
        {false, broken, 2048, QString(), 0},
        {false, twoMaterials, 0, QStringLiteral("Tessalink: received body.obj (1024px)."), 1024},
        {false, twoMaterials, -5, QStringLiteral("Tessalink: received body.obj (1024px)."), 1024},
        {false, twoMaterials, 2048, QStringLiteral("Tessalink: received body.obj (2048px)."), 2048},
        {false, twoMaterials, 100000, QStringLiteral("Tessalink: received body.obj (4096px)."), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " @ " + std::to_string(c.resolution));
        windowProbe(window).files().resetProjectState();
        windowProbe(window).wireProject();
        if (c.projectOpen) {
            window->onLinkMeshReceived(twoMaterials, 512);
            ASSERT_EQ(setNames(), materialsOf(twoMaterials));
        }
        const tsln::Project* before = windowProbe(window).currentProject();
        const QString titleBefore = window->windowTitle();
        const std::vector<tsln::TextureSet>::size_type setsBefore = before->textureSets.size();

        window->onLinkMeshReceived(c.file, c.resolution);
        const QString shown = window->statusBar()->currentMessage();
        if (c.message.isEmpty())
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Tessalink: failed to load mesh — "))) << shown.toStdString();
        else
            EXPECT_EQ(shown, c.message);

        if (c.wantResolution == 0) {
            EXPECT_EQ(windowProbe(window).currentProject(), before);
            EXPECT_EQ(windowProbe(window).currentProject()->textureSets.size(), setsBefore);
            EXPECT_EQ(window->windowTitle(), titleBefore);
            continue;
        }
        // The OBJ reader's own default material, used by no face, makes no set.
        EXPECT_EQ(setNames(), materialsOf(twoMaterials));
        EXPECT_EQ(setNames(), (QStringList{"Skin", "Cloth"}));
        EXPECT_EQ(windowProbe(window).currentProject()->activeTextureSetIndex, 0);
        for (const tsln::TextureSet& set : windowProbe(window).currentProject()->textureSets) {
            EXPECT_EQ(set.resolution, c.wantResolution);
            EXPECT_EQ(set.channels.size(), 5u);
        }
        EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("* untitled.tsl"))) << window->windowTitle().toStdString();
        EXPECT_EQ(windowProbe(window).files().meshName(), QStringLiteral("body"));
        EXPECT_TRUE(windowProbe(window).currentProject()->undoStack.undoCommands.empty());
        EXPECT_NE(windowProbe(window).view3d()->mesh(), nullptr);
        // The received project stays unsaved after the replacement has drained.
        windowProbe(window).files().onLoadDrainCompleted();
        EXPECT_TRUE(windowProbe(window).files().isDirty());
    }
}

TEST_F(MeshImportGlWidgetTest, TheLiveLinkManagerRunsFromStartUpAndHandsMeshesToTheWindow)
{
    tsln::link::LiveLinkManager* manager = window->liveLink();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->parent(), window.get());
    const QString mesh = path("arrived.obj");
    ASSERT_TRUE(tsln::test::writeBytes(mesh, tsln::test::quadObj()));
    emit manager->meshReceived(mesh, 256);
    // The mesh opens on the next turn of the event loop, after the request was answered.
    EXPECT_TRUE(windowProbe(window).currentProject()->textureSets.empty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->statusBar()->currentMessage() == "Tessalink: received arrived.obj (256px)."; }, 10000))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(setNames(), materialsOf(mesh));
}

// Answers the import's file dialog with `file`.
void chooseFile(tsln::test::ModalAnswers& answers, const QString& file)
{
    answers.expect<QFileDialog>([file](QFileDialog* files) {
        EXPECT_EQ(files->windowTitle(), QStringLiteral("Import Mesh"));
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file);
        static_cast<QDialog*>(files)->accept();
    });
}

// The window stays hidden: a shown one would rebuild four sets of 1024 texels in every frame while
// the dialogs wait, which takes long on a software renderer.
TEST_F(MeshImportGlWidgetTest, ImportReplacesTheSetsClearsTheHistoryAndWarnsOfMissingUvs)
{
    const QString first = path("first.obj");
    ASSERT_TRUE(tsln::test::writeBytes(first, tsln::test::quadObj({"A"})));
    window->onLinkMeshReceived(first, 64);
    windowProbe(window).files().onLoadDrainCompleted();
    windowProbe(window).files().setProjectPath(path("kept.tsl"));
    windowProbe(window).onSetVisibilityToggleRequested(0); // a step of history, which marks the project unsaved
    windowProbe(window).files().setDirty(false);
    ASSERT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), 1u);
    const tsln::Project* project = windowProbe(window).currentProject();

    // A file that does not load changes nothing.
    const QString broken = path("broken.obj");
    ASSERT_TRUE(tsln::test::writeBytes(broken, "f 9/9/9 8/8/8 7/7/7\n"));
    {
        tsln::test::ModalAnswers answers(window.get());
        chooseFile(answers, broken);
        QString text;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Import failed"));
            text = box->text();
            box->accept();
        });
        windowProbe(window).onImportMesh();
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Could not load broken.obj:\n\n"))) << text.toStdString();
    }
    EXPECT_EQ(setNames(), materialsOf(first));
    EXPECT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), 1u);
    EXPECT_FALSE(windowProbe(window).files().isDirty());

    // Three materials with a degenerate U: imported all the same, with the warning.
    QByteArray flat("v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0.5 0\nvt 0.50005 0.5\nvt 0.5 1\n");
    flat += "usemtl X\nf 1/1 2/2 3/3\nusemtl Y\nf 1/1 3/3 2/2\nusemtl Z\nf 2/2 1/1 3/3\n";
    const QString flatFile = path("flat.obj");
    QString loadedMessage;
    ASSERT_TRUE(tsln::test::writeBytes(flatFile, flat));
    {
        tsln::test::ModalAnswers answers(window.get());
        chooseFile(answers, flatFile);
        QString text;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            loadedMessage = window->statusBar()->currentMessage();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Mesh has no UVs"));
            text = box->text();
            box->accept();
        });
        windowProbe(window).onImportMesh();
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("\"flat.obj\" has no usable UV map."))) << text.toStdString();
    }
    EXPECT_EQ(windowProbe(window).currentProject(), project);
    const QStringList flatMaterials = materialsOf(flatFile);
    EXPECT_EQ(setNames(), flatMaterials);
    EXPECT_TRUE(flatMaterials.contains(QStringLiteral("Z")));
    EXPECT_EQ(windowProbe(window).currentProject()->textureSets[0].resolution, 1024);
    EXPECT_TRUE(windowProbe(window).currentProject()->undoStack.undoCommands.empty());
    QString error;
    const std::shared_ptr<const tsln::Mesh> flatMesh = tsln::loadMeshFile(flatFile, error);
    ASSERT_NE(flatMesh, nullptr);
    EXPECT_EQ(loadedMessage, QStringLiteral("Loaded flat.obj (3 tris, %1 sub-meshes, %2 materials)")
                                 .arg(flatMesh->subMeshes.size())
                                 .arg(flatMesh->materialNames.size()));
    EXPECT_NE(windowProbe(window).view3d()->mesh(), nullptr);
    EXPECT_EQ(windowProbe(window).files().meshName(), QStringLiteral("flat"));
    EXPECT_EQ(windowProbe(window).files().projectPath(), path("kept.tsl"));
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    EXPECT_TRUE(windowProbe(window).currentProject()->isReady());
    EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), QStringLiteral("Undo"));

    // A full UV square: no warning, and one material is "1 material".
    const QString plain = path("plain.obj");
    ASSERT_TRUE(tsln::test::writeBytes(plain, tsln::test::quadObj()));
    {
        tsln::test::ModalAnswers answers(window.get());
        chooseFile(answers, plain);
        windowProbe(window).onImportMesh();
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    }
    const int plainMaterials = int(materialsOf(plain).size());
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        plainMaterials == 1 ? QStringLiteral(" 1 material)") : QStringLiteral(" %1 materials)").arg(plainMaterials)))
        << window->statusBar()->currentMessage().toStdString();
}

// The three ways a mesh becomes a project's texture sets.
enum class Route
{
    NewProject,
    ImportMesh,
    LiveLink,
};

const char* routeName(Route route)
{
    switch (route) {
    case Route::NewProject:
        return "New Project";
    case Route::ImportMesh:
        return "Import Mesh";
    default:
        return "live link";
    }
}

// A message box the window showed: title and text.
struct Shown
{
    QString title;
    QString text;
};

// Brings `file` in by `route` at `resolution` (Import Mesh always makes 1024) and records every
// message box shown after the file is chosen. New Project answers its dialog; when that dialog is
// still open after the boxes (a refusal keeps it open), it is cancelled. `beforeCreate` runs with the
// dialog before Create is clicked.
std::vector<Shown> bringIn(MainWindow& window, Route route, const QString& file, int resolution,
                           const std::function<void(tsln::NewProjectDialog*)>& beforeCreate = {})
{
    std::vector<Shown> boxes;
    tsln::test::ModalAnswers answers(&window);
    QPointer<tsln::NewProjectDialog> newDialog;
    if (route == Route::NewProject) {
        answers.expect<tsln::NewProjectDialog>([&](tsln::NewProjectDialog* dialog) {
            newDialog = dialog;
            for (QComboBox* combo : dialog->findChildren<QComboBox*>())
                if (combo->findData(resolution) >= 0)
                    combo->setCurrentIndex(combo->findData(resolution));
            QTimer::singleShot(0, dialog,
                               [dialog] { tsln::test::findButton(dialog, QStringLiteral("Select…"))->click(); });
        });
    }
    if (route != Route::LiveLink) {
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            tsln::test::typeIntoFileDialog(files, file);
            if (newDialog) {
                QTimer::singleShot(0, newDialog, [&] {
                    if (beforeCreate)
                        beforeCreate(newDialog);
                    newDialog->findChild<QPushButton*>(QStringLiteral("footerBtnPrimary"))->click();
                });
            }
        });
    }
    for (int i = 0; i < 3; ++i) {
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            boxes.push_back({box->windowTitle(), box->text()});
            box->accept();
        });
    }
    // A refusal keeps the new-project dialog open for another choice: it is cancelled once it is the
    // active window again.
    QTimer cancelRefused;
    QObject::connect(&cancelRefused, &QTimer::timeout, [&] {
        const bool refused = !boxes.empty() && boxes.back().title == tsln::project_memory::refusalTitle();
        if (refused && newDialog && QApplication::activeModalWidget() == newDialog)
            newDialog->reject();
    });
    cancelRefused.start(10);
    switch (route) {
    case Route::NewProject:
        windowProbe(window).files().onNewProject();
        break;
    case Route::ImportMesh:
        windowProbe(window).onImportMesh();
        break;
    case Route::LiveLink:
        window.onLinkMeshReceived(file, resolution);
        break;
    }
    EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    return boxes;
}

// A two-triangle quad whose UVs reach from -1,000,000 to 1,000,000.
QByteArray farUvQuadObj()
{
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
           "vt -1000000 -1000000\nvt 1000000 -1000000\nvt 1000000 1000000\nvt -1000000 1000000\n"
           "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
}

// Sampling, drawing and rasterising such a quad used to cost in proportion to its UV area: the first
// frame held the GUI thread in the GL driver for minutes. Each way in now loads it with one warning
// naming the range, and frames keep coming while the event loop turns.
TEST_F(MeshImportGlWidgetTest, AQuadWithUvsAtAMillionLoadsWithOneWarningAndTheWindowKeepsTurning)
{
    showWindow();
    const QString file = path("far.obj");
    ASSERT_TRUE(tsln::test::writeBytes(file, farUvQuadObj()));
    for (Route route : {Route::NewProject, Route::ImportMesh, Route::LiveLink}) {
        SCOPED_TRACE(routeName(route));
        windowProbe(window).files().resetProjectState();
        windowProbe(window).wireProject();
        tsln::test::HangGuard guard(
            std::string("bringing in the quad with UVs at a million through ") + routeName(route), 150);
        const std::vector<Shown> boxes = bringIn(*window, route, file, 256);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("UVs far outside the texture"));
        EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("\"far.obj\" has UVs from -1000000 to 1000000 in U and "
                                                            "from -999999 to 1000001 in V.")))
            << boxes[0].text.toStdString();
        ASSERT_NE(windowProbe(window).view3d()->mesh(), nullptr);
        EXPECT_EQ(setNames(), materialsOf(file));

        // Frames of the new mesh are drawn and the event loop runs past them.
        QSignalSpy frames(windowProbe(window).view3d(), &QOpenGLWidget::frameSwapped);
        bool turned = false;
        windowProbe(window).view3d()->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 2; }, 60000));
        QTimer::singleShot(0, window.get(), [&] { turned = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return turned; }, 60000));
        guard.release();
    }
}

// Gives the machine's memory budget back when a test that overrode it ends.
struct BudgetRestore
{
    ~BudgetRestore() { tsln::project_memory::setBudgetOverride(std::nullopt); }
};

// A mesh whose sets would not fit in memory is refused with a box that names its material count, the
// estimate and the resolution that fits, and the open project stays exactly as it was.
TEST_F(MeshImportGlWidgetTest, AMeshBeyondTheMemoryBudgetIsRefusedAndTheOpenProjectStays)
{
    BudgetRestore restoreBudget;
    const QString first = path("first.obj");
    ASSERT_TRUE(tsln::test::writeBytes(first, tsln::test::quadObj({"A"})));
    const QString many = path("many.obj");
    ASSERT_TRUE(tsln::test::writeBytes(many, tsln::test::quadObj({"Skin", "Cloth", "Metal"})));
    QString error;
    const std::shared_ptr<const tsln::Mesh> manyMesh = tsln::loadMeshFile(many, error);
    ASSERT_NE(manyMesh, nullptr);
    const int materials = int(manyMesh->materialNames.size());
    // Exactly what the sets need at 512 with these channels: 512 fits, 1024 and above do not.
    auto fitAt512 = [&](const std::vector<tsln::ChannelKind>& kinds) {
        tsln::project_memory::Shape shape;
        shape.sets = materials;
        shape.resolution = 512;
        shape.kinds = kinds;
        shape.meshBytes = tsln::project_memory::meshBytes(*manyMesh);
        shape.undo = tsln::UndoLimits::fromSettings();
        tsln::project_memory::setBudgetOverride(tsln::project_memory::estimate(shape));
    };

    for (Route route : {Route::NewProject, Route::ImportMesh, Route::LiveLink}) {
        SCOPED_TRACE(routeName(route));
        tsln::project_memory::setBudgetOverride(std::nullopt);
        windowProbe(window).files().resetProjectState();
        windowProbe(window).wireProject();
        if (route != Route::LiveLink) {
            // An open project with a path, no unsaved changes and one step of history.
            window->onLinkMeshReceived(first, 64);
            windowProbe(window).files().onLoadDrainCompleted();
            windowProbe(window).files().setProjectPath(path("kept.tsl"));
            windowProbe(window).onSetVisibilityToggleRequested(0);
            windowProbe(window).files().setDirty(false);
        }
        const tsln::Project* project = windowProbe(window).currentProject();
        const QStringList sets = setNames();
        const std::shared_ptr<const tsln::Mesh> mesh = windowProbe(window).view3d()->mesh();
        const QString title = window->windowTitle();
        const QString meshName = windowProbe(window).files().meshName();
        const bool dirty = windowProbe(window).files().isDirty();
        const size_t steps = project->undoStack.undoCommands.size();

        fitAt512(tsln::TextureSet::defaultChannelKinds());
        const int resolution = route == Route::LiveLink ? 2048 : 1024;
        const std::vector<Shown> boxes =
            bringIn(*window, route, many, resolution,
                    [&](tsln::NewProjectDialog* dialog) { fitAt512(dialog->selectedTemplate().kinds); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Not enough memory"));
        const QString& text = boxes[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("\"many.obj\" has %1 materials, and each becomes a texture set of "
                                                   "its own. At %2 × %2 they would need about ")
                                        .arg(materials)
                                        .arg(route == Route::ImportMesh ? 1024 : resolution)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\n\nAt 512 × 512 they would need about "))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nNothing was changed."))) << text.toStdString();

        EXPECT_EQ(windowProbe(window).currentProject(), project);
        EXPECT_EQ(setNames(), sets);
        EXPECT_EQ(windowProbe(window).view3d()->mesh(), mesh);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_EQ(windowProbe(window).files().meshName(), meshName);
        EXPECT_EQ(windowProbe(window).files().isDirty(), dirty);
        EXPECT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), steps);
    }
}

// A "/mesh" request as an add-on writes it, on a connection of its own.
std::unique_ptr<QTcpSocket> postMesh(quint16 port, const QString& file, int resolution)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"path", file}, {"resolution", resolution}}).toJson(QJsonDocument::Compact);
    socket->write("POST /mesh HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return socket;
}

// Whether the server answered the request and closed the connection within `ms`.
bool answered(QTcpSocket& socket, int ms)
{
    QByteArray bytes;
    const bool closed = QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    bytes += socket.readAll();
    return closed && bytes.startsWith("HTTP/1.0 200 OK\r\n") && bytes.endsWith(R"({"app":"Tessaline"})");
}

// A received mesh that the memory box refuses: its request is answered at once, not when the box
// goes, and a second mesh sent while the box stays is refused, so the box's "Nothing was changed"
// holds.
TEST_F(MeshImportGlWidgetTest, LinkMeshRequestsAreAnsweredAtOnceAndNoneOpensBehindTheBox)
{
    BudgetRestore restoreBudget;
    const QString small = path("small.obj");
    ASSERT_TRUE(tsln::test::writeBytes(small, tsln::test::quadObj({"A"})));
    const QString many = path("many.obj");
    ASSERT_TRUE(tsln::test::writeBytes(many, tsln::test::quadObj({"Skin", "Cloth", "Metal"})));
    windowProbe(window).files().resetProjectState();
    windowProbe(window).wireProject();
    const tsln::Project* project = windowProbe(window).currentProject();
    ASSERT_TRUE(project->textureSets.empty());
    const quint16 port = window->liveLink()->port();
    ASSERT_NE(port, 0);
    // Room for one set of the small quad at 64 texels, not for the three sets of the other at 2048.
    tsln::project_memory::Shape shape;
    shape.sets = 1;
    shape.resolution = 64;
    shape.kinds = tsln::TextureSet::defaultChannelKinds();
    shape.undo = tsln::UndoLimits::fromSettings();
    shape.meshBytes = 1 << 20;
    tsln::project_memory::setBudgetOverride(tsln::project_memory::estimate(shape));

    tsln::test::ModalAnswers answers(window.get());
    bool firstAnsweredWithTheBoxOpen = false;
    bool secondAnsweredWithTheBoxOpen = false;
    QString boxText;
    QString statusWithTheBoxOpen;
    const tsln::Project* projectWithTheBoxOpen = nullptr;
    std::unique_ptr<QTcpSocket> first = postMesh(port, many, 2048);
    std::unique_ptr<QTcpSocket> second;
    answers.expect<QMessageBox>([&](QMessageBox* box) {
        boxText = box->text();
        firstAnsweredWithTheBoxOpen = answered(*first, 5000);
        second = postMesh(port, small, 64);
        secondAnsweredWithTheBoxOpen = answered(*second, 5000);
        // The second request's turn comes while the box stays.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return window->statusBar()->currentMessage().contains("small.obj"); }, 5000));
        statusWithTheBoxOpen = window->statusBar()->currentMessage();
        projectWithTheBoxOpen = windowProbe(window).currentProject();
        box->accept();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 30000));
    EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    EXPECT_TRUE(firstAnsweredWithTheBoxOpen);
    EXPECT_TRUE(secondAnsweredWithTheBoxOpen);
    EXPECT_TRUE(boxText.endsWith(QStringLiteral("\n\nNothing was changed."))) << boxText.toStdString();
    EXPECT_EQ(statusWithTheBoxOpen,
              QStringLiteral("Tessalink: small.obj was not opened — another received mesh is still being opened."));
    EXPECT_EQ(projectWithTheBoxOpen, project);
    // Nothing was changed, and the link takes a mesh again once the box is gone.
    EXPECT_EQ(windowProbe(window).currentProject(), project);
    EXPECT_TRUE(project->textureSets.empty());
    EXPECT_EQ(windowProbe(window).view3d()->mesh(), nullptr);
    tsln::project_memory::setBudgetOverride(std::nullopt);
    std::unique_ptr<QTcpSocket> third = postMesh(port, small, 64);
    EXPECT_TRUE(answered(*third, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return setNames() == QStringList{"A"}; }, 10000)) << setNames().join(',').toStdString();
}

TEST(MeshImportRulesTest, LinkResolutionAndUvSpread)
{
    const std::pair<int, int> resolutions[] = {{0, 1024}, {-5, 1024}, {1, 1}, {2048, 2048}, {4096, 4096},
                                               {4097, 4096}, {2147483647, 4096}};
    for (const auto& [asked, used] : resolutions)
        EXPECT_EQ(tsln::mesh_import::linkResolution(asked), used) << asked;

    tsln::Mesh mesh;
    EXPECT_FALSE(tsln::mesh_import::hasUsableUvs(mesh));
    struct Uv
    {
        float u0, v0, u1, v1;
        bool usable;
    };
    const Uv uvs[] = {{0, 0, 1, 1, true}, {0.3f, 0, 0.30005f, 1, false}, {0, 0.2f, 1, 0.2f, false},
                      {0, 0, 0.0002f, 0.0002f, true}};
    for (const Uv& uv : uvs) {
        mesh.vertices.assign(2, {});
        mesh.vertices[0].uv[0] = uv.u0;
        mesh.vertices[0].uv[1] = uv.v0;
        mesh.vertices[1].uv[0] = uv.u1;
        mesh.vertices[1].uv[1] = uv.v1;
        EXPECT_EQ(tsln::mesh_import::hasUsableUvs(mesh), uv.usable) << uv.u1 << " " << uv.v1;
    }
}

} // namespace
