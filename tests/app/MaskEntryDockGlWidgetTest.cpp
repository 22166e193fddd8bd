// The mask entry editor in the main window's Properties dock, by mouse events: a Levels effect added
// from the layer menu shows its levels editor over the layer's histogram, a drag of the output
// white handle is one undo step that darkens the composite as the same value written into the model
// does, and Edit › Undo restores it exactly.
#include "AppTestSupport.h"
#include "PopupChooser.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/LevelsWidget.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportReadbacks.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tsln;

namespace {

// The texture row the stroke crosses (height 0.75 on the quad).
constexpr float kEntryDockStrokeRow = 0.25f;

class MaskEntryDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    MaskEntryDockGlWidgetTest() : PaintingWindowTest(20000) {}

    LayersPanel& layers() { return *window->layersPanelWidget(); }
    PropertiesPanel& properties() { return *window->properties(); }
    Project& project() { return *window->currentProject(); }
    QImage composite(int channel) { return window->view3d()->readbacks.readChannelComposite(0, channel); }
};

TEST_F(MaskEntryDockGlWidgetTest, ALevelsEffectIsEditedInTheDockAndUndoneExactly)
{
    ASSERT_TRUE(openQuad());
    const int base = channelOf(ChannelKind::BaseColor);
    ASSERT_GE(base, 0);
    project().textureSets[0].activeChannelIndex = base;
    LayerStack& stack = project().textureSets[0].layerStack;
    const std::uint32_t paintId = stack.layers[1].id;

    // A white stroke on "Layer 1".
    ASSERT_TRUE(strokeAcrossQuad({1.0f, 1.0f, 1.0f, 1.0f}, 0.75f));
    ASSERT_TRUE(settle());

    // A Levels effect from the layer menu: the dock shows its editor, over a histogram of the
    // layer's base colour that holds the stroke.
    ClickableRow* row = test::rowNamed(layers(), QStringLiteral("Layer 1")).row;
    ASSERT_TRUE(row);
    ASSERT_TRUE(test::rightPressChoosing(row, QStringLiteral("Add Effect/Levels"), QPoint(2, row->height() / 2)));
    ASSERT_TRUE(stack.findLayer(paintId)->effects);
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kMaskEntryPage);
    MaskEntryEditor* editor = properties().maskEntryEditor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->kindLabel()->text(), "Filter · Levels");
    LevelsWidget* levels = editor->levelsWidget();
    ASSERT_TRUE(levels);
    ASSERT_TRUE(settle());
    // The page read its histogram when it was built; a refresh now reads the settled layer.
    properties().refresh();
    test::dropOldRows();
    levels = editor->levelsWidget();
    ASSERT_TRUE(levels);
    const ChannelHistogram& histogram = levels->histogram();
    EXPECT_GT(histogram.luminance[255], 0u) << "the white stroke";
    EXPECT_EQ(levels->componentMode(), 0);

    ASSERT_TRUE(settle());
    const QImage before = composite(base);
    ASSERT_FALSE(before.isNull());
    const QPoint onStroke(before.width() / 2, int(kEntryDockStrokeRow * before.height()));
    ASSERT_GT(qRed(before.pixel(onStroke)), 250);
    const std::size_t steps = project().undoStack.undoCommands.size();

    // The output white handle (output bar bottom at histogram height + 69, the handle under it)
    // dragged to the middle of the bar.
    const int outY = std::max(levels->height() - 116, 20) + 74;
    const int barWidth = levels->width() - 16;
    test::mouseDragAcross(levels, QPointF(8 + barWidth, outY), QPointF(8 + barWidth / 2, outY));
    ASSERT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_STREQ(project().undoStack.undoCommands.back()->name(), "Edit Out White");
    MaskEntry& entry = stack.findLayer(paintId)->effects->stack.back();
    const float outWhite = std::get<FilterLevelsParams>(entry.params).outHigh;
    EXPECT_NEAR(outWhite, 0.5f, 0.01f);
    ASSERT_TRUE(settle());
    const QImage darker = composite(base);
    EXPECT_LT(qRed(darker.pixel(onStroke)), 200);

    test::chooseFromMenu(*window, "&Edit", "Undo Edit Out White");
    ASSERT_TRUE(settle());
    EXPECT_EQ(composite(base), before);

    // The oracle: the same value written into the model directly composites as the drag did.
    std::get<FilterLevelsParams>(stack.findLayer(paintId)->effects->stack.back().params).outHigh = outWhite;
    view().markLayersChanged();
    view().markCompositeDirty(0, true, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(composite(base), darker);
}

} // namespace
