// A real drag of a layer row through the panel, on xcb under Xvfb: the offscreen platform's drag
// returns at once, while here QDrag::exec runs its own event loop, inside which the test moves the
// cursor, lets a closed folder open under the hovering drag and drops the row.
#include "LayersPanelFixtures.h"

#include "support/HangGuard.h"

#include <QDrag>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::test;

namespace {

QPoint middleOf(const QWidget* w)
{
    return QPoint(w->width() / 2, w->height() / 2);
}

} // namespace

// The folder's hover expansion rebuilds the panel while the dragged row's drag is still running:
// the rebuild takes every row out, the dragged one included, and deferred deletions run inside the
// drag's loop. No row taken out may go before the drag returns: not the dragged row, which owns the
// drag, nor the hovered folder row, which the toolkit still holds as the drop target.
TEST(LayersPanelDragGlWidgetTest, AFolderOpenedUnderARunningDragTakesTheDropAndTheDraggedRowLivesUntilTheEnd)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.stack().findLayer(4)->expanded = false;
    f.bind();
    ASSERT_EQ(f.shownRowsText(), "Group, Masked, Layer 1, Base");

    const RowView source = f.row("Layer 1");
    QPointer<ClickableRow> dragged(source.row);
    bool dragRan = false;
    bool openedInLoop = false;
    bool draggedAliveAfterRebuild = false;
    bool hoveredAliveAfterRebuild = false;
    QPointer<ClickableRow> hovered;
    bool releaseTaken = false;

    QTimer inLoop;
    inLoop.setSingleShot(true);
    QObject::connect(&inLoop, &QTimer::timeout, [&] {
        if (!dragged || !dragged->findChild<QDrag*>())
            return;
        dragRan = true;
        // Hold the drag over the closed folder: its row opens the folder after 600 ms.
        ClickableRow* folderRow = f.row("Group").row;
        hovered = folderRow;
        const QPoint over = middleOf(folderRow);
        QElapsedTimer held;
        held.start();
        while (!f.stack().findLayer(4)->expanded && held.elapsed() < 1500) {
            QTest::mouseMove(folderRow, over + QPoint(int(held.elapsed() / 50) % 2, 0));
            QTest::qWait(40);
        }
        if (!f.stack().findLayer(4)->expanded && folderRow->hoverTimer) {
            // The platform did not deliver the moves as drag moves: run the row's timer from here,
            // inside the drag's loop, as it would have run.
            folderRow->hoverTimer->start(0);
            QTest::qWait(50);
        }
        openedInLoop = f.stack().findLayer(4)->expanded && f.row("B").row;
        dropOldRows();
        draggedAliveAfterRebuild = !dragged.isNull() && dragged->dragRunning();
        // The row the drag hovered took the drag last; the toolkit reads it at the next move.
        hoveredAliveAfterRebuild = !hovered.isNull() && hovered->isHidden();

        // Release above "B" in the rebuilt rows; if the platform takes no synthetic release, the
        // drag is cancelled instead.
        ClickableRow* target = f.row("B").row;
        if (target) {
            const QPoint above(target->width() / 2, 2);
            QTest::mouseMove(target, above);
            QTest::qWait(60);
            QTest::mouseMove(target, above + QPoint(1, 0));
            QTest::qWait(60);
            QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, above + QPoint(1, 0));
            QTest::qWait(60);
        }
        if (dragged && dragged->findChild<QDrag*>())
            QDrag::cancel();
        else
            releaseTaken = true;
    });
    inLoop.start(0);
    // A drag whose source row was deleted under it never returns.
    HangGuard guard("the drag of a layer row to return", 60);
    const QPoint press = middleOf(source.content);
    QTest::mousePress(source.content, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(source.content, press + QPoint(QApplication::startDragDistance() + 2, 0));
    inLoop.stop();
    guard.release();

    ASSERT_TRUE(dragRan) << "no drag started";
    EXPECT_TRUE(openedInLoop);
    EXPECT_TRUE(draggedAliveAfterRebuild) << "the dragged row was deleted while its drag ran";
    EXPECT_TRUE(hoveredAliveAfterRebuild) << "the hovered folder row was deleted while the drag ran";
    // The drag has returned: the row is still there, taken out, and goes from the event loop.
    ASSERT_FALSE(dragged.isNull());
    EXPECT_FALSE(dragged->dragRunning());
    EXPECT_LT(f.panel.rowsWidget()->layout()->indexOf(dragged), 0);
    EXPECT_TRUE(dragged->isHidden());
    dropOldRows();
    EXPECT_TRUE(dragged.isNull());
    EXPECT_TRUE(hovered.isNull()) << "the rows taken out during the drag go with the dragged row";

    EXPECT_TRUE(f.stack().findLayer(4)->expanded);
    if (releaseTaken) {
        EXPECT_EQ(undoNames(f.project.undoStack), "Move Layer");
        EXPECT_EQ(treeText(f.stack().layers), "Base, Masked, Group[A, B, Layer 1, C]");
        EXPECT_EQ(f.shownRowsText(), "Group, C, Layer 1, B, A, Masked, Base");
    } else {
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(treeText(f.stack().layers), "Base, Layer 1, Masked, Group[A, B, C]");
    }
}
