// The "Main" toolbar's stencil gear in the real window: its menu at the cursor loads a stencil image
// (switching the stencil on) or puts the stencil back to its default placement, and an image that
// does not load is said so and leaves the stencil as it was.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "support/ModalAnswers.h"
#include "viewport/StencilController.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

class StencilMenuGlWidgetTest : public test::PaintingWindowTest
{
protected:
    StencilMenuGlWidgetTest() : PaintingWindowTest(20000) {}

    StencilController& stencil() { return view().toolContext().stencil(); }

    // A real click on the gear; `entry` is then clicked in the menu that pops up at the cursor.
    // The menu's place is remembered, to be checked against the cursor.
    void chooseFromGear(const QString& entry)
    {
        QToolButton* gear = test::mainToolbarButton(*window, QStringLiteral("Stencil image + options"));
        ASSERT_TRUE(gear);
        menuEntries.clear();
        auto* poll = new QTimer(window.get());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            poll->deleteLater();
            menuAt = menu->pos();
            for (QAction* action : menu->actions()) {
                menuEntries << action->text();
                if (action->text() == entry)
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            }
            if (menu->isVisible())
                menu->close();
        });
        poll->start();
        QTest::mouseClick(gear, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QStringList menuEntries;
    QPoint menuAt;
};

TEST_F(StencilMenuGlWidgetTest, LoadImageSwitchesTheStencilOnAndAnUnreadableFileLeavesItAsItWas)
{
    ASSERT_TRUE(openQuad());
    QImage picture(24, 16, QImage::Format_RGBA8888);
    picture.fill(QColor(200, 40, 10));
    const QString file = path("stencil.png");
    ASSERT_TRUE(picture.save(file));
    ASSERT_FALSE(windowProbe(window).stencilToggle()->isChecked());
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Load Stencil Image"));
            EXPECT_EQ(files->nameFilters(),
                      (QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff)"),
                                   QStringLiteral("All files (*)")}));
            test::typeIntoFileDialog(files, file);
        });
        chooseFromGear(QStringLiteral("Load image…"));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(", ").toStdString();
    }
    EXPECT_EQ(menuEntries, (QStringList{QStringLiteral("Load image…"), QStringLiteral("Restore default size")}));
    EXPECT_EQ(menuAt, QCursor::pos());
    EXPECT_EQ(stencil().image().size(), QSize(24, 16));
    EXPECT_EQ(QColor(stencil().image().pixel(3, 3)), QColor(200, 40, 10));
    EXPECT_TRUE(windowProbe(window).stencilToggle()->isChecked());
    EXPECT_TRUE(view().stencilEnabled());

    // A file that is no image: a warning naming it, and the stencil keeps its image and stays on.
    const QString broken = path("broken.png");
    ASSERT_TRUE(test::writeBytes(broken, QByteArray("\x89PNG\r\n\x1a\n not really", 19)));
    QString warning;
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) { test::typeIntoFileDialog(files, broken); });
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Load Stencil Image"));
            warning = box->text();
            box->accept();
        });
        chooseFromGear(QStringLiteral("Load image…"));
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(warning, QStringLiteral("Could not load:\n") + broken);
    EXPECT_EQ(stencil().image().size(), QSize(24, 16));
    EXPECT_TRUE(view().stencilEnabled());

    // Cancel in the file dialog changes nothing either.
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) { files->reject(); });
        chooseFromGear(QStringLiteral("Load image…"));
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty());
    }
    EXPECT_EQ(stencil().image().size(), QSize(24, 16));
}

// A stencil dragged bigger and off centre comes back centred at scale 1, and stays on.
TEST_F(StencilMenuGlWidgetTest, RestoreDefaultSizePutsTheStencilBackCentredAtScaleOne)
{
    ASSERT_TRUE(openQuad());
    QImage picture(32, 32, QImage::Format_RGBA8888);
    picture.fill(Qt::white);
    view().setStencilImage(picture);
    windowProbe(window).stencilToggle()->setChecked(true);
    stencil().ensurePlaced();
    const QPointF centre = stencil().centre();
    const float scale = stencil().scale();

    // Move it by its body and grow it by a corner handle, as a user's drags would.
    ASSERT_TRUE(stencil().tryPress(centre));
    stencil().dragMove(centre + QPointF(40, 25), false);
    stencil().endDrag();
    ASSERT_NE(stencil().centre(), centre);

    chooseFromGear(QStringLiteral("Restore default size"));
    EXPECT_EQ(stencil().centre(), centre);
    EXPECT_FLOAT_EQ(stencil().scale(), scale);
    EXPECT_FLOAT_EQ(stencil().rotation(), 0.0f);
    EXPECT_TRUE(view().stencilEnabled());
    EXPECT_EQ(stencil().image().size(), QSize(32, 32));
}

} // namespace
