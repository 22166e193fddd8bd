// The Properties dock takes its looks from the application's theme: the hint, the entry editor's
// header and the fill page's channel headers carry no style sheet of their own after any refresh,
// and what a selection, a rename or a drop highlight changes shows in the dock's pixels.
#include "LayersPanelFixtures.h"
#include "ThemeFixture.h"

#include "panels/FillLayerEditor.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "panels/kit/ChannelResourceHeader.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::test;
using Target = LayerStack::EditTarget;

TEST(PropertiesPanelLook, PagesTakeTheThemeAndShowHeadersAfterEachRefresh)
{
    DockThemeApplied theme;
    Project project;
    project.textureSets.clear();
    project.textureSets.push_back(setOf("Body", {fill("Fill"), masked(paint("Masked"), true)}));
    LayerStack& stack = project.textureSets[0].layerStack;
    Layer* masked = stack.findLayer(idOf(stack, "Masked"));
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    blur.id = masked->mask->nextEntryId++;
    blur.name = "Soften";
    masked->mask->stack.push_back(blur);
    masked->mask->activeEntryId = blur.id;

    PanelContext context;
    PropertiesPanel panel{context};
    panel.resize(320, 700);
    panel.show();
    panel.refresh();
    {
        SCOPED_TRACE("nothing selected");
        ASSERT_EQ(panel.currentPage(), PropertiesPanel::kHintPage);
        EXPECT_EQ(widgetsWithOwnSheets(panel), "");
        auto* hint = panel.findChild<QLabel*>(QStringLiteral("propertiesHint"));
        ASSERT_TRUE(hint);
        EXPECT_TRUE(showsInk(*hint, QColor("#6a6a6a")));
    }

    context.setProject(&project);
    stack.setActiveLayer(idOf(stack, "Fill"), Target::Content);
    panel.refresh();
    dropOldRows();
    {
        SCOPED_TRACE("a fill layer");
        ASSERT_EQ(panel.currentPage(), PropertiesPanel::kFillPage);
        auto* header = panel.fillLayerEditor()->findChild<ChannelResourceHeader*>();
        ASSERT_TRUE(header);
        EXPECT_EQ(widgetsWithOwnSheets(*header), "");
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#404040") << "the header's border";
        EXPECT_EQ(rgbAt(*header, header->width() - 3, header->height() - 3), "#2a2a2a");
        header->setHighlighted(true);
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#ff9933") << "a drop over the header";
        header->setHighlighted(false);
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#404040");
        EXPECT_EQ(widgetsWithOwnSheets(*header), "");
    }

    MaskEntryEditor& editor = *panel.maskEntryEditor();
    for (const char* name : {"Soften", "Renamed"}) {
        SCOPED_TRACE(name);
        stack.findLayer(idOf(stack, "Masked"))->mask->stack.back().name = name;
        stack.setActiveLayer(idOf(stack, "Masked"), Target::MaskEntry);
        panel.refresh();
        dropOldRows();
        ASSERT_EQ(panel.currentPage(), PropertiesPanel::kMaskEntryPage);
        EXPECT_EQ(editor.titleLabel()->text().toStdString(), name);
        EXPECT_EQ(widgetsWithOwnSheets(*editor.titleLabel()) + widgetsWithOwnSheets(*editor.kindLabel()), "");
        EXPECT_TRUE(showsInk(*editor.titleLabel(), QColor("#ffffff")));
        EXPECT_TRUE(showsInk(*editor.kindLabel(), QColor("#ff9933")));
    }
}
