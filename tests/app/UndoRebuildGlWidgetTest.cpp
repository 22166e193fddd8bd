// The window while the layer that an undo or a redo of a stroke asked for is redrawn by the steps of
// the event loop: File › Save waits for it with "Saving: rebuilding layer …" in its progress while
// the event loop turns, and writes the same archive as a save after the same edits redrawn in one
// stretch; Layer › Add Paint layer waits for it and is made after; a further Undo is not held, and
// one on another layer leaves the redraw under way to the steps. Export and Save as Smart Material
// wait as Save does, and each of the three gives the event loop a turn between the redraw's end and
// its first read-back.

#include "AppTestSupport.h"

#include "ExportWindowFixtures.h"

#include "app/MainWindow.h"
#include "commands/FolderCommands.h"
#include "commands/LayerAttributeCommands.h"
#include "support/MainWindowProbe.h"
#include "export/ui/ExportDialog.h"
#include "io/ProjectFile.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/LayersPanelFixtures.h"
#include "panels/PanelContext.h"
#include "render/FrameState.h"
#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"
#include "model/ChannelHistogram.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tsln {
namespace {

const QString kRebuildingLayer = QStringLiteral("Saving: rebuilding layer \u2026");
const QString kHeldForRebuild = QStringLiteral("Rebuilding layers: the edit is made once every layer is rebuilt");

class UndoRebuildGlWidgetTest : public test::MainWindowFixture
{
protected:
    UndoRebuildGlWidgetTest() : MainWindowFixture(60000) {}

    DocumentSession& session() const { return view().session(); }

    // The redraw asked for is under way, part of it done and part left.
    bool midRebuild() const
    {
        const render::FrameState& f = test::RendererProbe(*session().renderer()).frameState();
        return session().layerRebuildOpen() && !f.replayLayerJobs.empty() && f.replayLayerStrokeCursor > 0;
    }
    // The undo or redo, then one step of the document's work as the event loop runs it: the redraw
    // is begun and not finished.
    bool undoOrRedo(QAction* entry)
    {
        // A layer's redraw spans several turns of the event loop.
        slowWorkSteps();
        entry->trigger();
        test::SessionProbe(session()).runWorkStep(1);
        return midRebuild();
    }

    // Watches from the event loop, while a layer is still being redrawn, what `text` says and how
    // often the event loop turns.
    struct RebuildWatch
    {
        QStringList texts;
        int turns = 0;
        QTimer timer;

        RebuildWatch(const DocumentSession& session, std::function<QString()> text)
        {
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [this, &session, text = std::move(text)] {
                if (!session.layerRebuildOpen())
                    return;
                ++turns;
                const QString said = text();
                if (!said.isEmpty() && !texts.contains(said))
                    texts.append(said);
            });
            timer.start();
        }
    };

    // Counts the turns of the event loop (a timer that fires at every turn) after the redraw ended
    // while `text` still says `waitText`, that the save waits for the redraw: the turns the save gave
    // before its first read-back.
    struct TurnsBeforeReads
    {
        int turns = 0;
        QTimer timer;

        TurnsBeforeReads(const DocumentSession& session, std::function<QString()> text, QString waitText)
        {
            timer.setInterval(0);
            QObject::connect(&timer, &QTimer::timeout,
                             [this, &session, text = std::move(text), waitText = std::move(waitText)] {
                                 if (!session.layerRebuildOpen() && text() == waitText)
                                     ++turns;
                             });
            timer.start();
        }
    };

    // Save to `file` while the progress window's text and the rebuild are watched.
    struct Watched
    {
        bool saved = false;
        QStringList textsDuringRebuild;
        int turnsDuringRebuild = 0;
        // Turns of the event loop after the redraw ended and before the save read any texture back
        // (its progress still says it waits for the redraw).
        int turnsBeforeReads = 0;
    };
    Watched saveWatched(const QString& file)
    {
        const auto progressText = [this] {
            auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("projectProgress"));
            return dialog && dialog->isVisible() ? dialog->labelText() : QString();
        };
        RebuildWatch watch(session(), progressText);
        TurnsBeforeReads beforeReads(session(), progressText, kRebuildingLayer);
        windowProbe(window).files().setProjectPath(file);
        const bool saved = windowProbe(window).files().onSaveProject();
        return Watched{saved, watch.texts, watch.turns, beforeReads.turns};
    }
    // The oracle: the undo or redo, its layer redrawn in one stretch by a read in the same turn of
    // the event loop (as every undo was before), then saved.
    bool saveAtOnce(QAction* entry, int set, const QString& file)
    {
        releaseFrameBudget();
        entry->trigger();
        EXPECT_TRUE(session().layerRebuildOpen());
        EXPECT_FALSE(activeLayerPaint(set).isNull());
        EXPECT_FALSE(session().layerRebuildOpen());
        windowProbe(window).files().setProjectPath(file);
        return windowProbe(window).files().onSaveProject();
    }
};

// Clicks the export window's Export and answers the box that reports how it went; the box's title,
// empty when none came.
QString exportAnsweringTheResult(ExportDialog& dialog)
{
    test::ModalAnswers answers(&dialog);
    QString result;
    answers.expect<QMessageBox>([&](QMessageBox* box) {
        result = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(dialog.widgets().exportButton, Qt::LeftButton);
    return QTest::qWaitFor([&] { return answers.allAnswered(); }, 30000) ? result : QString();
}

// Every texture record of two archives, in the order written, byte for byte.
void expectSameTextures(const QString& actualPath, const QString& expectedPath)
{
    std::vector<ProjectTexture> actual, expected;
    QString error;
    auto a = Project::makeDefault();
    auto e = Project::makeDefault();
    ASSERT_TRUE(ProjectFile::load(*a, actual, actualPath, error)) << error.toStdString();
    ASSERT_TRUE(ProjectFile::load(*e, expected, expectedPath, error)) << error.toStdString();
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_FALSE(actual.empty());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(ProjectFile::entryName(expected[i]).toStdString());
        EXPECT_EQ(ProjectFile::entryName(actual[i]), ProjectFile::entryName(expected[i]));
        EXPECT_TRUE(actual[i].image == expected[i].image) << "the saved pixels differ";
        EXPECT_EQ(actual[i].raw, expected[i].raw);
    }
}

TEST_F(UndoRebuildGlWidgetTest, SaveWaitsForTheRebuildWithProgressAndWritesTheRedrawnPixels)
{
    const int set = paintCubeWithSixStrokes();
    ASSERT_GE(set, 0);
    const QImage painted = activeLayerPaint(set);

    ASSERT_TRUE(saveAtOnce(windowProbe(window).undoMenuAction(), set, path("undo-at-once.tsl")));
    const QImage undone = activeLayerPaint(set);
    ASSERT_FALSE(undone == painted) << "the undo left the stroke on the layer";

    // Redo, then the undo again, saved while its redraw is under way.
    windowProbe(window).redoMenuAction()->trigger();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(activeLayerPaint(set) == painted);
    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";
    const Watched undoSave = saveWatched(path("undo-in-steps.tsl"));
    ASSERT_TRUE(undoSave.saved);
    EXPECT_FALSE(session().layerRebuildOpen()) << "the save ended before the layer was redrawn";
    EXPECT_TRUE(undoSave.textsDuringRebuild.contains(kRebuildingLayer))
        << "the progress said " << undoSave.textsDuringRebuild.join(" | ").toStdString();
    EXPECT_GT(undoSave.turnsDuringRebuild, 0) << "the event loop never turned during the redraw";
    EXPECT_GT(undoSave.turnsBeforeReads, 0)
        << "the redraw's last step and the first read-back ran in one turn of the event loop";
    expectSameTextures(path("undo-in-steps.tsl"), path("undo-at-once.tsl"));

    // The same for a redo: saved during its redraw and after one made in one stretch.
    ASSERT_TRUE(undoOrRedo(windowProbe(window).redoMenuAction())) << "the redo's redraw never stopped part way";
    const Watched redoSave = saveWatched(path("redo-in-steps.tsl"));
    ASSERT_TRUE(redoSave.saved);
    EXPECT_TRUE(redoSave.textsDuringRebuild.contains(kRebuildingLayer));
    EXPECT_GT(redoSave.turnsDuringRebuild, 0);
    EXPECT_TRUE(activeLayerPaint(set) == painted) << "the redo's redraw differs from the stroke painted live";
    windowProbe(window).undoMenuAction()->trigger();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(saveAtOnce(windowProbe(window).redoMenuAction(), set, path("redo-at-once.tsl")));
    expectSameTextures(path("redo-in-steps.tsl"), path("redo-at-once.tsl"));
}

TEST_F(UndoRebuildGlWidgetTest, AnEditWaitsForTheRebuildAndAFurtherUndoIsNotHeld)
{
    const int set = paintCubeWithSixStrokes();
    ASSERT_GE(set, 0);
    const std::size_t layersBefore = project().textureSets[std::size_t(set)].layerStack.layers.size();
    const std::size_t stepsBefore = project().undoStack.undoCommands.size();

    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";
    EXPECT_FALSE(window->panels()->canEdit());
    EXPECT_TRUE(window->panels()->canUndo());

    // A layer add waits for the redraw, and says so.
    window->statusBar()->clearMessage();
    QAction* addPaint = layerMenuEntry("Add Paint layer");
    ASSERT_NE(addPaint, nullptr);
    addPaint->trigger();
    EXPECT_EQ(project().textureSets[std::size_t(set)].layerStack.layers.size(), layersBefore);
    EXPECT_EQ(window->statusBar()->currentMessage(), kHeldForRebuild);
    EXPECT_EQ(window->panels()->heldEdits(), 1u);

    // A further undo is made at once, not held, and asks for its own redraw.
    window->statusBar()->clearMessage();
    windowProbe(window).undoMenuAction()->trigger();
    EXPECT_EQ(project().undoStack.undoCommands.size(), stepsBefore - 2);
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
    EXPECT_EQ(window->panels()->heldEdits(), 1u);
    EXPECT_TRUE(session().layerRebuildOpen());

    releaseFrameBudget();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->panels()->heldEdits() == 0; }, 5000));
    EXPECT_EQ(project().textureSets[std::size_t(set)].layerStack.layers.size(), layersBefore + 1)
        << "the held add was not made after the redraw";
    EXPECT_EQ(project().undoStack.undoText(), QByteArray("Add Paint Layer"));
}

// An undo on one layer while the redraw another undo asked for on another layer is under way: the
// first redraw goes on in the steps of the event loop, where it was, rather than being finished at
// once; both layers end as the strokes left on them paint them.
TEST_F(UndoRebuildGlWidgetTest, AnUndoOnAnotherLayerLeavesTheRedrawUnderWayToTheSteps)
{
    const int set = paintTwoMaterialCube();
    ASSERT_GE(set, 0);
    LayerStack& stack = project().textureSets[std::size_t(set)].layerStack;
    const std::uint32_t first = stack.activeLayerId;
    for (const float y : {0.5f, 0.4f})
        strokeAcrossCubeFront(y);
    windowProbe(window).layersPanelWidget()->onAddPaintLayer();
    ASSERT_TRUE(settle());
    const std::uint32_t second = stack.activeLayerId;
    ASSERT_NE(second, first);
    for (const float y : {0.3f, -0.1f})
        strokeAcrossCubeFront(y);
    stack.setActiveLayer(first, LayerStack::EditTarget::Content);
    strokeAcrossCubeFront(-0.3f);
    ASSERT_TRUE(settle());

    // The oracle: both undos, each layer redrawn in one stretch.
    const int channel = project().textureSets[std::size_t(set)].activeChannelIndex;
    const auto paint = [&](std::uint32_t layer) { return session().readbacks.readLayerPaint(set, layer, channel); };
    windowProbe(window).undoMenuAction()->trigger();
    windowProbe(window).undoMenuAction()->trigger();
    const QImage firstAtOnce = paint(first), secondAtOnce = paint(second);
    windowProbe(window).redoMenuAction()->trigger();
    windowProbe(window).redoMenuAction()->trigger();
    ASSERT_TRUE(settle());

    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";
    const render::FrameState& f = test::RendererProbe(*session().renderer()).frameState();
    const std::int32_t cursor = f.replayLayerStrokeCursor;
    windowProbe(window).undoMenuAction()->trigger();
    ASSERT_EQ(f.replayLayerJobs.size(), 2u) << "the first layer's redraw was finished by the second undo";
    EXPECT_EQ(f.replayLayerJobs[0].layerId, first);
    EXPECT_EQ(f.replayLayerJobs[1].layerId, second);
    EXPECT_EQ(f.replayLayerStrokeCursor, cursor);

    releaseFrameBudget();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(paint(first) == firstAtOnce);
    EXPECT_TRUE(paint(second) == secondAtOnce);
}

// A histogram of the layer, or a mesh map's thumbnail, read while the undo's redraw is under way
// leaves the redraw to the steps rather than finishing it at once: the histogram answers nothing
// until the layer is whole, the session then says so, and the histogram read again is that of the
// layer redrawn in one stretch.
TEST_F(UndoRebuildGlWidgetTest, AHistogramOrThumbnailReadDuringTheRebuildWaitsForItsEnd)
{
    const int set = paintCubeWithSixStrokes();
    ASSERT_GE(set, 0);
    const ViewportReadbacks& hooks = session().readbacks;
    ASSERT_TRUE(hooks.channelHistogram && hooks.readBakeThumbnail);
    const TextureSet& textureSet = project().textureSets[std::size_t(set)];
    const std::uint32_t layer = textureSet.layerStack.activeLayerId;
    const int kind = int(textureSet.channels[std::size_t(textureSet.activeChannelIndex)].kind);
    const ChannelHistogram painted = hooks.channelHistogram(set, layer, kind);

    // The oracle: the undo's layer redrawn in one stretch by a read.
    releaseFrameBudget();
    windowProbe(window).undoMenuAction()->trigger();
    ASSERT_FALSE(activeLayerPaint(set).isNull());
    const ChannelHistogram atOnce = hooks.channelHistogram(set, layer, kind);
    ASSERT_FALSE(atOnce == ChannelHistogram{});
    ASSERT_FALSE(atOnce == painted) << "the undo left the layer's histogram as it was";
    windowProbe(window).redoMenuAction()->trigger();
    ASSERT_TRUE(settle());

    QObject watcher;
    int rebuilt = 0;
    QObject::connect(&session(), &DocumentSession::layersRebuilt, &watcher, [&] { ++rebuilt; });
    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";
    const render::FrameState& f = test::RendererProbe(*session().renderer()).frameState();
    const std::int32_t cursor = f.replayLayerStrokeCursor;
    EXPECT_TRUE(hooks.channelHistogram(set, layer, kind) == ChannelHistogram{});
    (void)hooks.readBakeThumbnail(set, 0, 16);
    EXPECT_TRUE(midRebuild()) << "a read finished the redraw at once";
    EXPECT_EQ(f.replayLayerStrokeCursor, cursor);
    EXPECT_EQ(rebuilt, 0);

    releaseFrameBudget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilt > 0; }, 30000)) << "the session never said the layer is whole";
    EXPECT_FALSE(session().layerRebuildOpen());
    EXPECT_TRUE(hooks.channelHistogram(set, layer, kind) == atOnce);
}

// Export clicked while the undo's redraw is under way waits for it, saying so, with the event loop
// turning, and writes the files the redrawn layer composites to.
TEST_F(UndoRebuildGlWidgetTest, ExportWaitsForTheRebuildAndWritesTheRedrawnLayer)
{
    const int set = paintCubeWithSixStrokes();
    ASSERT_GE(set, 0);
    windowProbe(window).onOpenExportDialog();
    ExportDialog* dialog = windowProbe(window).exportWindow();
    ASSERT_NE(dialog, nullptr);
    const QString out = path("textures");
    ASSERT_TRUE(QDir().mkpath(out));
    dialog->widgets().folder->setText(out);
    const ExportPreset preset = dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
    // The file that packs base colour's RGB, which the strokes paint.
    const auto baseColour = std::find_if(preset.outputs.begin(), preset.outputs.end(), [](const ExportOutput& o) {
        return o.enabled && o.channels[0] == ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f};
    });
    ASSERT_NE(baseColour, preset.outputs.end()) << preset.name;
    const ExportOutput& output = *baseColour;
    const Exporter::PlannedFile planned = Exporter().planFile(project().textureSets[std::size_t(set)], output, out,
                                                              windowProbe(window).files().meshName(), dialog->exportOptions());

    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";
    RebuildWatch watch(session(), [&] { return dialog->widgets().summary->text(); });
    const QString result = exportAnsweringTheResult(*dialog);
    watch.timer.stop();
    EXPECT_EQ(result, QStringLiteral("Export"));
    EXPECT_TRUE(watch.texts.contains(QStringLiteral("Exporting: rebuilding layer \u2026")))
        << watch.texts.join(" | ").toStdString();
    EXPECT_GT(watch.turns, 0) << "the event loop never turned during the redraw";

    releaseFrameBudget();
    ASSERT_TRUE(settle());
    const QImage written(planned.path);
    ASSERT_FALSE(written.isNull()) << planned.path.toStdString();
    const QImage expected =
        test::packedFromViewport(view(), project(), planned.output, set, planned.N).convertToFormat(QImage::Format_RGBA8888);
    EXPECT_TRUE(written.convertToFormat(QImage::Format_RGBA8888) == expected) << "the file is not the redrawn layer's";
}

// The ways the window saves pixels an undo's redraw may still be writing.
enum class SaveKind { Save, Export, SmartMaterial };

struct SaveRow
{
    SaveKind kind;
    const char* name;
    const char* waitText; // what the save's progress says while it waits for the redraw
};

void PrintTo(const SaveRow& row, std::ostream* os)
{
    *os << row.name;
}

const SaveRow kSaveRows[] = {
    {SaveKind::Save, "Save", "Saving: rebuilding layer \u2026"},
    {SaveKind::Export, "Export", "Exporting: rebuilding layer \u2026"},
    {SaveKind::SmartMaterial, "SmartMaterial", "Saving: rebuilding layer \u2026"},
};

class UndoRebuildSavesGlWidgetTest : public UndoRebuildGlWidgetTest, public ::testing::WithParamInterface<SaveRow>
{
protected:
    // A stroke's layer moved into a folder, then five more strokes on it, each one undo step; settled.
    // Returns the painted set's index, -1 when something failed.
    int paintSixStrokesInAFolder()
    {
        const int set = paintTwoMaterialCube();
        if (set < 0)
            return -1;
        LayerStack& stack = project().textureSets[std::size_t(set)].layerStack;
        const std::uint32_t layer = stack.activeLayerId;
        CommandViewport* port = window->panels()->commandView();
        auto add = std::make_unique<AddFolderCommand>(&project(), port, set, 0, "Folder");
        const AddFolderCommand* adding = add.get();
        project().undoStack.push(std::move(add));
        project().undoStack.push(
            std::make_unique<ReparentLayerCommand>(&project(), port, set, layer, adding->createdFolderId(), 0));
        folder = adding->createdFolderId();
        stack.setActiveLayer(layer, LayerStack::EditTarget::Content);
        // The dock shows the folder (the commands were pushed past it).
        windowProbe(window).layersPanelWidget()->refresh();
        for (const float y : {0.5f, 0.3f, -0.1f, -0.3f, -0.5f})
            strokeAcrossCubeFront(y);
        const auto place = stack.locateInTree(layer);
        return settle() && place && place->parentId == folder ? set : -1;
    }

    // What the row's save needs before the undo: the export window open on a folder of the test's.
    void prepare()
    {
        if (GetParam().kind != SaveKind::Export)
            return;
        windowProbe(window).onOpenExportDialog();
        exportDialog = windowProbe(window).exportWindow();
        ASSERT_NE(exportDialog, nullptr);
        const QString out = path("textures");
        ASSERT_TRUE(QDir().mkpath(out));
        exportDialog->widgets().folder->setText(out);
    }

    // What the save's progress says now (empty when it shows none).
    QString waitingText() const
    {
        switch (GetParam().kind) {
        case SaveKind::Save:
        case SaveKind::SmartMaterial: {
            const QString name = GetParam().kind == SaveKind::Save ? QStringLiteral("projectProgress")
                                                                   : QStringLiteral("smartMaterialProgress");
            auto* dialog = window->findChild<QProgressDialog*>(name);
            return dialog && dialog->isVisible() ? dialog->labelText() : QString();
        }
        case SaveKind::Export:
            return exportDialog ? exportDialog->widgets().summary->text() : QString();
        }
        return {};
    }

    // Runs the row's save to its end; false when it did not succeed.
    bool save()
    {
        switch (GetParam().kind) {
        case SaveKind::Save:
            windowProbe(window).files().setProjectPath(path("saved.tsl"));
            return windowProbe(window).files().onSaveProject();
        case SaveKind::Export:
            return exportAnsweringTheResult(*exportDialog) == QStringLiteral("Export");
        case SaveKind::SmartMaterial: {
            // The menu and the dialogs answered at once, without an event loop of their own.
            LayersPanel& panel = *windowProbe(window).layersPanelWidget();
            LayerMenuSeams& seams = panel.menuSeams();
            seams.execMenu = [](QMenu& menu, QPoint) -> QAction* {
                for (QAction* action : menu.actions()) {
                    if (action->text() == QStringLiteral("Save as Smart Material\u2026"))
                        return action;
                }
                return nullptr;
            };
            seams.askText = [](QWidget*, const QString&, const QString&, const QString&, QString& answer) {
                answer = QStringLiteral("Kit");
                return true;
            };
            const QString library = path("library");
            seams.libraryRoot = [library] { return library; };
            QString said;
            seams.inform = [&said](QWidget*, const QString&, const QString& text) { said = text; };
            seams.warn = [&said](QWidget*, const QString&, const QString& text) { said = text; };
            ClickableRow* row = test::rowNamed(panel, QStringLiteral("Folder")).row;
            if (!row)
                return false;
            QTest::mousePress(row, Qt::RightButton, Qt::NoModifier, QPoint(2, row->height() / 2));
            QTest::mouseRelease(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                                row->mapTo(window.get(), QPoint(2, row->height() / 2)));
            test::dropOldRows();
            EXPECT_EQ(said, QStringLiteral("Saved \"Kit\"."));
            return said == QStringLiteral("Saved \"Kit\".");
        }
        }
        return false;
    }

    std::uint32_t folder = 0;
    ExportDialog* exportDialog = nullptr;
};

// Save, Export and Save as Smart Material, each asked while an undo's redraw is under way: each
// waits for the redraw with its progress while the event loop turns, and gives the event loop a turn
// between the step that ended the redraw and its first read-back (a timer that fires at every turn
// runs while the progress still says it waits and no layer is left to redraw).
TEST_P(UndoRebuildSavesGlWidgetTest, WaitsForTheRebuildThenGivesTheEventLoopATurnBeforeItsFirstRead)
{
    const QString waitText = QString::fromUtf8(GetParam().waitText);
    const int set = paintSixStrokesInAFolder();
    ASSERT_GE(set, 0);
    prepare();
    ASSERT_TRUE(undoOrRedo(windowProbe(window).undoMenuAction())) << "the undo's redraw never stopped part way";

    RebuildWatch watch(session(), [this] { return waitingText(); });
    TurnsBeforeReads beforeReads(session(), [this] { return waitingText(); }, waitText);
    EXPECT_TRUE(save());
    beforeReads.timer.stop();
    watch.timer.stop();

    EXPECT_FALSE(session().layerRebuildOpen()) << "the save ended before the layer was redrawn";
    EXPECT_TRUE(watch.texts.contains(waitText)) << "the progress said " << watch.texts.join(" | ").toStdString();
    EXPECT_GT(watch.turns, 0) << "the event loop never turned during the redraw";
    EXPECT_GT(beforeReads.turns, 0)
        << "the redraw's last step and the first read-back ran in one turn of the event loop";
}

INSTANTIATE_TEST_SUITE_P(EachSave, UndoRebuildSavesGlWidgetTest, ::testing::ValuesIn(kSaveRows),
                         [](const ::testing::TestParamInfo<SaveRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tsln
