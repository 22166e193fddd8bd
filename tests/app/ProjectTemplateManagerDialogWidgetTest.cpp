/*
 * Drives the template manager dialog with simulated mouse and key events, then checks both what it
 * shows and what it stored. Manager builds the dialog and finds its controls; the tests act
 * through its helpers and compare the widgets with what loadUserProjectTemplates reads back from
 * the settings. The list starts with four built-in templates in rows 0 to 3, so user template i
 * sits in row 4 + i. Templates that should be there on opening have to be saved before Manager is
 * constructed.
 */
#include "app/ProjectTemplateManagerDialog.h"
#include "app/ProjectTemplateStore.h"

#include "AppTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tsln;
using K = ChannelKind;

namespace {

// The channels of the first built-in template, which are also the ones New gives a template. They
// stand in kind order, so the list can be compared with checkedKinds as well as with stored kinds.
const std::vector<ChannelKind> kPbr = {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height};

// The manager, shown and active, with handles on its controls.
struct Manager
{
    // Owns the widgets that the pointers below refer to, so they are valid only as long as this
    // Manager.
    ProjectTemplateManagerDialog dialog;
    QListWidget* list = nullptr;
    QLineEdit* name = nullptr;
    // Indexed by ChannelKind value: clickBox and checkedKinds cast between index and kind, so the
    // dialog's boxes must be found in enum order.
    QList<QCheckBox*> boxes;

    explicit Manager(std::vector<ChannelKind> currentKinds = {}) : dialog(nullptr, std::move(currentKinds))
    {
        list = dialog.findChild<QListWidget*>(QStringLiteral("tplList"));
        name = dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        boxes = dialog.findChildren<QCheckBox*>();
        dialog.show();
        // Leaving a field with Tab needs working keyboard focus, which a window has only once it
        // is active. The check is non-fatal because a constructor cannot use the ASSERT macros.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    QPushButton* button(const QString& text) const { return test::findButton(&dialog, text); }
    void click(const QString& text) const { QTest::mouseClick(button(text), Qt::LeftButton); }
    void clickRow(int row) const
    {
        // Items are drawn on the list's viewport and visualItemRect is in its coordinates, so the
        // click goes there and not to the list itself. The row must exist, as item(row) is
        // dereferenced.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
    }
    void clickBox(ChannelKind kind) const
    {
        QCheckBox* box = boxes[static_cast<int>(kind)];
        // Aims near the left edge, where the indicator is. The centre of a box stretched wider
        // than its text can miss its clickable area.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }
    // Types a new name into the field and leaves it with Tab.
    void rename(const QString& text) const
    {
        // The field needs the focus first, so that the Tab at the end takes it away and the edit
        // is finished. Backspace deletes the selected old name before the new one is typed.
        name->setFocus();
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, text);
        QTest::keyClick(name, Qt::Key_Tab);
    }
    std::vector<ChannelKind> checkedKinds() const
    {
        std::vector<ChannelKind> kinds;
        for (int k = 0; k < boxes.size(); ++k) {
            if (boxes[k]->isChecked())
                kinds.push_back(static_cast<ChannelKind>(k));
        }
        return kinds;
    }
    // Returns the name field's state and expects every channel box to share it, so a half-enabled
    // editor fails here whichever value the caller wants.
    bool editable() const
    {
        bool all = name->isEnabled();
        for (QCheckBox* box : boxes)
            EXPECT_EQ(box->isEnabled(), all);
        return all;
    }
};

// Reads the settings and not the list widget, so a comparison with it shows that a change was
// really saved.
std::vector<std::string> storedNames()
{
    std::vector<std::string> names;
    for (const ProjectTemplate& t : loadUserProjectTemplates())
        names.push_back(t.name);
    return names;
}

} // namespace

TEST(ProjectTemplateManagerDialogWidgetTest, BuiltInTemplatesAreShownReadOnly)
{
    test::SettingsSandbox sandbox;
    Manager m;
    ASSERT_EQ(m.list->count(), 4);
    ASSERT_EQ(m.boxes.size(), 8);
    EXPECT_EQ(m.boxes[7]->text(), QStringLiteral("Ambient Occlusion"));
    EXPECT_EQ(m.list->currentRow(), 0);
    EXPECT_EQ(m.list->item(0)->text(), QStringLiteral("PBR Metallic Roughness   (built-in)"));
    EXPECT_EQ(m.list->item(0)->foreground().color(), QColor(0x9a, 0x9a, 0x9a));
    EXPECT_EQ(m.name->text(), QStringLiteral("PBR Metallic Roughness"));
    EXPECT_EQ(m.checkedKinds(), kPbr);
    EXPECT_FALSE(m.editable());
    EXPECT_FALSE(m.button(QStringLiteral("Delete"))->isEnabled());
    EXPECT_TRUE(m.button(QStringLiteral("Duplicate"))->isEnabled());
    // Without an open project there is nothing to capture.
    QPushButton* fromCurrent = m.button(QStringLiteral("New from current"));
    EXPECT_FALSE(fromCurrent->isEnabled());
    EXPECT_EQ(fromCurrent->toolTip(), QStringLiteral("No open project with channels to capture."));

    // Clicks on the disabled editor change nothing and store nothing.
    m.clickRow(3);
    // Row 3 has a single channel, so a Height box that reacted to the click below would show up as
    // a second kind.
    EXPECT_EQ(m.checkedKinds(), std::vector<ChannelKind>{K::BaseColor});
    m.clickBox(K::Height);
    QTest::keyClicks(m.name, QStringLiteral("x"));
    QTest::keyClick(m.name, Qt::Key_Tab);
    EXPECT_EQ(m.checkedKinds(), std::vector<ChannelKind>{K::BaseColor});
    EXPECT_EQ(m.name->text(), QStringLiteral("Base Color only"));
    // The key is missing altogether, not just an empty array: looking at built-in templates writes
    // nothing.
    EXPECT_FALSE(test::SettingsSandbox::contains(QStringLiteral("project/userTemplates")));
}

TEST(ProjectTemplateManagerDialogWidgetTest, OpensOnTheFirstUserTemplate)
{
    test::SettingsSandbox sandbox;
    // Opacity is stored before BaseColor on purpose: the boxes are read in kind order, so
    // checkedKinds gives BaseColor first.
    saveUserProjectTemplates({{"Mine", {K::Opacity, K::BaseColor}}, {"Other", {K::Height}}});
    Manager m({K::Normal});
    ASSERT_EQ(m.list->count(), 6);
    EXPECT_EQ(m.list->currentRow(), 4);
    EXPECT_EQ(m.list->item(4)->text(), QStringLiteral("Mine"));
    EXPECT_EQ(m.name->text(), QStringLiteral("Mine"));
    EXPECT_EQ(m.checkedKinds(), (std::vector<ChannelKind>{K::BaseColor, K::Opacity}));
    EXPECT_TRUE(m.editable());
    EXPECT_TRUE(m.button(QStringLiteral("Delete"))->isEnabled());
    EXPECT_TRUE(m.button(QStringLiteral("New from current"))->isEnabled());
}

TEST(ProjectTemplateManagerDialogWidgetTest, NewDuplicateAndDeleteAreStoredAndSelected)
{
    test::SettingsSandbox sandbox;
    Manager m;

    m.click(QStringLiteral("New"));
    m.click(QStringLiteral("New"));
    std::vector<ProjectTemplate> stored = loadUserProjectTemplates();
    ASSERT_EQ(stored.size(), 2u);
    for (const ProjectTemplate& t : stored) {
        EXPECT_EQ(t.name, "New Template");
        EXPECT_EQ(t.kinds, kPbr);
    }
    // Both new templates were appended, in rows 4 and 5, and the later one is selected.
    EXPECT_EQ(m.list->currentRow(), 5);
    EXPECT_TRUE(m.editable());

    // Duplicating a built-in template twice gives two editable copies of the same name.
    for (int i = 0; i < 2; ++i) {
        // Duplicate selects the copy it makes, so the built-in row has to be clicked again or the
        // second round would copy the copy. The copies land in rows 6 and 7.
        m.clickRow(1);
        EXPECT_FALSE(m.editable());
        m.click(QStringLiteral("Duplicate"));
        EXPECT_EQ(m.list->currentRow(), 6 + i);
        EXPECT_EQ(m.name->text(), QStringLiteral("PBR + AO copy"));
        EXPECT_TRUE(m.editable());
    }
    stored = loadUserProjectTemplates();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3].name, "PBR + AO copy");
    EXPECT_EQ(stored[3].kinds, builtinProjectTemplates()[1].kinds);

    // A user template duplicates too.
    m.clickRow(4);
    // The new name tells this template from its twin in row 5, so the copy's name shows which one
    // was duplicated.
    m.rename(QStringLiteral("First"));
    m.click(QStringLiteral("Duplicate"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"First", "New Template", "PBR + AO copy", "PBR + AO copy",
                                                       "First copy"}));
    // Five user templates follow the four built-in ones, so the appended copy is in row 4 + 4 = 8.
    EXPECT_EQ(m.list->currentRow(), 8);

    // Delete takes the selected user template away without asking and goes back to the first row.
    m.clickRow(5);
    m.click(QStringLiteral("Delete"));
    EXPECT_EQ(storedNames(),
              (std::vector<std::string>{"First", "PBR + AO copy", "PBR + AO copy", "First copy"}));
    EXPECT_EQ(m.list->count(), 8);
    EXPECT_EQ(m.list->currentRow(), 0);
    EXPECT_FALSE(m.button(QStringLiteral("Delete"))->isEnabled());
    // Row 0 is a built-in template, so Delete is disabled and a second click must leave the four
    // stored templates alone.
    m.click(QStringLiteral("Delete"));
    EXPECT_EQ(storedNames().size(), 4u);
}

TEST(ProjectTemplateManagerDialogWidgetTest, ChannelBoxesNeverLeaveATemplateWithoutChannels)
{
    test::SettingsSandbox sandbox;
    Manager m({K::Normal, K::BaseColor, K::Normal, static_cast<ChannelKind>(99)});

    m.click(QStringLiteral("New from current"));
    ASSERT_EQ(loadUserProjectTemplates().size(), 1u);
    EXPECT_EQ(loadUserProjectTemplates()[0].name, "From Current Set");
    // Four kinds went in and two come back, in the order given: the second Normal is a repeat, and
    // 99 is no known kind.
    EXPECT_EQ(loadUserProjectTemplates()[0].kinds, (std::vector<ChannelKind>{K::Normal, K::BaseColor}));
    // A toggle stores the kinds in kind order.
    m.clickBox(K::Height);
    EXPECT_EQ(loadUserProjectTemplates()[0].kinds, (std::vector<ChannelKind>{K::BaseColor, K::Normal, K::Height}));

    // The steps build on each other, starting from BaseColor, Normal and Height, so their order
    // matters. The first click unchecks BaseColor and leaves Normal and Height, which the second
    // step then starts from.
    struct Step
    {
        ChannelKind clicked;
        std::vector<ChannelKind> stored;
    };
    const Step steps[] = {
        {K::BaseColor, {K::Normal, K::Height}},
        {K::Normal, {K::Height}},
        {K::Height, {K::BaseColor}},    // the last channel unchecked: Base Color comes back
        {K::BaseColor, {K::BaseColor}}, // and cannot be unchecked
        {K::AmbientOcclusion, {K::BaseColor, K::AmbientOcclusion}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(channelKindName(step.clicked));
        m.clickBox(step.clicked);
        // Boxes and store are both compared, so a Base Color that comes back must be checked on
        // screen as well as saved.
        EXPECT_EQ(m.checkedKinds(), step.stored);
        ASSERT_EQ(loadUserProjectTemplates().size(), 1u);
        EXPECT_EQ(loadUserProjectTemplates()[0].kinds, step.stored);
    }
}

TEST(ProjectTemplateManagerDialogWidgetTest, NamesAreTrimmedAndNeverEmpty)
{
    test::SettingsSandbox sandbox;
    saveUserProjectTemplates({{"Mine", {K::Height}}, {"Other", {K::Height}}});
    Manager m;

    // The dialog opens on the first user template, so this renames "Mine" in row 4 without a
    // click. Blanks trim to nothing, and "Untitled" takes their place.
    m.rename(QStringLiteral("   "));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Untitled", "Other"}));
    EXPECT_EQ(m.list->item(4)->text(), QStringLiteral("Untitled"));

    m.rename(QStringLiteral("  Spaced  Name "));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Spaced  Name", "Other"}));
    EXPECT_EQ(m.list->item(4)->text(), QStringLiteral("Spaced  Name"));
    // Only the stored name and the list text are trimmed, and only at the ends; the field keeps
    // what was typed, and the double space inside survives everywhere.
    EXPECT_EQ(m.name->text(), QStringLiteral("  Spaced  Name "));

    // Return commits as well; names need not be unique.
    m.clickRow(5);
    m.name->setFocus();
    m.name->selectAll();
    QTest::keyClicks(m.name, QStringLiteral("Spaced  Name"));
    // Commits while the field still has the focus, unlike rename, which relies on leaving it.
    QTest::keyClick(m.name, Qt::Key_Return);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Spaced  Name", "Spaced  Name"}));
}
