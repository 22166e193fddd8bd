// The Layers dock in the main window, driven by mouse and key events: rows, toolbar, a stroke under
// a fill layer's blend mode read back from the composite, Edit › Undo, the Layer menu's mask entry
// and the tool keys after a click in the panel.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"
#include "support/ComboPopups.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/kit/LayerRowWidgets.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

// The texture row the stroke crosses: height 0.75 on the quad, which the OBJ's upward v puts a
// quarter down the texture.
constexpr float kStrokeRow = 0.25f;
constexpr float kOtherRow = 0.75f;

class LayersDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    LayersDockGlWidgetTest() : PaintingWindowTest(20000) {}

    LayersPanel& panel() { return *windowProbe(window).layersPanelWidget(); }

    std::vector<ClickableRow*> rows()
    {
        std::vector<ClickableRow*> found;
        QLayout* layout = panel().rowsWidget()->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (auto* row = dynamic_cast<ClickableRow*>(layout->itemAt(i)->widget()))
                found.push_back(row);
        }
        return found;
    }
    QString nameOf(ClickableRow* row)
    {
        QLayout* parts = row->layout();
        for (int i = 0; i < parts->count(); ++i) {
            if (auto* name = dynamic_cast<EditableLabel*>(parts->itemAt(i)->widget()))
                return name->text();
        }
        return QString();
    }
    QString rowNames()
    {
        QStringList names;
        for (ClickableRow* row : rows())
            names << nameOf(row);
        return names.join(", ");
    }
    ClickableRow* row(const QString& name)
    {
        for (ClickableRow* r : rows()) {
            if (nameOf(r) == name)
                return r;
        }
        return nullptr;
    }
    void clickRow(const QString& name)
    {
        ClickableRow* r = row(name);
        ASSERT_TRUE(r) << name.toStdString();
        QTest::mouseClick(r, Qt::LeftButton, Qt::NoModifier, QPoint(2, r->height() / 2));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void clickButton(const char* tip)
    {
        QToolButton* found = nullptr;
        for (QToolButton* b : panel().findChildren<QToolButton*>()) {
            if (b->toolTip() == QString::fromUtf8(tip))
                found = b;
        }
        ASSERT_TRUE(found) << tip;
        ASSERT_TRUE(found->isEnabled()) << tip;
        QTest::mouseClick(found, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void chooseFromMenu(const char* menuTitle, const char* entry)
    {
        test::chooseFromMenu(*window, menuTitle, entry);
    }

    QRgb compositeAt(float u, float v)
    {
        const QImage image = windowProbe(window).view3d()->session().readbacks.readChannelComposite(0, channel);
        if (image.isNull())
            return 0;
        return image.pixel(int(u * image.width()), int(v * image.height()));
    }

    int channel = 0;
};

// Each component within `tolerance` of the other's.
bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

float toLinear(float srgb)
{
    return srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f);
}

std::string hex(QRgb c)
{
    return QColor(c).name().toStdString();
}

TEST_F(LayersDockGlWidgetTest, RowsToolbarHeaderUndoAndMenuDriveTheComposite)
{
    ASSERT_TRUE(openQuad());
    Project* project = windowProbe(window).currentProject();
    TextureSet& set = project->textureSets[0];
    channel = useBaseColour();
    ASSERT_TRUE(panel().isVisible());

    // 1. The new project's layers, top first.
    EXPECT_EQ(rowNames(), "Layer 1, Base");

    // 2. A fill layer on top, then "Layer 1" moved above it.
    clickButton("Add Fill layer");
    EXPECT_EQ(rowNames(), "Fill, Layer 1, Base");
    clickRow("Layer 1");
    clickButton("Move selected layer up");
    EXPECT_EQ(rowNames(), "Layer 1, Fill, Base");
    const Layer* fill =
        set.layerStack.layers[1].kind == LayerKind::Fill ? &set.layerStack.layers[1] : nullptr;
    ASSERT_TRUE(fill);
    const std::array<float, 4> fillColour = fill->channelFills[size_t(channel)];
    const std::uint32_t paintId = set.layerStack.activeLayerId;
    ASSERT_EQ(set.layerStack.findLayer(paintId)->name, "Layer 1");

    // 3. A white stroke across the quad: white inside it, the fill's colour elsewhere.
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    Brush& brush = project->brush;
    const QPointF left = worldToScreen(&view(), QVector3D(0.2f, 0.75f, 0.0f));
    const QPointF right = worldToScreen(&view(), QVector3D(0.8f, 0.75f, 0.0f));
    brush.sizePixels = float((right - left).manhattanLength() / 0.6 * 0.06);
    test::mouseDragAcross(&view(), left, right);
    ASSERT_TRUE(settle());
    const QRgb outside = compositeAt(0.5f, kOtherRow);
    EXPECT_TRUE(near(compositeAt(0.5f, kStrokeRow), qRgb(255, 255, 255)))
        << hex(compositeAt(0.5f, kStrokeRow));
    // The composite may hold the picked colour as it is or in linear light.
    const QColor picked = QColor::fromRgbF(fillColour[0], fillColour[1], fillColour[2]);
    const QColor linear =
        QColor::fromRgbF(toLinear(fillColour[0]), toLinear(fillColour[1]), toLinear(fillColour[2]));
    EXPECT_TRUE(near(outside, picked.rgb()) || near(outside, linear.rgb()))
        << hex(outside) << " for " << hex(picked.rgb()) << " or " << hex(linear.rgb());
    ASSERT_FALSE(near(outside, qRgb(255, 255, 255), 30))
        << "the fill is too light to tell the stroke from it";

    // 4. Multiply from the header's combo: white times the colour below is that colour.
    QComboBox* combo = panel().blendModeCombo();
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(test::waitTillOpenComboListTakesClicks(combo));
    const QModelIndex multiply = combo->model()->index(combo->findData(int(BlendMode::Multiply)), 0);
    list->scrollTo(multiply);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(multiply).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
    EXPECT_EQ(set.layerStack.findLayer(paintId)->blendMode, BlendMode::Multiply);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(near(compositeAt(0.5f, kStrokeRow), outside)) << hex(compositeAt(0.5f, kStrokeRow));

    // 5. Edit › Undo names the step and brings the white stroke back.
    EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), "Undo Set Blend Mode");
    chooseFromMenu("&Edit", "Undo Set Blend Mode");
    EXPECT_EQ(set.layerStack.findLayer(paintId)->blendMode, BlendMode::Normal);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(near(compositeAt(0.5f, kStrokeRow), qRgb(255, 255, 255)))
        << hex(compositeAt(0.5f, kStrokeRow));
    EXPECT_EQ(combo->currentText(), "Normal");

    // 6. Layer › Add Black mask gives the active layer a mask; a second time records nothing.
    const size_t steps = project->undoStack.undoCommands.size();
    chooseFromMenu("&Layer", "Add Black mask");
    ASSERT_TRUE(set.layerStack.findLayer(paintId)->mask);
    EXPECT_TRUE(set.layerStack.findLayer(paintId)->mask->initialBlack);
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    std::vector<ClickableThumb*> thumbs;
    QLayout* parts = row("Layer 1")->layout();
    for (int i = 0; i < parts->count(); ++i) {
        if (auto* thumb = dynamic_cast<ClickableThumb*>(parts->itemAt(i)->widget()))
            thumbs.push_back(thumb);
    }
    ASSERT_EQ(thumbs.size(), 2u) << "content and mask thumbnails";
    EXPECT_EQ(thumbs[1]->objectName(), "maskThumb");
    EXPECT_TRUE(thumbs[1]->property("black").toBool());
    chooseFromMenu("&Layer", "Add White mask");
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    EXPECT_TRUE(set.layerStack.findLayer(paintId)->mask->initialBlack);

    // The eye is a step whose undo from the Edit menu reaches the row through the panel refresh.
    const auto eyeShows = [&](const char* picture) {
        QLayout* parts = row("Layer 1")->layout();
        auto* eye = dynamic_cast<ClickableLabel*>(parts->itemAt(0)->widget());
        const QImage expected = QPixmap(QString::fromLatin1(picture))
                                    .scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .toImage();
        return eye && eye->pixmap().toImage().convertToFormat(expected.format()) == expected;
    };
    ASSERT_TRUE(eyeShows(":/icons/EYE_ON.png"));
    {
        QLayout* parts = row("Layer 1")->layout();
        QWidget* eye = parts->itemAt(0)->widget();
        QTest::mouseClick(eye, Qt::LeftButton, Qt::NoModifier, eye->rect().center());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(set.layerStack.findLayer(paintId)->visible);
    EXPECT_TRUE(eyeShows(":/icons/EYE_OFF.png"));
    chooseFromMenu("&Edit", "Undo Toggle Layer Visibility");
    EXPECT_TRUE(set.layerStack.findLayer(paintId)->visible);
    EXPECT_TRUE(QTest::qWaitFor([&] { return eyeShows(":/icons/EYE_ON.png"); }, 2000));

    // 7. After a click on a row a tool key still reaches the viewport.
    clickRow("Fill");
    const float size = brush.sizePixels;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window.get(), Qt::Key_BracketRight);
    EXPECT_GT(brush.sizePixels, size);

    // 8. A paint layer over "Layer 1" merges down into it on the GPU, as one step.
    clickButton("Add Paint layer");
    EXPECT_EQ(rowNames(), "Layer 2, Layer 1, Fill, Base");
    clickButton("Merge Down (Paint onto Paint only)");
    EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), "Undo Merge Down");
    EXPECT_EQ(rowNames(), "Layer 1, Fill, Base");
    ASSERT_TRUE(settle());
}

// A click on a row takes the keyboard into the panel, so that its keys work with the pointer still
// over the dock; a name being edited keeps the keyboard when it is clicked into.
TEST_F(LayersDockGlWidgetTest, AClickOnARowGivesThePanelItsKeysAndANameBeingEditedKeepsThem)
{
    ASSERT_TRUE(openQuad());
    Project* project = windowProbe(window).currentProject();
    const LayerStack& stack = project->textureSets[0].layerStack;
    // The keyboard starts in the viewport, as after a stroke.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    view().setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().hasFocus(); }));
    // Keys go where the window system sends them: to the widget that holds the keyboard.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), key, modifiers);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    clickRow("Layer 1");
    QTest::mouseMove(panel().rowsWidget(), panel().rowsWidget()->rect().center());
    EXPECT_TRUE(panel().isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(rowNames(), "Folder, Layer 1, Base");
    EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), "Undo Add Folder");
    ASSERT_TRUE(stack.activeLayer());
    EXPECT_EQ(stack.activeLayer()->kind, LayerKind::Folder);
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rowNames(), "Layer 1, Base");
    EXPECT_EQ(windowProbe(window).undoMenuAction()->text(), "Undo Ungroup Folder");

    // A double-click on a name edits it; a click into the field keeps its keyboard, so typing
    // goes on in it.
    clickRow("Layer 1");
    const auto nameField = [&]() -> EditableLabel* {
        ClickableRow* r = row("Layer 1");
        return r ? r->findChild<EditableLabel*>() : nullptr;
    };
    EditableLabel* name = nameField();
    ASSERT_TRUE(name);
    const QPoint at = name->rect().center();
    QTest::mousePress(name, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(name, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(name, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(name, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(nameField(), name);
    ASSERT_TRUE(name->isEditing());
    EXPECT_EQ(QApplication::focusWidget(), name);
    QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(2, name->height() / 2));
    EXPECT_EQ(QApplication::focusWidget(), name);
    EXPECT_TRUE(name->isEditing());
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Rim"));
    press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(rowNames(), "Rim, Base");
    EXPECT_EQ(stack.layers.back().name, "Rim");
}

} // namespace
