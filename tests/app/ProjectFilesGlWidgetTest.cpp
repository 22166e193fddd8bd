// Saving and opening projects through the main window, against the archive read back on its own.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ProjectTextureCollector.h"

#include "io/ProjectFile.h"
#include "io/TslArchive.h"
#include "mesh/MeshLoader.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "session/DocumentSession.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <sys/stat.h>

using namespace tsln;

namespace {

constexpr int kSize = 16;
using TextureMap = std::map<QString, QByteArray>;

TextureMap byKey(const std::vector<ProjectTexture>& records)
{
    TextureMap map;
    for (const ProjectTexture& r : records)
        map[test::textureKey(r)] = test::texturePixels(r);
    return map;
}

// The keys whose pixels differ or that only one side has; empty when both hold the same.
QStringList differences(const TextureMap& a, const TextureMap& b)
{
    QStringList keys;
    for (const auto& [key, pixels] : a) {
        const auto other = b.find(key);
        if (other == b.end() || other->second != pixels)
            keys.append(key);
    }
    for (const auto& [key, pixels] : b) {
        if (a.find(key) == a.end())
            keys.append(key + QStringLiteral(" (only on the right)"));
    }
    return keys;
}

// The textures among `all` that nothing rebuilds: after an open, the full replay rebuilds the
// paint of unbaked layers from their strokes (here none), so only the others stay as stored.
TextureMap irreplaceable(const TextureMap& all, const Project& project)
{
    TextureMap kept;
    for (const TextureRead& read : planTextureReads(project)) {
        const QString key = test::textureKey(read.record);
        if (read.irreplaceable && all.count(key))
            kept[key] = all.at(key);
    }
    return kept;
}

TextureMap archiveTextures(const QString& path)
{
    Project project;
    std::vector<ProjectTexture> records;
    QString error;
    EXPECT_TRUE(ProjectFile::load(project, records, path, error)) << error.toStdString();
    return byKey(records);
}

// What the window's viewport holds for every texture the project stores.
TextureMap viewportTextures(MainWindow& window)
{
    std::vector<TextureRead> plan = planTextureReads(*windowProbe(window).currentProject());
    std::vector<ProjectTexture> records;
    for (TextureRead& read : plan) {
        if (readTexture(read, &windowProbe(window).view3d()->session(), {}))
            records.push_back(read.record);
    }
    return byKey(records);
}

std::unique_ptr<MainWindow> shownWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

bool waitForDrain(MainWindow& window)
{
    return QTest::qWaitFor([&] { return !windowProbe(window).files().isLoadDraining(); }, 10000);
}

class ProjectFilesGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        meshPath = dir.filePath(QStringLiteral("quad.obj"));
        ASSERT_TRUE(test::writeBytes(meshPath, test::quadObj()));
    }

    // The session project in `window`, its mesh attached and noise queued for every texture it
    // stores but those `leaveOut` names; returns the queued pixels.
    TextureMap buildProject(MainWindow& window, const std::function<bool(const ProjectTexture&)>& leaveOut = {})
    {
        windowProbe(window).files().resetProjectState();
        Project& project = *windowProbe(window).currentProject();
        ids = test::fillSessionProject(project, kSize);
        project.meshPath = meshPath.toStdString();
        std::string error;
        std::shared_ptr<const Mesh> mesh = MeshLoader::load(meshPath.toStdString(), error);
        EXPECT_TRUE(mesh) << error;
        windowProbe(window).setViewportMesh(mesh);
        windowProbe(window).wireProject();
        std::vector<ProjectTexture> records;
        std::uint32_t seed = 100;
        for (const TextureRead& read : planTextureReads(project))
            if (!leaveOut || !leaveOut(read.record))
                records.push_back(test::noiseRecord(read.record, kSize, seed++));
        TextureMap queued = byKey(records);
        for (ProjectTexture& r : records)
            windowProbe(window).view3d()->session().queuePendingUpload(toPendingUpload(r));
        return queued;
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    test::SettingsSandbox settings;
    QTemporaryDir dir;
    QString meshPath;
    test::SessionProjectIds ids;
};

TEST_F(ProjectFilesGlWidgetTest, SavedArchiveAndReopenedViewportHoldExactlyWhatWasPainted)
{
    auto window = shownWindow();
    const TextureMap painted = buildProject(*window);
    ASSERT_EQ(painted.size(), 13u);
    ASSERT_TRUE(waitForDrain(*window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowProbe(window).view3d()->session().pendingUploads().empty(); }, 5000));

    const QString a = path("a.tsl");
    windowProbe(window).files().setProjectPath(a);
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("a.tsl — Tessaline  ·  v0.4 ALPHA"));
    EXPECT_FALSE(windowProbe(window).files().isDirty());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Saved a.tsl (13 textures)"));
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("project/recentFiles")).toStringList(), QStringList{a});
    const TextureMap saved = archiveTextures(a);
    EXPECT_EQ(differences(saved, painted), QStringList());

    auto reopened = shownWindow();
    windowProbe(reopened).files().loadProjectFromPath(a);
    EXPECT_EQ(reopened->statusBar()->currentMessage(), QStringLiteral("Opened a.tsl (13 textures)"));
    EXPECT_EQ(reopened->windowTitle(), QStringLiteral("a.tsl — Tessaline  ·  v0.4 ALPHA"));
    EXPECT_EQ(windowProbe(reopened).files().meshName(), QStringLiteral("quad"));
    ASSERT_TRUE(windowProbe(reopened).view3d()->mesh());
    ASSERT_TRUE(waitForDrain(*reopened));
    EXPECT_FALSE(windowProbe(reopened).files().isDirty());
    EXPECT_TRUE(windowProbe(reopened).currentProject()->isReady());
    EXPECT_FALSE(windowProbe(reopened).currentProject()->undoStack.undoCommands.empty() == false);
    const TextureMap kept = irreplaceable(painted, *windowProbe(reopened).currentProject());
    EXPECT_EQ(kept.size(), 6u);
    EXPECT_EQ(differences(irreplaceable(viewportTextures(*reopened), *windowProbe(reopened).currentProject()), kept), QStringList());
}

TEST_F(ProjectFilesGlWidgetTest, ASaveRightAfterOpenWritesTheTexturesStillQueued)
{
    const QString a = path("a.tsl");
    TextureMap painted;
    {
        auto window = shownWindow();
        painted = buildProject(*window);
        windowProbe(window).files().setProjectPath(a);
        // Saved before any frame applied the queued pixels.
        ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    }
    ASSERT_EQ(differences(archiveTextures(a), painted), QStringList());

    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "never shown: no GL context");
        std::unique_ptr<MainWindow> window = shown ? shownWindow() : std::make_unique<MainWindow>();
        windowProbe(window).files().loadProjectFromPath(a);
        const QString b = path(shown ? "b.tsl" : "c.tsl");
        windowProbe(window).files().setProjectPath(b);
        ASSERT_TRUE(windowProbe(window).files().onSaveProject());
        // Shown, frames may replay the unbaked layers while the save reads; nothing else changes.
        const TextureMap written = archiveTextures(b);
        if (shown)
            EXPECT_EQ(differences(irreplaceable(written, *windowProbe(window).currentProject()),
                                  irreplaceable(painted, *windowProbe(window).currentProject())), QStringList());
        else
            EXPECT_EQ(differences(written, painted), QStringList());
    }
}

TEST_F(ProjectFilesGlWidgetTest, AFailedSaveChangesNothing)
{
    const QString a = path("a.tsl");
    auto window = std::make_unique<MainWindow>(); // no GL context: nothing to read the pixels from
    buildProject(*window);
    windowProbe(window).files().setProjectPath(a);
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    const QByteArray before = test::readBytes(a);

    // The queued pixels are gone with a replacement; nothing rebuilds the baked ones.
    windowProbe(window).view3d()->session().setProject(nullptr);
    windowProbe(window).wireProject();
    window->onProjectMutated();
    {
        test::ModalAnswers answers(window.get());
        QString text;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Textures Missing"));
            box->button(QMessageBox::Cancel)->click();
        });
        EXPECT_FALSE(windowProbe(window).files().onSaveProject());
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(text.contains(QStringLiteral("Texture set \"Body\": baked AO map"))) << text.toStdString();
    }
    EXPECT_EQ(test::readBytes(a), before);
    EXPECT_TRUE(windowProbe(window).files().isDirty());

    // A folder where the file's folder should be: refused for root too, and before anything is
    // read back, so the missing textures are not asked about.
    const QString blocker = path("blocker");
    ASSERT_TRUE(test::writeBytes(blocker, "a file"));
    const QString title = window->windowTitle();
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            EXPECT_EQ(files->selectedFiles().value(0), a);
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(blocker + QStringLiteral("/x"));
            static_cast<QDialog*>(files)->accept();
        });
        QString failure;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            failure = box->windowTitle();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->accept();
        });
        EXPECT_FALSE(windowProbe(window).files().onSaveProjectAs());
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
        EXPECT_EQ(failure, QStringLiteral("Save Failed"));
    }
    EXPECT_EQ(windowProbe(window).files().projectPath(), a);
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("project/recentFiles")).toStringList(), QStringList{a});
    EXPECT_EQ(test::readBytes(a), before);
}

} // namespace

namespace {

// A baked layer (after a gradient or a stencil stroke) keeps no texture for a channel it never
// painted: nothing is lost without it, so the save asks nothing, and the reopened layer has none
// there either.
TEST_F(ProjectFilesGlWidgetTest, ABakedLayersNeverPaintedChannelSavesWithoutAWarning)
{
    auto window = shownWindow();
    const auto roughnessOfBaked = [this](const ProjectTexture& r) {
        return r.kind == ProjectTexture::Kind::LayerChannelPaint && r.layerId == ids.baked && r.channelSlot == 1;
    };
    const TextureMap painted = buildProject(*window, roughnessOfBaked);
    ASSERT_EQ(painted.size(), 12u);
    ASSERT_TRUE(waitForDrain(*window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowProbe(window).view3d()->session().pendingUploads().empty(); }, 5000));
    ASSERT_TRUE(windowProbe(window).view3d()->session().readLayerPaint(0, ids.baked, 1).isNull());

    const QString a = path("a.tsl");
    windowProbe(window).files().setProjectPath(a);
    {
        test::ModalAnswers answers(window.get());
        EXPECT_TRUE(windowProbe(window).files().onSaveProject());
        EXPECT_EQ(answers.unexpected(), QStringList());
    }
    EXPECT_FALSE(windowProbe(window).files().isDirty());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Saved a.tsl (12 textures)"));
    EXPECT_EQ(differences(archiveTextures(a), painted), QStringList());

    auto reopened = shownWindow();
    windowProbe(reopened).files().loadProjectFromPath(a);
    ASSERT_TRUE(waitForDrain(*reopened));
    EXPECT_TRUE(windowProbe(reopened).view3d()->session().readLayerPaint(0, ids.baked, 1).isNull());
    EXPECT_EQ(differences(irreplaceable(viewportTextures(*reopened), *windowProbe(reopened).currentProject()),
                          irreplaceable(painted, *windowProbe(reopened).currentProject())),
              QStringList());
}

TEST_F(ProjectFilesGlWidgetTest, TheMeshIsImportedAgainOnlyFromARegularFileOfTheSavedShape)
{
    const QString fifo = path("pipe.obj");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString twoMaterials = path("two.obj");
    ASSERT_TRUE(test::writeBytes(twoMaterials, test::quadObj({"a", "b"})));
    struct Row
    {
        const char* what;
        QString meshPath;
        QString status; // the status message after the open; empty: the Opened message
        bool box;       // "Mesh Not Loaded"
        std::size_t sets = 1;
    };
    const Row rows[] = {
        {"the saved mesh", meshPath, QString(), false},
        {"no mesh path", QString(), QString(), false},
        {"a moved mesh", path("gone.obj"), QStringLiteral("Mesh file missing: %1 — re-import manually.").arg(path("gone.obj")), true},
        {"another material count", twoMaterials,
         QStringLiteral("Mesh material count (2) doesn't match saved sets (1) — re-import manually."), true},
        // A pipe would block the import for good; it is refused like a file that does not load.
        {"a pipe", fifo, QString(), true},
        // The OBJ reader's own unused default material: a project made with a set for it keeps
        // that set, one made without it has none.
        {"a set for the reader's default material", twoMaterials, QString(), false, 3},
        {"no set for the reader's default material", twoMaterials, QString(), false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString file = path("p.tsl");
        {
            MainWindow source;
            buildProject(source);
            std::vector<TextureSet>& sets = windowProbe(source).currentProject()->textureSets;
            while (sets.size() < row.sets)
                sets.push_back(TextureSet::makeWithChannels("Extra" + std::to_string(sets.size()), kSize,
                                                            TextureSet::defaultChannelKinds()));
            windowProbe(source).currentProject()->meshPath = row.meshPath.toStdString();
            windowProbe(source).files().setProjectPath(file);
            ASSERT_TRUE(windowProbe(source).files().onSaveProject());
        }
        MainWindow window;
        test::ModalAnswers answers(&window);
        QString boxText;
        if (row.box) {
            answers.expect<QMessageBox>([&](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Mesh Not Loaded"));
                boxText = box->text();
                box->accept();
            });
        }
        QString statusAtBox;
        windowProbe(window).files().loadProjectFromPath(file);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
        if (row.box) {
            EXPECT_TRUE(boxText.startsWith(QStringLiteral("This project references a mesh that could not be attached:\n") + row.meshPath));
        }
        const bool attached = !row.box && !row.meshPath.isEmpty();
        EXPECT_EQ(windowProbe(window).view3d()->mesh() != nullptr, attached);
        EXPECT_EQ(windowProbe(window).files().meshName(), attached ? QFileInfo(row.meshPath).completeBaseName() : QString());
        if (attached) {
            EXPECT_EQ(windowProbe(window).view3d()->mesh()->materialNames.size(), row.sets);
        }
        // The document keeps its mesh path, so the next save keeps the reference.
        EXPECT_EQ(QString::fromStdString(windowProbe(window).currentProject()->meshPath), row.meshPath);
        EXPECT_EQ(windowProbe(window).currentProject()->textureSets.size(), row.sets);
        if (row.status.isEmpty()) {
            EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Opened p.tsl (13 textures)"));
        }
    }
}

// A damaged file opens with everything it still holds, and one box lists what was lost; a sound
// file opens without one. The damage: a header that counts only the document (which once dropped
// every texture without a word) and a flipped bit in the baked layer's stored base colour.
TEST_F(ProjectFilesGlWidgetTest, ADamagedProjectOpensWithOneBoxThatListsTheLoss)
{
    const QString sound = path("sound.tsl");
    TextureMap painted;
    {
        MainWindow source;
        painted = buildProject(source);
        windowProbe(source).files().setProjectPath(sound);
        ASSERT_TRUE(windowProbe(source).files().onSaveProject());
    }
    const QString lostKey = QStringLiteral("paint 0/%1/0").arg(ids.baked);
    const QString damaged = path("damaged.tsl");
    int entryCount = 0;
    {
        TslArchive archive;
        QString error;
        ASSERT_TRUE(archive.readFromFile(sound, error)) << error.toStdString();
        entryCount = archive.entryCount();
        TslArchive copy;
        for (int i = 0; i < archive.entryCount(); ++i) {
            QByteArray payload = archive.payloadAt(i);
            if (archive.nameAt(i) == QStringLiteral("tex/s0/l%1/ch_baseColor.png").arg(ids.baked)) {
                const qsizetype data = payload.indexOf("IDAT") + 4;
                payload[data + 10] = char(payload[data + 10] ^ 0x04);
            }
            copy.addEntry(archive.nameAt(i), payload);
        }
        ASSERT_TRUE(copy.writeToFile(damaged, error)) << error.toStdString();
        QByteArray bytes = test::readBytes(damaged);
        bytes[8] = 1;
        bytes[9] = bytes[10] = bytes[11] = 0;
        ASSERT_TRUE(test::writeBytes(damaged, bytes));
    }
    for (const bool isDamaged : {false, true}) {
        SCOPED_TRACE(isDamaged ? "damaged" : "sound");
        // The message shows for 3 s and the box comes up after it: recorded as it is shown, since
        // answering the box can take longer than that on a loaded machine.
        QString opened;
        auto window = shownWindow();
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(), [&](const QString& message) {
            if (message.startsWith(QStringLiteral("Opened ")))
                opened = message;
        });
        test::ModalAnswers answers(window.get());
        QString title, text;
        if (isDamaged) {
            answers.expect<QMessageBox>([&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            });
        }
        windowProbe(window).files().loadProjectFromPath(isDamaged ? damaged : sound);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_EQ(answers.answered(), isDamaged ? 1 : 0);
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
        EXPECT_EQ(opened, isDamaged ? QStringLiteral("Opened damaged.tsl (12 textures)")
                                    : QStringLiteral("Opened sound.tsl (13 textures)"));
        if (isDamaged) {
            EXPECT_EQ(title, QStringLiteral("Damaged Project"));
            EXPECT_EQ(
                text,
                QStringLiteral(
                    "damaged.tsl is damaged. The project opened with everything that could still be "
                    "read; this is what was found:\n\n"
                    "\u2022 The file's header lists 1 entry, but the file holds %1; all of them were read.\n"
                    "\u2022 Layer 'Baked', Base Color: the stored image is damaged and was left empty.")
                    .arg(entryCount));
        }
        // Everything else that nothing rebuilds is there.
        ASSERT_TRUE(waitForDrain(*window));
        TextureMap kept = irreplaceable(painted, *windowProbe(window).currentProject());
        TextureMap shown = irreplaceable(viewportTextures(*window), *windowProbe(window).currentProject());
        EXPECT_EQ(kept.size(), 6u);
        EXPECT_EQ(kept.erase(lostKey), 1u);
        shown.erase(lostKey);
        EXPECT_EQ(differences(shown, kept), QStringList());
    }
}

TEST_F(ProjectFilesGlWidgetTest, TheWindowKeepsTurningItsEventLoopWhileALargeProjectSavesAndOpens)
{
    auto window = shownWindow();
    windowProbe(window).files().resetProjectState();
    Project& project = *windowProbe(window).currentProject();
    constexpr int kLarge = 512;
    project.textureSets.push_back(TextureSet::makeWithChannels(
        "Big", kLarge,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal, ChannelKind::Height}));
    for (int i = 0; i < 6; ++i)
        project.textureSets[0].layerStack.findLayer(project.textureSets[0].layerStack.addPaintLayer("L", 5))->baked = true;
    windowProbe(window).wireProject();
    std::uint32_t seed = 1;
    for (const TextureRead& read : planTextureReads(project)) {
        ProjectTexture r = test::noiseRecord(read.record, kLarge, seed++);
        windowProbe(window).view3d()->session().queuePendingUpload(toPendingUpload(r));
    }

    int ticks = 0;
    std::set<int> progressSeen;
    QPointer<QProgressBar> watched;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("projectProgress"));
        if (!progress || !progress->isVisible())
            return;
        progressSeen.insert(progress->value());
        // And every count shown after: on a loaded machine the whole read can fit between two
        // ticks, and the last count is shown just before the window hides.
        if (auto* bar = progress->findChild<QProgressBar*>(); bar && bar != watched) {
            watched = bar;
            QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { progressSeen.insert(value); });
        }
    });
    timer.start();

    const QString file = path("large.tsl");
    windowProbe(window).files().setProjectPath(file);
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    EXPECT_GE(ticks, 5);
    EXPECT_GE(progressSeen.size(), 3u);
    EXPECT_FALSE(window->panels()->projectBusy());

    // Closing the window while the open runs waits for it, then closes.
    ticks = 0;
    progressSeen.clear();
    bool closeAsked = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!closeAsked && window->panels()->projectBusy()) {
            closeAsked = true;
            window->close();
        }
    });
    windowProbe(window).files().loadProjectFromPath(file);
    EXPECT_TRUE(closeAsked);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Opened large.tsl (35 textures)"));
    EXPECT_GE(ticks, 2);
    EXPECT_GE(progressSeen.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

// Open lands its stored textures in bands of rows over the steps of the document's work; the first
// composite it finishes is the one it built when every texture landed whole in one step, channel by
// channel, with bands of one row, of a few rows and whole textures.
TEST_F(ProjectFilesGlWidgetTest, AnOpenThatLandsItsTexturesInBandsComposesWhatWholeUploadsCompose)
{
    const QString a = path("a.tsl");
    {
        auto window = shownWindow();
        (void)buildProject(*window);
        windowProbe(window).files().setProjectPath(a);
        ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    }
    const auto composites = [&](std::size_t bandBytes) {
        auto window = shownWindow();
        DocumentSession& session = windowProbe(window).view3d()->session();
        EXPECT_TRUE(session.renderer());
        if (!session.renderer())
            return std::vector<QByteArray>();
        // One band a step, so that the uploads land over as many steps as they have bands.
        test::RendererProbe(*session.renderer()).frameBudget().setSliceNs(1, 1);
        test::SessionProbe(session).setUploadBandBytes(bandBytes);
        windowProbe(window).files().loadProjectFromPath(a);
        EXPECT_EQ(session.pendingUploads().size(), 13u) << "the open landed textures before its steps";
        EXPECT_TRUE(waitForDrain(*window));
        std::vector<QByteArray> out;
        for (int channel = 0; channel < 2; ++channel) {
            const QImage composite = session.readbacks.readChannelComposite(0, channel);
            EXPECT_FALSE(composite.isNull());
            out.push_back(QByteArray(reinterpret_cast<const char*>(composite.constBits()), composite.sizeInBytes()));
        }
        return out;
    };
    const std::vector<QByteArray> whole = composites(std::numeric_limits<std::size_t>::max());
    ASSERT_EQ(whole.size(), 2u);
    for (const std::size_t bandBytes : {std::size_t(1), std::size_t(kSize * 4 * 3)}) {
        SCOPED_TRACE("bands of " + std::to_string(bandBytes) + " bytes");
        const std::vector<QByteArray> banded = composites(bandBytes);
        ASSERT_EQ(banded.size(), 2u);
        EXPECT_TRUE(banded[0] == whole[0]) << "channel 0";
        EXPECT_TRUE(banded[1] == whole[1]) << "channel 1";
    }
}

} // namespace
