// Presses that change no document state cost the window a draw at most: no replay, composite,
// mask evaluation or dilation runs for a click on a toolbar, a dock or a menu, and a toolbar press
// that changes nothing draws no viewport frame at all.
#include "AppTestSupport.h"
#include "WindowPaintFixtures.h"
#include "support/RendererProbe.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/kit/LayerRowWidgets.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tsln;

namespace {

// Compares the renderer's work counters before and after presses in a real window with a quad
// open. The fixture supplies the counter access and finds toolbar buttons by their action. The
// test first brings the window to rest, then runs a table of presses, each followed by drawn
// frames and a comparison. It ends with a press after which it draws nothing itself, and with a
// stroke that must raise a counter, so that unchanged counts elsewhere mean something.
class IdleFrameGlWidgetTest : public test::PaintingWindowTest
{
protected:
    IdleFrameGlWidgetTest() : PaintingWindowTest(20000) {}

    // Handed out by reference: a caller that needs a baseline has to copy it before the press.
    const render::FrameState::WorkCounts& work()
    {
        return test::RendererProbe(*view().session().renderer()).frameState().work;
    }

    // The button of a toolbar of the window showing `action`.
    QWidget* toolbarButton(QAction* action)
    {
        for (QToolBar* bar : window->findChildren<QToolBar*>()) {
            if (QWidget* w = bar->widgetForAction(action))
                return w;
        }
        // Null when no toolbar has a widget for the action.
        return nullptr;
    }
};

TEST_F(IdleFrameGlWidgetTest, PressesThatChangeNothingRunNoDocumentWork)
{
    ASSERT_TRUE(openQuad());
    // Work left over from opening must finish first, or it would be counted against the first
    // press.
    ASSERT_TRUE(settle());
    Project* project = windowProbe(window).currentProject();
    const LayerStack& stack = project->textureSets[0].layerStack;
    const std::uint32_t activeLayer = stack.activeLayerId;
    LayersPanel& layers = *windowProbe(window).layersPanelWidget();

    ClickableRow* activeRow = nullptr;
    QLayout* rows = layers.rowsWidget()->layout();
    for (int i = 0; i < rows->count(); ++i) {
        // A layout item without a widget, or with another kind of widget, casts to null and is
        // skipped.
        auto* row = dynamic_cast<ClickableRow*>(rows->itemAt(i)->widget());
        if (row && row->layerId == activeLayer)
            activeRow = row;
    }
    ASSERT_TRUE(activeRow);
    QAction* uvMode = nullptr;
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            if (action->text() == QStringLiteral("UV"))
                uvMode = action;
        }
    }
    ASSERT_TRUE(uvMode);
    // The mode has to be on already, or pressing its button would be a real change.
    ASSERT_TRUE(uvMode->isChecked());

    struct Press
    {
        const char* what;
        std::function<void()> press;
    };
    // The idle entry presses nothing and so shows that drawing frames alone adds no document work.
    const std::vector<Press> presses = {
        {"an idle frame", [] {}},
        {"a click on the active layer's row",
         [&] {
             QTest::mouseClick(activeRow, Qt::LeftButton, Qt::NoModifier, QPoint(2, activeRow->height() / 2));
         }},
        {"the File menu opened and closed",
         [&] {
             QMenu* file = window->menuBar()->actions().value(0)->menu();
             ASSERT_TRUE(file);
             // popup() returns at once, where exec() would block until the menu closed and never
             // reach hide().
             file->popup(window->mapToGlobal(QPoint(10, 10)));
             QTest::qWait(50);
             file->hide();
         }},
        {"the checked projection mode pressed again",
         [&] { QTest::mouseClick(toolbarButton(uvMode), Qt::LeftButton); }},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        const render::FrameState::WorkCounts before = work();
        p.press();
        // Lets events queued by the press run before the frames below, so that work they ask for
        // shows in the counts.
        QTest::qWait(50);
        frame();
        frame();
        const render::FrameState::WorkCounts& after = work();
        // Without a drawn frame the equal counts below would prove nothing.
        EXPECT_GT(after.frames, before.frames);
        EXPECT_EQ(after.replaySteps, before.replaySteps);
        EXPECT_EQ(after.compositeEpisodes, before.compositeEpisodes);
        EXPECT_EQ(after.bakeSteps, before.bakeSteps);
    }
    EXPECT_EQ(stack.activeLayerId, activeLayer);
    // A press that recorded an undo step would have changed the document, even if the counters
    // stood still.
    EXPECT_TRUE(project->undoStack.undoCommands.empty());

    // A toolbar press that changes nothing asks the viewport for no frame: only the toolbar repaints.
    const std::uint64_t framesBefore = work().frames;
    QTest::mouseClick(toolbarButton(uvMode), Qt::LeftButton);
    // No frame() here, unlike in the loop: the count may rise only if the press itself causes a
    // draw.
    QTest::qWait(100);
    EXPECT_EQ(work().frames, framesBefore);

    // The counters count: a stroke composites.
    const std::uint64_t compositesBefore = work().compositeEpisodes;
    useBaseColour();
    ASSERT_TRUE(strokeAcrossQuad({1.0f, 0.0f, 0.0f, 1.0f}, 0.5f));
    ASSERT_TRUE(settle());
    EXPECT_GT(work().compositeEpisodes, compositesBefore);
}

} // namespace
