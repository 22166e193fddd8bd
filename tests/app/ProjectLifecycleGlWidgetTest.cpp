// The open project's lifecycle in the main window: New, Close, Open and Recent Files with the
// unsaved-changes prompt, the title, the replacement hand-shake and the throttled panel refresh.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/NewProjectDialog.h"
#include "app/RecentFiles.h"

#include "io/ProjectFile.h"
#include "io/TslArchive.h"

#include "panels/LayersPanel.h"
#include "panels/kit/ParamSlider.h"

#include "model/Project.h"
#include "session/DocumentSession.h"
#include "support/MeshFixtures.h"
#include "viewport/OrbitCamera.h"
#include "viewport/ScreenRays.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// Title text after the file name. The expected titles in this file are built from it through
// title(), so a change of wording is made here once.
const QString kTail = QStringLiteral(" — Tessaline  ·  v0.4 ALPHA");

// Builds the whole expected window title, so that a comparison checks name, mark and tail
// together: ("crate.tsl", true) gives "* crate.tsl" followed by the tail, and false drops the "*
// ".
QString title(const char* name, bool dirty)
{
    return (dirty ? QStringLiteral("* ") : QString()) + QString::fromUtf8(name) + kTail;
}

// Flattens a menu into strings so that one list comparison covers order, separators and enabled
// state. A separator becomes "—" and a disabled entry gets " (off)", as in "(no recent files)
// (off)".
QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return texts;
}

// Finds an entry by its exact text; the first match wins. A missing entry is recorded as a test
// failure and gives null, so a caller that triggers the result relies on the entry being there.
QAction* menuEntry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

class ProjectLifecycleGlWidgetTest : public test::MainWindowFixture
{
protected:
    ProjectLifecycleGlWidgetTest() : MainWindowFixture(60000) {}

    // Returns the template name that the dialog helper reports, which the New test expects in the
    // status message. When the open project has unsaved changes, the caller passes in prompt the
    // button that answers the question, such as "Discard".
    QString newProject(const QString& mesh, const std::vector<QString>& prompt = {})
    {
        return test::newProjectThroughDialog(*window, mesh, prompt);
    }

    // A new project from the quad "box.obj", drained and saved as "box.tsl".
    void newSavedBox()
    {
        const QString mesh = path("box.obj");
        // A failed ASSERT in this helper returns from the helper alone, not from the test. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without a saved
        // project.
        ASSERT_TRUE(test::writeBytes(mesh, test::quadObj()));
        newProject(mesh);
        ASSERT_TRUE(drained());
        // The path is set before saving so that Save writes straight to box.tsl. A project without
        // a path would bring up the Save As dialog, which nothing here answers.
        windowProbe(window).files().setProjectPath(path("box.tsl"));
        ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    }
};

// Walks one window through New, Save As, Close, a reopen from the recent files and a failed open.
// The steps build on each other: the reopen needs the file saved earlier, and the failed open
// needs the reopened project with its unsaved mark set.
TEST_F(ProjectLifecycleGlWidgetTest, EveryReplacementSetsPathMarkAndTitle)
{
    const QString mesh = path("crate.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj({"wood", "metal", "paint"})));
    Viewport3D* view = windowProbe(window).view3d();

    const QString templateName = newProject(mesh);
    Project* project = windowProbe(window).currentProject();
    ASSERT_TRUE(view->mesh());
    // One set per material of the mesh (the importer adds a default one to the three named).
    ASSERT_EQ(project->textureSets.size(), view->mesh()->materialNames.size());
    // The equality above would also hold for two empty lists; this makes sure that the three named
    // materials really arrived.
    ASSERT_GE(project->textureSets.size(), 3u);
    EXPECT_EQ(project->textureSets[0].resolution, 256);
    const size_t kinds = project->textureSets[0].channels.size();
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("New project — crate.obj (%1, %2 channels).").arg(templateName).arg(kinds));
    EXPECT_EQ(QString::fromStdString(project->meshPath), mesh);
    EXPECT_EQ(windowProbe(window).files().meshName(), QStringLiteral("crate"));
    EXPECT_TRUE(view->mesh());
    EXPECT_EQ(window->windowTitle(), title("untitled.tsl", true));
    // A replacement leaves the project not ready until its load has drained, so this is checked
    // before drained() is called.
    EXPECT_FALSE(project->isReady());
    ASSERT_TRUE(drained());
    // A new project stays unsaved after its drain; notifications flow and edits are heard again.
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    EXPECT_TRUE(project->isReady());
    EXPECT_FALSE(view->session().suppressMutationSignal());

    const QString saved = path("crate.tsl");
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            // Save As proposes the mesh's base name with the project suffix, although the project
            // has no path yet. The section call keeps what follows the last slash, so the proposed
            // folder does not matter here.
            EXPECT_EQ(files->selectedFiles().value(0).section('/', -1), QStringLiteral("crate.tsl"));
            test::typeIntoFileDialog(files, path("crate"));
        });
        ASSERT_TRUE(windowProbe(window).files().onSaveProject()); // never saved: Save runs Save As
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(windowProbe(window).files().projectPath(), saved);
    EXPECT_EQ(window->windowTitle(), title("crate.tsl", false));
    // The drain is over, so a mutation notice is heard again and sets the mark that the close
    // below has to ask about.
    view->session().notifyProjectMutated();
    EXPECT_EQ(window->windowTitle(), title("crate.tsl", true));

    // Close asks first while the mark is set.
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Unsaved Changes"));
            EXPECT_EQ(box->text(), QStringLiteral("This project has unsaved changes. Save before continuing?"));
            // Save has to be the default button, so that pressing Enter at the prompt does not
            // throw the changes away.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
            box->button(QMessageBox::Discard)->click();
        });
        windowProbe(window).files().onCloseProject();
        EXPECT_TRUE(answers.allAnswered());
    }
    // Closing puts an empty project in place of the old one, so currentProject() can still be
    // dereferenced afterwards.
    EXPECT_TRUE(windowProbe(window).currentProject()->textureSets.empty());
    EXPECT_FALSE(view->mesh());
    EXPECT_TRUE(windowProbe(window).files().meshName().isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Project closed."));
    EXPECT_EQ(window->windowTitle(), title("untitled.tsl", false));
    ASSERT_TRUE(drained());
    // Unlike a new project, which stays marked as unsaved after its drain, a closed one ends
    // clean. That is why the reopen below brings up no prompt.
    EXPECT_FALSE(windowProbe(window).files().isDirty());

    // Reopened from the recent files, without a prompt: nothing is unsaved.
    QMenu* recent = windowProbe(window).files().recentFilesMenu();
    ASSERT_EQ(menuTexts(recent), QStringList({"crate.tsl", "—", "Clear list"}));
    // The entry's text is the bare file name; the full path is in the tool tip, which tells apart
    // files of the same name in different folders.
    EXPECT_EQ(recent->actions().at(0)->toolTip(), saved);
    recent->actions().at(0)->trigger();
    EXPECT_EQ(window->windowTitle(), title("crate.tsl", false));
    // The reopened mesh comes from the path stored in the project, and its material count has to
    // agree with the stored sets again.
    EXPECT_EQ(windowProbe(window).currentProject()->textureSets.size(), view->mesh()->materialNames.size());
    ASSERT_TRUE(drained());
    EXPECT_FALSE(windowProbe(window).files().isDirty());
    view->session().notifyProjectMutated();
    EXPECT_TRUE(windowProbe(window).files().isDirty());

    // A failed open changes nothing and arms nothing: the mark survives the following frames.
    const QString damaged = path("damaged.tsl");
    ASSERT_TRUE(test::writeBytes(damaged, "not an archive"));
    // Kept to compare identity: a failed open must leave the same Project object in place, not an
    // equal one.
    Project* before = windowProbe(window).currentProject();
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Open Failed"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_FALSE(box->text().isEmpty());
            box->accept();
        });
        windowProbe(window).files().loadProjectFromPath(damaged);
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(windowProbe(window).currentProject(), before);
    EXPECT_FALSE(windowProbe(window).files().isLoadDraining());
    // Forces a frame and gives it time. Had the failed open armed the drain hand-shake, its
    // completion could clear the unsaved mark here, and the title below would lose its "* ".
    view->update();
    QTest::qWait(100);
    EXPECT_EQ(window->windowTitle(), title("crate.tsl", true));
    EXPECT_EQ(windowProbe(window).files().projectPath(), saved);

    menuEntry(recent, QStringLiteral("Clear list"))->trigger();
    EXPECT_EQ(menuTexts(recent), QStringList({"(no recent files) (off)"}));
}

// Close Project leaves nothing of the closed project in the window: the Layers header shows a new
// layer's blend mode and opacity and takes no edit, and the empty view draws no brush ring.
TEST_F(ProjectLifecycleGlWidgetTest, CloseLeavesNoLayerHeaderOrBrushRingOfTheClosedProject)
{
    // The test needs a painted project with a mesh on screen: the mesh gives the brush ring
    // something to be drawn on, and the unsaved changes bring up the prompt that is answered
    // below.
    paintTwoMaterialCube();
    LayersPanel* layers = windowProbe(window).layersPanelWidget();
    ASSERT_NE(layers, nullptr);
    // A folder shows "Pass Through", while a new layer shows "Normal". With the folder selected, a
    // header that was not reset after the close can be told from one that was.
    layers->onAddFolder();
    ASSERT_EQ(layers->blendModeCombo()->currentText(), QStringLiteral("Pass Through"));
    // The pointer rests on the cube: the ring is drawn there.
    QTest::mouseMove(&view(), view().rect().center());
    frame();

    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) { test::findButton(box, QStringLiteral("Discard"))->click(); });
        test::chooseFromMenu(*window, "&File", "Close Project");
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
    }
    ASSERT_TRUE(windowProbe(window).currentProject()->textureSets.empty());
    // Waits for the replacement to finish, so that the header and the image are not read halfway
    // through it.
    ASSERT_TRUE(drained());
    EXPECT_EQ(layers->blendModeCombo()->currentText(), QStringLiteral("Normal"));
    EXPECT_FALSE(layers->blendModeCombo()->isEnabled());
    EXPECT_DOUBLE_EQ(layers->opacityControl()->value(), 1.0);
    EXPECT_FALSE(layers->opacityControl()->isEnabled());

    // Taken with the pointer still resting at the centre. If this image equals the one taken after
    // the pointer has moved away, nothing in the empty view depends on where the pointer was.
    const QImage closed = view().grabFramebuffer();
    // The pointer moves off: whatever the empty view drew for it is gone.
    QTest::mouseMove(&view(), QPoint(3, 3));
    const QImage away = view().grabFramebuffer();
    // Two null images compare equal, so a failed grab would otherwise pass the comparison below.
    ASSERT_FALSE(closed.isNull());
    EXPECT_TRUE(closed == away) << "the closed project's brush ring is still drawn";
}

// The rows share one unsaved project that has never been saved, so their order matters: the two
// answers that keep it open come first, and the one that saves and closes it comes last.
TEST_F(ProjectLifecycleGlWidgetTest, ThePromptsThreeAnswers)
{
    const QString mesh = path("box.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj()));
    newProject(mesh);
    ASSERT_TRUE(drained());
    // The pointer is compared, not dereferenced, after a close. A different current project is how
    // the rows recognise that the close went ahead.
    Project* open = windowProbe(window).currentProject();

    struct Row
    {
        const char* what;
        std::vector<QString> answers; // the prompt's button, then the Save As dialog (empty: cancel)
        bool closed;
    };
    const Row rows[] = {
        {"Cancel keeps the project", {"Cancel"}, false},
        {"Save with Save As cancelled keeps it", {"Save", ""}, false},
        {"Save to a file closes it", {"Save", "box.tsl"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) { test::findButton(box, row.answers[0])->click(); });
        // The Cancel row has one answer, so no file dialog is expected there. The Save rows have
        // two, because the project has no path and Save leads on to Save As.
        if (row.answers.size() > 1) {
            answers.expect<QFileDialog>([&](QFileDialog* files) {
                if (row.answers[1].isEmpty())
                    files->reject();
                else
                    test::typeIntoFileDialog(files, dir.filePath(row.answers[1]));
            });
        }
        windowProbe(window).files().onCloseProject();
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_EQ(windowProbe(window).currentProject() != open, row.closed);
        // Cancelling either dialog has to keep the unsaved mark as well as the project; after the
        // close the empty project is clean.
        EXPECT_EQ(windowProbe(window).files().isDirty(), !row.closed);
    }
    // The project on screen is gone by now, so the file itself is the evidence that Save wrote it
    // before the close went ahead.
    EXPECT_TRUE(QFileInfo::exists(path("box.tsl")));

    // Discard: New goes ahead without saving.
    ASSERT_TRUE(drained());
    // Sent after the drain on purpose: during one, the notice would be ignored and New would bring
    // up no prompt to answer with Discard.
    windowProbe(window).view3d()->session().notifyProjectMutated();
    ASSERT_TRUE(windowProbe(window).files().isDirty());
    newProject(mesh, {QStringLiteral("Discard")});
    EXPECT_EQ(windowProbe(window).currentProject()->textureSets.size(), 1u);
    EXPECT_TRUE(windowProbe(window).files().projectPath().isEmpty());
}

// Starts a second replacement before the first has drained. One report has to end both and bring
// back the suppression state from before the first. Were the state recorded afresh by the second,
// it would be the "true" set by the first, and mutations would stay unheard for good.
TEST_F(ProjectLifecycleGlWidgetTest, OneDrainReportEndsTwoReplacements)
{
    ASSERT_NO_FATAL_FAILURE(newSavedBox());

    // Never shown: no frame ever drains, so the report comes only when the test sends it.
    for (const bool suppressedBefore : {false, true}) {
        SCOPED_TRACE(suppressedBefore);
        MainWindow hidden;
        Viewport3D* view = windowProbe(hidden).view3d();
        // Both starting values are tried, because with "true" alone a flag that is never restored
        // would look right, and with "false" alone one that is always cleared would.
        view->session().setSuppressMutationSignal(suppressedBefore);
        windowProbe(hidden).files().onCloseProject();
        EXPECT_TRUE(view->session().suppressMutationSignal());
        // Begins while the close above is still draining, which is the overlap under test. No
        // prompt comes up, since the empty project has no unsaved changes.
        windowProbe(hidden).files().loadProjectFromPath(path("box.tsl"));
        EXPECT_TRUE(windowProbe(hidden).files().isLoadDraining());
        EXPECT_TRUE(view->session().suppressMutationSignal());
        EXPECT_FALSE(windowProbe(hidden).currentProject()->isReady());
        view->session().notifyProjectMutated(); // heard by nobody while draining
        EXPECT_FALSE(windowProbe(hidden).files().isDirty());

        // Stands in for the frame that would report the drain; it is sent once although two
        // replacements are waiting.
        emit view->session().loadDrainCompleted();
        EXPECT_FALSE(windowProbe(hidden).files().isLoadDraining());
        EXPECT_EQ(view->session().suppressMutationSignal(), suppressedBefore);
        EXPECT_FALSE(windowProbe(hidden).files().isDirty());
        EXPECT_TRUE(windowProbe(hidden).currentProject()->isReady());
        view->session().notifyProjectMutated();
        // Shows the restored flag at work: with suppression off before, the notice marks the
        // project; with suppression on before, it still goes unheard.
        EXPECT_EQ(windowProbe(hidden).files().isDirty(), !suppressedBefore);
        windowProbe(hidden).files().setDirty(false);
    }
}

TEST_F(ProjectLifecycleGlWidgetTest, TheHighlightedViewModeTabIsTheViewsModeAfterEveryReplacement)
{
    ASSERT_NO_FATAL_FAILURE(newSavedBox());
    const QString mesh = path("box.obj");

    Viewport3D* view = windowProbe(window).view3d();
    auto* group = windowProbe(window).viewModeTabs()->findChild<QButtonGroup*>();
    ASSERT_NE(group, nullptr);
    // Button ids in the group are the view modes, so a mode number finds its tab. The ASSERT
    // inside leaves the lambda, not the test; the mode checks after a click catch a click that did
    // not happen.
    auto click = [&](int mode) {
        QAbstractButton* tab = group->button(mode);
        ASSERT_NE(tab, nullptr) << mode;
        QTest::mouseClick(tab, Qt::LeftButton);
    };
    struct Row
    {
        const char* what;
        int chosenBefore; // the tab chosen before the replacement
        std::function<void()> replace;
        int modeAfter;
    };
    // Both differ from 0, the mode expected after New and Close, so a view that was not reset is
    // noticed.
    const int baseColour = 1, flat = 6;
    const Row rows[] = {
        {"New", baseColour, [&] { newProject(mesh, {QStringLiteral("Discard")}); }, 0},
        {"Open keeps the chosen view", baseColour,
         [&] {
             test::ModalAnswers answers(window.get());
             answers.expect<QMessageBox>([](QMessageBox* box) { test::findButton(box, QStringLiteral("Discard"))->click(); });
             answers.expect<QFileDialog>([&](QFileDialog* files) { test::typeIntoFileDialog(files, path("box.tsl")); });
             windowProbe(window).files().onOpenProject();
             EXPECT_TRUE(answers.allAnswered());
         },
         baseColour},
        {"Close", flat,
         [&] {
             test::ModalAnswers answers(window.get());
             answers.expect<QMessageBox>([](QMessageBox* box) { test::findButton(box, QStringLiteral("Discard"))->click(); });
             windowProbe(window).files().onCloseProject();
             EXPECT_TRUE(answers.allAnswered());
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        click(row.chosenBefore);
        ASSERT_EQ(view->viewMode(), row.chosenBefore);
        windowProbe(window).view3d()->session().notifyProjectMutated(); // the replacement asks first
        row.replace();
        ASSERT_TRUE(drained());
        EXPECT_EQ(view->viewMode(), row.modeAfter);
        EXPECT_EQ(windowProbe(window).viewModeTabs()->currentMode(), row.modeAfter);
        // Read apart from currentMode(): the highlighted button could still be the old one
        // although the tab bar reports the new mode.
        EXPECT_EQ(group->checkedId(), row.modeAfter);
        // Every tab, clicked in turn, shows its mode: the old view's first.
        QList<int> modes = {row.chosenBefore};
        for (QAbstractButton* tab : group->buttons()) {
            // The tab chosen before is already first in the list, so it is left out here. Its
            // click comes first because a tab bar that still took the old mode for the current one
            // could ignore just that click.
            if (group->id(tab) != row.chosenBefore)
                modes.append(group->id(tab));
        }
        for (const int mode : modes) {
            SCOPED_TRACE(mode);
            click(mode);
            EXPECT_EQ(view->viewMode(), mode);
            EXPECT_EQ(group->checkedId(), mode);
        }
    }
}

// Counts panel refreshes around bursts and single notices. The waits between the parts let a
// delayed refresh run out, so that it is not counted in the next part.
TEST_F(ProjectLifecycleGlWidgetTest, NotificationsRefreshThePanelsThrottledAndTheTabsAtOnce)
{
    const QString mesh = path("box.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj()));
    newProject(mesh);
    ASSERT_TRUE(drained());
    // Wiring again over the same widgets adds no second connection.
    windowProbe(window).wireProject();
    windowProbe(window).wireProject();
    // Lets refreshes left over from the new project and the wiring finish before the starting
    // count is taken.
    QTest::qWait(120);
    Project* project = windowProbe(window).currentProject();
    DocumentNotifier* notifier = project->notifier.get();

    const int start = windowProbe(window).panelRefreshes();
    // The first of the eleven notices refreshes at once, giving start + 1. The other ten fall
    // within the interval and merge into one later refresh, giving start + 2.
    for (int i = 0; i < 11; ++i)
        emit notifier->layerDataChanged(0, 1, 3);
    EXPECT_EQ(windowProbe(window).panelRefreshes(), start + 1);
    // One more when the interval has passed, and no further one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowProbe(window).panelRefreshes() == start + 2; }, 5000));
    // Waits longer to show that the merged refresh is the last one; the ten notices are not worked
    // off one by one.
    QTest::qWait(150);
    EXPECT_EQ(windowProbe(window).panelRefreshes(), start + 2);

    // The tabs follow a channel change at once.
    TextureSet& set = project->textureSets[0];
    Channel metallic;
    metallic.kind = ChannelKind::Emissive;
    metallic.name = "Glow";
    ASSERT_GE(set.addChannel(metallic, -1), 0);
    // Looks the tab up by the start of its tool tip, where the channel's name stands.
    auto hasGlowTab = [&] {
        for (const QPushButton* b : windowProbe(window).viewModeTabs()->findChildren<QPushButton*>()) {
            if (b->toolTip().startsWith(QStringLiteral("Glow")))
                return true;
        }
        return false;
    };
    // The channel is already in the set but has not been announced. The missing tab shows that it
    // is the notice, not the change of data, that rebuilds the tabs.
    EXPECT_FALSE(hasGlowTab());
    emit notifier->channelStructureChanged(0);
    EXPECT_TRUE(hasGlowTab());
    QTest::qWait(120);

    // Undo and redo announce themselves only while notifications are on; a push announces nothing.
    const int beforePush = windowProbe(window).panelRefreshes();
    // Toggling the visibility of a set pushes an undo step without a refresh, and the undo and
    // redo below then have a step to work on.
    windowProbe(window).onSetVisibilityToggleRequested(0);
    QTest::qWait(120);
    EXPECT_EQ(windowProbe(window).panelRefreshes(), beforePush);
    project->undoStack.undo();
    // No wait is needed: the interval has passed since the last refresh, so the undo's notice is
    // served at once.
    EXPECT_EQ(windowProbe(window).panelRefreshes(), beforePush + 1);
    QTest::qWait(120);
    project->setReady(false);
    project->undoStack.redo();
    // A refresh could also come late, so the unchanged count means something only after the
    // interval has passed.
    QTest::qWait(120);
    EXPECT_EQ(windowProbe(window).panelRefreshes(), beforePush + 1);
    project->setReady(true);
}

// Every way of opening a file that cannot be read says which file it was, why, and that the open
// project stayed; and it did: same project, path, unsaved mark, history, layers and recent files.
TEST_F(ProjectLifecycleGlWidgetTest, AFailedOpenNamesTheFileAndTheReasonAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(newSavedBox());
    const QString saved = path("box.tsl");
    Project* project = windowProbe(window).currentProject();
    // Gives the open project something to lose: an unsaved mark, an undo step and a layer, which
    // are compared after each failed open.
    windowProbe(window).layersPanelWidget()->onAddPaintLayer();
    ASSERT_TRUE(windowProbe(window).files().isDirty());
    const std::size_t steps = project->undoStack.undoCommands.size();
    const std::size_t layers = project->textureSets.at(0).layerStack.layers.size();

    // Writes an archive that holds document.json and nothing else, or no entry at all when
    // document is null. Both are sound archives, so the open fails on the contents and not on the
    // container.
    const auto archive = [&](const char* name, const QByteArray* document) {
        TslArchive a;
        if (document)
            a.addEntry("document.json", *document);
        QString error;
        EXPECT_TRUE(a.writeToFile(path(name), error)) << error.toStdString();
        return path(name);
    };
    // The -x is not a JSON value, so the parser fails in the middle of an otherwise plausible
    // document.
    const QByteArray badJson = R"({"schemaVersion": 1, "textureSets": [-x]})";
    struct File
    {
        const char* what;
        QString path;
        bool chosenInTheDialog; // the file dialog offers existing files only
    };
    const File files[] = {
        {"not an archive", [&] { EXPECT_TRUE(test::writeBytes(path("text.tsl"), "not an archive")); return path("text.tsl"); }(), true},
        {"no document", archive("nodoc.tsl", nullptr), true},
        {"a document that does not parse", archive("badjson.tsl", &badJson), true},
        {"a file that is gone", path("gone.tsl"), false},
    };
    // The recent files list one of the failing files; the others are put at its top to be opened.
    const QStringList recentBefore = {path("gone.tsl"), saved};
    for (const char* route : {"File › Open", "Recent Files"}) {
        for (const File& file : files) {
            // One side is a std::string so that the text is compared; two plain character pointers
            // would be compared by address.
            if (route == std::string("File › Open") && !file.chosenInTheDialog)
                continue;
            SCOPED_TRACE(std::string(route) + ": " + file.what);
            // What the reader says of the file, as the oracle of the reason.
            Project scratch;
            std::vector<ProjectTexture> records;
            QString reason;
            ASSERT_FALSE(ProjectFile::load(scratch, records, file.path, reason));
            ASSERT_FALSE(reason.isEmpty());
            // The message puts its own full stop after the reason, so one that the reader already
            // wrote is dropped to avoid two in a row.
            if (reason.endsWith(QLatin1Char('.')))
                reason.chop(1);
            const QString expected = QStringLiteral("Could not open %1: %2. The open project is unchanged.")
                                         .arg(QFileInfo(file.path).fileName(), reason);

            // Earlier rounds may have put their file at the top of the list, so each round starts
            // from the same one. The menu is refreshed after the write to show it.
            RecentFiles::write(recentBefore);
            windowProbe(window).files().refreshRecentFilesMenu();
            QString shown;
            test::ModalAnswers answers(window.get());
            // The project is unsaved in each round, so the prompt comes first, then the file
            // dialog on the File › Open route, then the failure box. Discard has to leave the
            // changes in place when the open then fails.
            answers.expect<QMessageBox>([](QMessageBox* box) { test::findButton(box, QStringLiteral("Discard"))->click(); });
            if (route == std::string("File › Open"))
                answers.expect<QFileDialog>([&](QFileDialog* dialog) { test::typeIntoFileDialog(dialog, file.path); });
            answers.expect<QMessageBox>([&](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Open Failed"));
                shown = box->text();
                box->accept();
            });
            QStringList listBefore = RecentFiles::read();
            if (route == std::string("File › Open")) {
                windowProbe(window).files().onOpenProject();
            } else {
                QAction* entry = nullptr;
                // Entries are matched by the full path in their data. Of the failing files,
                // gone.tsl is in the list from the start; for the others nothing is found and the
                // block below adds them.
                for (QAction* a : windowProbe(window).files().recentFilesMenu()->actions())
                    entry = a->data().toString() == file.path ? a : entry;
                if (!entry) {
                    RecentFiles::write(QStringList{file.path} + recentBefore);
                    windowProbe(window).files().refreshRecentFilesMenu();
                    // The file was written at the head of the list, so its entry is the first in
                    // the refreshed menu.
                    entry = windowProbe(window).files().recentFilesMenu()->actions().value(0);
                }
                ASSERT_TRUE(entry);
                // Read again because the block above may have changed the list; the comparison at
                // the end needs its state just before the open.
                listBefore = RecentFiles::read();
                entry->trigger();
            }
            EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
            EXPECT_EQ(shown, expected);

            EXPECT_EQ(windowProbe(window).currentProject(), project);
            EXPECT_EQ(windowProbe(window).files().projectPath(), saved);
            EXPECT_FALSE(windowProbe(window).files().isLoadDraining());
            // The mark and title are read after the window has settled, so a drain started by
            // mistake would have had time to clear them.
            EXPECT_TRUE(settle());
            EXPECT_TRUE(windowProbe(window).files().isDirty());
            EXPECT_EQ(window->windowTitle(), title("box.tsl", true));
            EXPECT_EQ(project->undoStack.undoCommands.size(), steps);
            EXPECT_EQ(project->textureSets.at(0).layerStack.layers.size(), layers);
            EXPECT_TRUE(project->isReady());
            EXPECT_EQ(RecentFiles::read(), listBefore) << "a failed file is neither added nor moved";
        }
    }
}

// Create and Open frame the whole mesh alike, also in a view taller than wide and from the angle
// the user left the camera at: a project stores no camera, so Open frames as Create does.
TEST_F(ProjectLifecycleGlWidgetTest, CreateAndOpenFrameTheWholeMeshAlikeInAViewTallerThanWide)
{
    // The docks keep their widths, so a narrower window narrows the view.
    window->resize(1200, 900);
    Viewport3D& v = view();
    // The new size arrives through the event loop, so the test waits for it. The factor 0.8 asks
    // for a view clearly taller than wide, where the width limits what fits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.width() < 0.8 * v.height(); }))
        << v.width() << " x " << v.height();
    const QString mesh = path("cube.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::meshObj(*test::makeTwoMaterialCube())));
    // The corners of the 2-unit cube that fall outside the view.
    const auto cutOff = [&] {
        QStringList outside;
        // The three low bits of the index choose the signs of x, y and z: corner 5 is binary 101,
        // which gives (1, -1, 1).
        for (int corner = 0; corner < 8; ++corner) {
            const QVector3D p(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1);
            const QPointF at = worldToScreen(&v, p);
            if (!QRectF(v.rect()).contains(at))
                outside.append(QStringLiteral("%1 at %2,%3").arg(corner).arg(at.x()).arg(at.y()));
        }
        // Empty when the whole cube is in view; otherwise the failure message names the corners
        // and where they landed.
        return outside.join(QStringLiteral("; ")).toStdString();
    };

    newProject(mesh);
    ASSERT_TRUE(drained());
    EXPECT_EQ(cutOff(), "") << "after Create";
    // A copy, not a reference, since the view's camera is about to be turned.
    const OrbitCamera created = v.camera();

    // The user turns the view with an Alt-drag, saves, and opens the project again.
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // Built by hand so that Alt is held in each event. A move names no button as its cause but
        // reports the left one as held, which makes it a drag.
        QMouseEvent event(type, at, v.mapToGlobal(at), button, buttons, Qt::AltModifier);
        QApplication::sendEvent(&v, &event);
    };
    const QPointF from = QRectF(v.rect()).center();
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Ten steps of (-8, -6) end at (-80, -60), the point of the release below, so the release adds
    // no jump.
    for (int i = 1; i <= 10; ++i)
        send(QEvent::MouseMove, from + QPointF(-8.0 * i, -6.0 * i), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPointF(-80, -60), Qt::LeftButton, Qt::NoButton);
    const float yaw = v.camera().yaw, pitch = v.camera().pitch;
    // Without these a drag that did nothing would go unnoticed, and the later checks of the angle
    // would prove nothing.
    ASSERT_NE(yaw, created.yaw);
    ASSERT_NE(pitch, created.pitch);
    // A camera the user moved stays where it is when the view changes shape.
    const QSize viewSize = v.size();
    window->resize(window->width(), window->height() - 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.size() != viewSize; }));
    EXPECT_EQ(v.camera().target, created.target);
    EXPECT_FLOAT_EQ(v.camera().distance, created.distance);
    EXPECT_EQ(v.camera().yaw, yaw);
    // The former size is brought back because framing depends on the shape of the view; the
    // distance after Open can then be compared with the one after Create.
    window->resize(window->width(), window->height() + 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.size() == viewSize; }));
    windowProbe(window).files().setProjectPath(path("cube.tsl"));
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());
    // The project has just been saved, so Open goes straight to the file dialog without a prompt.
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, path("cube.tsl"));
    ASSERT_TRUE(drained());
    EXPECT_EQ(windowProbe(window).files().projectPath(), path("cube.tsl"));
    EXPECT_EQ(cutOff(), "") << "after Open";
    EXPECT_EQ(v.camera().target, created.target);
    EXPECT_FLOAT_EQ(v.camera().distance, created.distance);
    // Open frames the mesh anew but keeps the user's angle: target and distance equal those after
    // Create, while yaw and pitch are still those of the drag.
    EXPECT_EQ(v.camera().yaw, yaw);
    EXPECT_EQ(v.camera().pitch, pitch);
}

} // namespace
