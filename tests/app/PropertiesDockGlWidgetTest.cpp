// The Properties dock in the main window, driven by mouse events: a fill layer added and selected in
// the Layers dock shows its channels, a value drag and a colour pick reach the composite, and
// Edit › Undo brings the composites and the dock's controls back.
#include "AppTestSupport.h"
#include "WindowPaintFixtures.h"
#include "panels/FillLayerFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/PropertiesPanel.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QColorDialog>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

// Judges each edit in three places: the undo stack's length and top command, the layer in the
// model, and the composite read back from the session. Channel blocks are fetched anew at each
// use, because an edit can replace the widgets behind them. Reference images are taken after
// settle() and before the first edit, so the state after the two undos can be compared with them
// exactly.
class PropertiesDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    PropertiesDockGlWidgetTest() : PaintingWindowTest(20000) {}

    LayersPanel& layers() { return *windowProbe(window).layersPanelWidget(); }
    PropertiesPanel& properties() { return *windowProbe(window).properties(); }

    // A failed ASSERT leaves only this helper, not the test, so the callers check the page that
    // the click should have brought up.
    void clickRow(const char* name)
    {
        test::RowView row = test::rowNamed(layers(), QString::fromUtf8(name));
        ASSERT_TRUE(row.row) << name;
        QTest::mouseClick(row.row, Qt::LeftButton, Qt::NoModifier, QPoint(2, row.row->height() / 2));
        test::dropOldRows();
    }
    // Takes the first tool button whose tooltip equals the text exactly; with no match the failure
    // message is the tooltip searched for.
    void clickButton(const char* tip)
    {
        for (QToolButton* b : layers().findChildren<QToolButton*>()) {
            if (b->toolTip() == QString::fromUtf8(tip)) {
                QTest::mouseClick(b, Qt::LeftButton);
                test::dropOldRows();
                return;
            }
        }
        FAIL() << tip;
    }
    QImage composite(int channel) { return windowProbe(window).view3d()->session().readbacks.readChannelComposite(0, channel); }
    std::vector<test::ChannelBlock> blocks() { return test::channelBlocks(*properties().fillLayerEditor()); }
};

TEST_F(PropertiesDockGlWidgetTest, AFillLayerSelectedInTheLayersDockIsEditedChannelByChannel)
{
    ASSERT_TRUE(openQuad());
    Viewport3D& view = *windowProbe(window).view3d();
    Project* project = windowProbe(window).currentProject();
    LayerStack& stack = project->textureSets[0].layerStack;
    const int base = channelOf(ChannelKind::BaseColor);
    const int rough = channelOf(ChannelKind::Roughness);
    // Both numbers index arrays through std::size_t below, where a negative one would become a
    // huge index.
    ASSERT_TRUE(base >= 0 && rough >= 0);
    ASSERT_TRUE(properties().isVisible());
    EXPECT_EQ(properties().currentPage(), PropertiesPanel::kBrushPage) << "the new project's paint layer";

    // A fill layer from the Layers dock's toolbar, then selected again by a click on its row.
    clickButton("Add Fill layer");
    EXPECT_EQ(properties().currentPage(), PropertiesPanel::kFillPage);
    // Adding the layer has already brought up the fill page, so the paint layer is selected in
    // between; otherwise the click on "Fill" would have no page change to show.
    clickRow("Layer 1");
    EXPECT_EQ(properties().currentPage(), PropertiesPanel::kBrushPage);
    clickRow("Fill");
    ASSERT_EQ(properties().currentPage(), PropertiesPanel::kFillPage);
    const std::uint32_t fillId = stack.activeLayerId;
    ASSERT_EQ(properties().fillLayerEditor()->targetLayerId(), fillId);
    ASSERT_TRUE(properties().fillLayerEditor()->isVisible());
    // A copy, not a reference: the edits below change the layer in place, and the checks after the
    // undos need its old values.
    const Layer before = *stack.findLayer(fillId);
    ASSERT_TRUE(settle());
    const QImage rough0 = composite(rough);
    const QImage base0 = composite(base);
    ASSERT_FALSE(rough0.isNull() || base0.isNull());
    const QPoint centre(rough0.width() / 2, rough0.height() / 2);
    // Counted after the layer was added, so the drag must give steps + 1 and the colour pick steps
    // + 2, whatever the stack held before.
    const std::size_t steps = project->undoStack.undoCommands.size();

    // Roughness by a drag across its slider: one step, and the composite shows the value.
    ParamSlider* slider = blocks()[std::size_t(rough)].slider;
    ASSERT_TRUE(slider);
    const double y = slider->height() / 2.0;
    // The drag ends at nine tenths of the width, hence a value near 0.9; the 0.02 leaves room for
    // the slider's geometry.
    test::mouseDragAcross(slider, QPointF(0.1 * slider->width(), y), QPointF(0.9 * slider->width(), y));
    ASSERT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), "Edit Channel Fill");
    // The composite is compared with the value the model really holds, not with 0.9. If it were
    // exactly 0.9, the expected byte would be 229.5 and readings from 228 to 231 would pass.
    const float roughness = stack.findLayer(fillId)->channelFills[std::size_t(rough)][0];
    EXPECT_NEAR(roughness, 0.9f, 0.02f);
    ASSERT_TRUE(settle());
    EXPECT_NEAR(qRed(composite(rough).pixel(centre)), roughness * 255.0f, 1.5f);

    // The oracle: the base colour written into the model directly, composited, then taken back.
    const QColor picked(40, 160, 220);
    std::array<float, 4>& fill = stack.findLayer(fillId)->channelFills[std::size_t(base)];
    const std::array<float, 4> oldColour = fill;
    // Components run from 0 to 1, so 40, 160, 220 becomes about 0.157, 0.627, 0.863, with an
    // opaque alpha.
    fill = {float(picked.redF()), float(picked.greenF()), float(picked.blueF()), 1.0f};
    // The write above went past the undo commands, so the test itself marks the layers and the
    // first set's composite before it waits for the new image.
    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(0, false, true));
    ASSERT_TRUE(settle());
    const QImage oracle = composite(base);
    // The old colour must be back before the dialog is used: the pick then starts from the
    // original state, and its undo has base0 to return to.
    stack.findLayer(fillId)->channelFills[std::size_t(base)] = oldColour;
    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(0, false, true));
    ASSERT_TRUE(settle());
    ASSERT_EQ(composite(base), base0);
    // If the picked colour looked like the old one, the later match with the oracle would prove
    // nothing.
    ASSERT_NE(oracle, base0);

    // The same colour through the swatch and the colour dialog.
    {
        // The answer is registered before the click that opens the dialog, and the object stays in
        // scope until the wait below has seen it used.
        test::ModalAnswers answers(window.get());
        answers.expect<QColorDialog>([picked](QColorDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Base Color");
            EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
            dialog->setCurrentColor(picked);
            dialog->accept();
        });
        QTest::mouseClick(blocks()[std::size_t(base)].swatch, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 5000));
        QCoreApplication::processEvents();
        test::dropOldRows();
    }
    ASSERT_EQ(project->undoStack.undoCommands.size(), steps + 2);
    EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), "Base Color");
    ASSERT_TRUE(settle());
    // Exact equality over the whole image, as both routes should leave the same four floats in the
    // model.
    EXPECT_EQ(composite(base), oracle);

    // Edit › Undo twice: the composites and, after the panel refresh, the dock's controls.
    test::chooseFromMenu(*window, "&Edit", "Undo Base Color");
    test::chooseFromMenu(*window, "&Edit", "Undo Edit Channel Fill");
    const Layer& undone = *stack.findLayer(fillId);
    EXPECT_EQ(undone.channelFills[std::size_t(base)], before.channelFills[std::size_t(base)]);
    EXPECT_EQ(undone.channelFills[std::size_t(rough)][0], before.channelFills[std::size_t(rough)][0]);
    ASSERT_TRUE(settle());
    EXPECT_EQ(composite(base), base0);
    EXPECT_EQ(composite(rough), rough0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The slider is looked up again on each poll, since the refresh can replace the
            // blocks; a pointer kept from before could refer to a deleted widget.
            test::dropOldRows();
            ParamSlider* shown = blocks()[std::size_t(rough)].slider;
            return shown && shown->value() == double(before.channelFills[std::size_t(rough)][0]);
        },
        2000));
    const std::array<float, 4>& colour = before.channelFills[std::size_t(base)];
    // The swatch shows only red, green and blue, so the expected colour is built from the first
    // three components and alpha is left out.
    EXPECT_EQ(blocks()[std::size_t(base)].swatch->color(), QColor(swatchHex(colour[0], colour[1], colour[2])));
}

} // namespace
