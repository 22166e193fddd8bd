// The Layers dock's menus and mask and effect blocks in the main window, by mouse and key events:
// a mask from the layer menu hides a stroke in the composite, a fill effect and its eye change it,
// mask entries are added from the mask's menu and moved and deleted by their row buttons, and a
// folder goes to the asset library as a smart material and comes back from it.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "PopupChooser.h"
#include "WindowPaintFixtures.h"

#include "panels/LayersPanelEntryFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "support/FileTestUtil.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

// The texture row the stroke crosses (height 0.75 on the quad).
constexpr float kMenuStrokeRow = 0.25f;

class LayerMenusGlWidgetTest : public test::PaintingWindowTest
{
protected:
    LayerMenusGlWidgetTest() : PaintingWindowTest(20000) {}

    LayersPanel& panel() { return *windowProbe(window).layersPanelWidget(); }
    Project& project() { return *windowProbe(window).currentProject(); }
    LayerStack& stack() { return project().textureSets[0].layerStack; }

    bool rightPressChoosing(QWidget* w, const QString& item, QPoint at = QPoint(-1, -1))
    {
        return test::rightPressChoosing(w, item, at);
    }
    bool rowMenu(const char* layer, const QString& item)
    {
        ClickableRow* row = test::rowNamed(panel(), QString::fromUtf8(layer)).row;
        return row && rightPressChoosing(row, item, QPoint(2, row->height() / 2));
    }
    void click(QWidget* w)
    {
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->isEnabled());
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        test::dropOldRows();
    }
    std::string undoText() { return windowProbe(window).undoMenuAction()->text().toStdString(); }

    QRgb strokeColour()
    {
        EXPECT_TRUE(settle());
        const QImage image = view().session().readbacks.readChannelComposite(0, channel);
        if (image.isNull())
            return 0;
        return image.pixel(image.width() / 2, int(kMenuStrokeRow * image.height()));
    }
    static bool white(QRgb c) { return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250; }

    std::string maskNames(std::uint32_t layerId)
    {
        std::string names;
        for (const MaskEntry& e : stack().findLayer(layerId)->mask->stack)
            names = e.name + (names.empty() ? "" : ", ") + names;
        return names;
    }

    int channel = 0;
};

TEST_F(LayerMenusGlWidgetTest, MasksEffectsEntriesAndSmartMaterialsFromTheDock)
{
    const QString library = path("library");
    test::SettingsSandbox::setValue(QStringLiteral("library/path"), library);
    ASSERT_TRUE(openQuad());
    channel = useBaseColour();
    ASSERT_EQ(test::treeText(stack().layers), "Base, Layer 1");
    ASSERT_EQ(stack().layers[0].kind, LayerKind::Fill);
    const std::uint32_t paintId = stack().layers[1].id;
    const QRgb fillColour = strokeColour();
    ASSERT_FALSE(white(fillColour));

    // 1. A white stroke on "Layer 1".
    ASSERT_TRUE(strokeAcrossQuad({1.0f, 1.0f, 1.0f, 1.0f}, 0.75f));
    ASSERT_TRUE(white(strokeColour()));

    // 2. A black mask from the layer menu hides the stroke; Undo brings it back.
    ASSERT_TRUE(rowMenu("Layer 1", QStringLiteral("Add Black Mask")));
    ASSERT_TRUE(stack().findLayer(paintId)->mask);
    EXPECT_EQ(undoText(), "Undo Add Mask");
    EXPECT_FALSE(white(strokeColour()));
    windowProbe(window).undoMenuAction()->trigger();
    test::dropOldRows();
    EXPECT_FALSE(stack().findLayer(paintId)->mask);
    EXPECT_TRUE(white(strokeColour()));

    // 3. A fill effect from the layer menu's "Add Effect": its block shows, the stroke takes the
    // channel's default, and the entry's eye turns it off and on.
    ASSERT_TRUE(rowMenu("Layer 1", QStringLiteral("Add Effect/Fill")));
    EXPECT_EQ(undoText(), "Undo Add Fill Effect");
    test::BlockView effects = test::blockUnder(panel(), "Layer 1", "effectSubStack");
    ASSERT_TRUE(effects.frame);
    EXPECT_EQ(effects.names(), "Fill");
    EXPECT_EQ(effects.entries[0].row->objectName(), "entrySel");
    EXPECT_FALSE(white(strokeColour()));
    click(effects.entries[0].eye);
    EXPECT_EQ(undoText(), "Undo Toggle Effect Visibility");
    EXPECT_TRUE(white(strokeColour()));
    click(test::blockUnder(panel(), "Layer 1", "effectSubStack").entries[0].eye);
    EXPECT_FALSE(white(strokeColour()));
    // A second effect from the block's "+" joins it on top.
    {
        test::PopupChooser chooser(QStringLiteral("Levels"));
        click(test::blockUnder(panel(), "Layer 1", "effectSubStack").add);
        EXPECT_TRUE(chooser.chosen);
    }
    EXPECT_EQ(undoText(), "Undo Add Layer Effect");
    EXPECT_EQ(test::blockUnder(panel(), "Layer 1", "effectSubStack").names(), "Levels, Fill");

    // Mask entries: a white mask, two entries from the mask thumbnail's menu, then the row buttons.
    ASSERT_TRUE(rowMenu("Layer 1", QStringLiteral("Add White Mask")));
    ASSERT_TRUE(rightPressChoosing(test::rowNamed(panel(), "Layer 1").mask, QStringLiteral("Add Generator/Position")));
    EXPECT_EQ(undoText(), "Undo Add Mask Generator");
    ASSERT_TRUE(rightPressChoosing(test::rowNamed(panel(), "Layer 1").mask, QStringLiteral("Add Filter/Blur")));
    EXPECT_EQ(undoText(), "Undo Add Mask Filter");
    EXPECT_EQ(maskNames(paintId), "Blur, Position");
    test::BlockView mask = test::blockUnder(panel(), "Layer 1", "maskSubStack");
    EXPECT_EQ(mask.names(), "Blur, Position");
    EXPECT_EQ(mask.entries[0].row->objectName(), "entrySel") << "the new entry is edited";
    EXPECT_EQ(stack().activeEditTarget, LayerStack::EditTarget::MaskEntry);
    click(mask.entries[0].down);
    EXPECT_EQ(undoText(), "Undo Reorder Mask Entry");
    EXPECT_EQ(maskNames(paintId), "Position, Blur");
    EXPECT_EQ(test::blockUnder(panel(), "Layer 1", "maskSubStack").names(), "Position, Blur");
    click(test::blockUnder(panel(), "Layer 1", "maskSubStack").entries[0].remove);
    EXPECT_EQ(undoText(), "Undo Remove Mask Entry");
    EXPECT_EQ(maskNames(paintId), "Blur");
    windowProbe(window).undoMenuAction()->trigger();
    test::dropOldRows();
    EXPECT_EQ(maskNames(paintId), "Position, Blur");
    ASSERT_TRUE(rowMenu("Layer 1", QStringLiteral("Remove Mask")));
    EXPECT_FALSE(stack().findLayer(paintId)->mask);
    EXPECT_FALSE(white(strokeColour())) << "the effects stay";

    // 4. "Layer 1" into a new folder (the toolbar, then a drop on the folder row), saved into the library.
    {
        QToolButton* add = nullptr;
        for (QToolButton* b : panel().findChildren<QToolButton*>()) {
            if (b->toolTip() == "New Folder (Ctrl+G)")
                add = b;
        }
        click(add);
    }
    const std::uint32_t folderId = stack().activeLayerId;
    ASSERT_TRUE(stack().findLayer(folderId) && stack().findLayer(folderId)->isFolder());
    {
        ClickableRow* target = test::rowNamed(panel(), "Folder").row;
        ASSERT_TRUE(target);
        QMimeData mime;
        mime.setData(QLatin1String(kLayerIdMime), layerIdPayload(paintId));
        test::dropOnto(target, QPoint(target->width() / 2, target->height() / 2), &mime, Qt::MoveAction);
        test::dropOldRows();
    }
    ASSERT_EQ(test::treeText(stack().layers), "Base, Folder[Layer 1]");
    const QString material = QDir(library).filePath(QStringLiteral("Smart Materials/Stroke Kit.tsmat"));
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QInputDialog>([](QInputDialog* d) {
            EXPECT_EQ(d->textValue(), "Folder");
            d->setTextValue(QStringLiteral("  Stroke Kit "));
            d->accept();
        });
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->text(), "Saved \"Stroke Kit\".");
            box->accept();
        });
        ASSERT_TRUE(rowMenu("Folder", QStringLiteral("Save as Smart Material\u2026")));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    }
    ASSERT_TRUE(QFileInfo(material).isFile());
    const QByteArray saved = test::fileBytes(material);

    // 5. Applied from the library, the new layers hold the same paint.
    const QImage sourcePaint = view().session().readbacks.readLayerPaint(0, paintId, channel);
    ASSERT_FALSE(sourcePaint.isNull());
    const size_t steps = project().undoStack.undoCommands.size();
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) { test::typeIntoFileDialog(files, material); });
        ASSERT_TRUE(rowMenu("Base", QStringLiteral("Apply Smart Material\u2026")));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    }
    EXPECT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    ASSERT_TRUE(settle());
    std::uint32_t appliedPaint = 0;
    stack().forEachLayer(
        [&](Layer& l, int) {
            if (l.kind == LayerKind::Paint && l.id != paintId)
                appliedPaint = l.id;
        },
        false);
    ASSERT_NE(appliedPaint, 0u) << test::treeText(stack().layers);
    EXPECT_TRUE(test::sameTexels(view().session().readbacks.readLayerPaint(0, appliedPaint, channel), sourcePaint));

    // 6. The same name again, answered No: the file stays as it was.
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QInputDialog>([](QInputDialog* d) {
            d->setTextValue(QStringLiteral("Stroke Kit"));
            d->accept();
        });
        answers.expect<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->text(), "\"Stroke Kit.tsmat\" is already in the library's Smart Materials folder. "
                                   "Replace it?");
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::No)->click();
        });
        ASSERT_TRUE(rowMenu("Folder", QStringLiteral("Save as Smart Material\u2026")));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    }
    EXPECT_EQ(test::fileBytes(material), saved);
}

} // namespace
