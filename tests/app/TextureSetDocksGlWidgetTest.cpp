// The Texture Sets and Texture Set Settings docks in the main window, by mouse and key events, over
// a quad whose two triangles are two materials (two texture sets): a row click makes a set active,
// the eye hides a set's triangle as one undo step that marks the project unsaved, Height added
// from the add menu brings the depth row, and unlinking the Normal map asks first.
#include "AppTestSupport.h"
#include "PopupChooser.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "model/Project.h"
#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "panels/kit/LayerRowWidgets.h"
#include "support/FileTestUtil.h"
#include "viewport/Viewport3D.h"

#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

class TextureSetDocksGlWidgetTest : public test::PaintingWindowTest
{
protected:
    TextureSetDocksGlWidgetTest() : PaintingWindowTest(20000) {}

    // New from the two-material quad, seen head-on.
    bool openTwoSetQuad()
    {
        const QString mesh = path("two_sets.obj");
        if (!test::writeBytes(mesh, test::quadObj({"Lower", "Upper"})))
            return false;
        test::newProjectThroughDialog(*window, mesh);
        EXPECT_TRUE(drained());
        EXPECT_TRUE(view().mesh() && view().renderer());
        lower = test::setNamed(*window->currentProject(), "Lower");
        upper = test::setNamed(*window->currentProject(), "Upper");
        if (!view().mesh() || !view().renderer() || lower < 0 || upper < 0)
            return false;
        view().camera().setYawPitch(0.0f, 0.0f);
        return settle();
    }
    Project& project() { return *window->currentProject(); }
    int lower = -1; // the set of each triangle
    int upper = -1;
    QList<QFrame*> setRows()
    {
        settleDocks();
        QList<QFrame*> rows;
        for (QFrame* f :
             window->textureSetsPanel()->rowsWidget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
            if (!f->isHidden())
                rows.append(f);
        }
        return rows;
    }
    QImage viewPicture()
    {
        EXPECT_TRUE(settle());
        return view().grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    }
    static int differingPixels(const QImage& a, const QImage& b)
    {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    void settleDocks()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

TEST_F(TextureSetDocksGlWidgetTest, ActiveSetVisibilityChannelsAndMeshMapsFromTheDocks)
{
    ASSERT_TRUE(openTwoSetQuad());
    ASSERT_TRUE(window->textureSetsPanel() && window->textureSetSettingsPanel());
    showDock("Texture Sets");
    settleDocks();
    project().textureSets[std::size_t(upper)].channels[0].name = "Upper base";

    // A click on the second row.
    QList<QFrame*> rows = setRows();
    ASSERT_EQ(rows.size(), int(project().textureSets.size()));
    QTest::mouseClick(rows[upper], Qt::LeftButton, {}, QPoint(rows[upper]->width() - 4, rows[upper]->height() / 2));
    EXPECT_EQ(project().activeTextureSetIndex, upper);
    rows = setRows();
    ASSERT_EQ(rows.size(), int(project().textureSets.size()));
    EXPECT_EQ(rows[upper]->objectName(), "rowSel");
    settleDocks();
    auto* name = window->textureSetSettingsPanel()->findChild<EditableLabel*>(QStringLiteral("channelName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Upper base") << "the settings do not show the active set";

    // The eye of the first set hides its triangle as one step that marks the project unsaved.
    window->setProjectDirty(false);
    const QImage shown = viewPicture();
    const std::size_t steps = project().undoStack.undoCommands.size();
    QPushButton* eye = rows[lower]->findChild<QPushButton*>();
    ASSERT_TRUE(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(project().textureSets[std::size_t(lower)].visible);
    EXPECT_EQ(project().undoStack.undoCommands.size(), steps + 1);
    EXPECT_EQ(project().undoStack.undoText(), "Toggle Texture Set Visibility");
    EXPECT_TRUE(window->isProjectDirty()) << "hiding a set left the project saved";
    rows = setRows();
    EXPECT_EQ(rows[lower]->findChild<QPushButton*>()->text(), QStringLiteral("◯")) << "the rows were not refreshed";
    const QImage hidden = viewPicture();
    EXPECT_GT(differingPixels(shown, hidden), 100) << "the hidden set's triangle is still drawn";
    test::chooseFromMenu(*window, "&Edit", "Undo Toggle Texture Set Visibility");
    EXPECT_TRUE(project().textureSets[std::size_t(lower)].visible);
    EXPECT_EQ(differingPixels(shown, viewPicture()), 0);
    rows = setRows();
    EXPECT_EQ(rows[lower]->findChild<QPushButton*>()->text(), QStringLiteral("◉"));

    // Height from the add menu brings the depth row; a new depth is one step.
    showDock("Texture Set Settings");
    settleDocks();
    TextureSetSettingsPanel& settings = *window->textureSetSettingsPanel();
    // Height goes by its remove button (never painted: no question), then comes back from the menu.
    const int height = test::channelOf(project().textureSets[std::size_t(upper)], ChannelKind::Height);
    ASSERT_GE(height, 0);
    QWidget* heightRow = settings.findChild<QWidget*>(QStringLiteral("channelRow%1").arg(height));
    ASSERT_TRUE(heightRow);
    QTest::mouseClick(heightRow->findChild<QToolButton*>(QStringLiteral("removeChannel")), Qt::LeftButton);
    EXPECT_EQ(project().undoStack.undoText(), "Remove Channel");
    settleDocks();
    EXPECT_FALSE(settings.findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth")));
    auto* add = settings.findChild<QPushButton*>(QStringLiteral("addChannel"));
    ASSERT_TRUE(add);
    {
        test::PopupChooser chooser(QStringLiteral("Height"));
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_TRUE(chooser.chosen);
    }
    EXPECT_EQ(project().undoStack.undoText(), "Add Channel");
    settleDocks();
    auto* depth = settings.findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"));
    ASSERT_TRUE(depth) << "no depth row after adding Height";
    const std::size_t beforeDepth = project().undoStack.undoCommands.size();
    depth->setFocus();
    depth->selectAll();
    QTest::keyClicks(depth, "3.5");
    QTest::keyClick(depth, Qt::Key_Return);
    EXPECT_EQ(project().textureSets[std::size_t(upper)].heightDepth, 3.5f);
    EXPECT_EQ(project().undoStack.undoCommands.size(), beforeDepth + 1);

    // Normal, given an image so that it is baked: unlinking asks even with nothing reading it.
    ImageAsset image;
    image.id = 9;
    image.name = "normal.png";
    {
        QImage pixels(8, 8, QImage::Format_RGBA8888);
        pixels.fill(QColor(128, 128, 255));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        pixels.save(&buffer, "PNG");
        image.bytes.assign(bytes.begin(), bytes.end());
    }
    project().importedImages.push_back(image);
    settings.assignImage(upper, BakedMap::Normal, 9);
    EXPECT_TRUE(settle());
    settleDocks();
    ASSERT_EQ(project().textureSets[std::size_t(upper)].status[std::size_t(BakedMap::Normal)], BakedMapStatus::Baked);
    EXPECT_FALSE(settings.thumbnail(BakedMap::Normal).isNull()) << "no preview of the assigned image";
    QWidget* slot = settings.findChild<QWidget*>(QStringLiteral("meshMapSlot0"));
    ASSERT_TRUE(slot);
    auto* link = slot->findChild<QToolButton*>(QStringLiteral("slotLink"));
    ASSERT_TRUE(link);
    test::ModalAnswers answers(window.get());
    answers.expect<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Unlink mesh map?");
        EXPECT_TRUE(box->text().contains("It also drives the shaded normal"));
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    EXPECT_FALSE(project().textureSets[std::size_t(upper)].linked[std::size_t(BakedMap::Normal)]);
    EXPECT_EQ(project().undoStack.undoText(), "Unlink Mesh Map");
}

} // namespace
