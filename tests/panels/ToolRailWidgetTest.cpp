/*
 * Checks a vertical rail of tool buttons through its actions, its checked tool and its toolChanged
 * signal. The two helpers read the rail's action list and take the tool id from an action's data,
 * keeping separators apart. One test compares the built rail with a table, the next tries
 * selectTool from several start states, and the last sends real mouse clicks, which follow a
 * different rule for the button already checked. No rail is shared between tests, so no checked
 * state carries over.
 */
#include "panels/ToolRail.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tsln;

namespace {

// The tool of every button, top to bottom (0 stands for the separator's place).
std::vector<int> buttonTools(const ToolRail& rail)
{
    std::vector<int> tools;
    // Data that is not set reads as 0, which is the id of a real tool, so a separator is entered
    // as -100 instead.
    for (QAction* action : rail.actions())
        tools.push_back(action->isSeparator() ? -100 : action->data().toInt());
    return tools;
}

// Gives the first action that carries the id, or null when no button has it.
QAction* actionOf(const ToolRail& rail, int tool)
{
    for (QAction* action : rail.actions()) {
        if (!action->isSeparator() && action->data().toInt() == tool)
            return action;
    }
    return nullptr;
}

} // namespace

TEST(ToolRailWidgetTest, ButtonsInRailOrderWithIconsOrLabelsAndTwoDisabled)
{
    ToolRail rail;
    EXPECT_EQ(rail.objectName(), QStringLiteral("toolRail"));
    EXPECT_EQ(rail.orientation(), Qt::Vertical);
    EXPECT_FALSE(rail.isMovable());
    EXPECT_EQ(rail.iconSize(), QSize(20, 20));
    // The ids are identities, not positions: 8 sits between 2 and 3, and 10 between 4 and 5.
    EXPECT_EQ(buttonTools(rail), (std::vector<int>{0, 1, 2, 8, 3, 4, 10, 5, 11, -100, 6, 7}));
    EXPECT_EQ(rail.checkedTool(), 0);

    struct Case
    {
        int tool;
        const char* label; // shown only where there is no icon
        const char* tooltip;
        bool enabled;
    };
    const Case cases[] = {
        {0, "", "Paint  ·  B", true},
        {1, "A", "Airbrush  ·  A", true},
        {2, "", "Eraser  ·  E", true},
        {8, "", "Select  ·  S  ·  brush a selection (Shift add / Ctrl subtract)", true},
        {3, "", "Fill  ·  F  ·  click a UV island", true},
        {4, "", "Smudge  ·  carry paint along the drag (cross-seam)", true},
        {10, "", "Blend  ·  smear / blend paint directionally (cross-seam)", true},
        {5, "C", "Clone  ·  coming in v0.5+", false},
        {11, "", "Gradient  ·  G  ·  drag two points on the model", true},
        {6, "", "Eyedropper  ·  use V to pick (button not wired yet)", true},
        {7, "M", "Move  ·  coming in v0.5+", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        QAction* action = actionOf(rail, c.tool);
        ASSERT_TRUE(action);
        // An empty text means the embedded icon loaded.
        EXPECT_EQ(action->text(), QString::fromUtf8(c.label));
        // A label in the table means a null icon is expected: "A" for tool 1 wants none, "" for
        // tool 0 wants one.
        EXPECT_EQ(action->icon().isNull(), *c.label != '\0');
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(action->isEnabled(), c.enabled);
        EXPECT_TRUE(action->isCheckable());
    }
}

TEST(ToolRailWidgetTest, SelectToolAnnouncesOnlyAnEnabledToolOtherThanTheCheckedOne)
{
    // Left out are 5 and 7, which are disabled, and 9, which has no button. The loop below also
    // tries -1 and 12, just outside the ids in use.
    const std::vector<int> usable = {0, 1, 2, 3, 4, 6, 8, 10, 11};
    // Start states: the rail as built (Paint), and with another tool checked first.
    for (int start : {0, 11, 6}) {
        for (int id = -1; id <= 12; ++id) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", selectTool(" << id << ")");
            ToolRail rail;
            rail.selectTool(start);
            ASSERT_EQ(rail.checkedTool(), start);
            // The spy is attached after the start tool is set, so the signal from that setup is
            // not counted.
            QSignalSpy changed(&rail, &ToolRail::toolChanged);
            rail.selectTool(id);
            // From start 11, selectTool(3) emits once and checks 3, while 11 itself and the
            // disabled 5 emit nothing and leave 11 checked.
            const bool announced = id != start && std::count(usable.begin(), usable.end(), id) > 0;
            ASSERT_EQ(changed.size(), announced ? 1 : 0);
            if (announced) {
                EXPECT_EQ(changed.at(0).at(0).toInt(), id);
            }
            EXPECT_EQ(rail.checkedTool(), announced ? id : start);
            // Exactly one button stays checked.
            int checked = 0;
            for (QAction* action : rail.actions())
                checked += action->isChecked() ? 1 : 0;
            EXPECT_EQ(checked, 1);
        }
    }
}

TEST(ToolRailWidgetTest, ClicksAnnounceTheirToolAlsoOnTheCheckedButtonButNotOnADisabledOne)
{
    ToolRail rail;
    rail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    QSignalSpy changed(&rail, &ToolRail::toolChanged);
    const auto click = [&](int tool) {
        auto* button = qobject_cast<QToolButton*>(rail.widgetForAction(actionOf(rail, tool)));
        // A failed assertion leaves just this lambda; the signal count below still catches the
        // missing click.
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    };

    click(11);
    // Clicking the checked button announces it again, whereas selectTool stays silent for the
    // checked tool.
    click(11);
    click(5); // Clone: disabled
    click(0);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 11);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 11);
    EXPECT_EQ(changed.at(2).at(0).toInt(), 0);
    EXPECT_EQ(rail.checkedTool(), 0);
}
