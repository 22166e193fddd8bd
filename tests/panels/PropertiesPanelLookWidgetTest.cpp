// The Properties dock takes its looks from the application's theme: no widget of any page carries a
// style sheet of its own after any refresh; what a selection, a rename or a drop highlight changes
// shows in the dock's pixels, and colour swatches paint the colours of the document.
#include "KeptRowsFixtures.h"
#include "LayersPanelFixtures.h"
#include "ThemeFixture.h"

#include "panels/FillLayerEditor.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"

#include <QLabel>

#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::test;
using Target = LayerStack::EditTarget;

// Walks one panel through the hint page, a fill layer and a mask entry, checking after each
// refresh that colours show in the pixels while the widgets have no style sheet of their own. The
// context has no project at first, which is what brings up the hint page.
TEST(PropertiesPanelLook, PagesTakeTheThemeAndShowHeadersAfterEachRefresh)
{
    DockThemeApplied theme;
    Project project;
    project.textureSets.clear();
    project.textureSets.push_back(setOf("Body", {fill("Fill"), masked(paint("Masked"), true)}));
    LayerStack& stack = project.textureSets[0].layerStack;
    Layer* masked = stack.findLayer(idOf(stack, "Masked"));
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    // The entry is pushed into the stack by hand, so the id has to be taken from the mask's
    // counter and the counter advanced, or a later entry could get the same id.
    blur.id = masked->mask->nextEntryId++;
    blur.name = "Soften";
    masked->mask->stack.push_back(blur);
    // Selecting the MaskEntry target names only the layer; the active entry id decides which of
    // its entries the editor shows.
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
        // The middle of the top row lies on the border, away from the corners; the next check
        // reads three pixels in from the bottom right corner, inside the border, for the
        // background.
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#404040") << "the header's border";
        EXPECT_EQ(rgbAt(*header, header->width() - 3, header->height() - 3), "#2a2a2a");
        header->setHighlighted(true);
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#ff9933") << "a drop over the header";
        header->setHighlighted(false);
        // The border has to return to its normal colour once the highlight is off, and the check
        // after it shows that the switch left no sheet behind.
        EXPECT_EQ(rgbAt(*header, header->width() / 2, 0), "#404040");
        EXPECT_EQ(widgetsWithOwnSheets(*header), "");
    }

    MaskEntryEditor& editor = *panel.maskEntryEditor();
    // The first round shows the name the entry already has, the second changes it on the same
    // entry, so a title kept from the first refresh would fail.
    for (const char* name : {"Soften", "Renamed"}) {
        SCOPED_TRACE(name);
        // The blur entry was pushed last, so back() is the one being renamed. The name is written
        // straight into the model, and the refresh below has to pick it up.
        stack.findLayer(idOf(stack, "Masked"))->mask->stack.back().name = name;
        stack.setActiveLayer(idOf(stack, "Masked"), Target::MaskEntry);
        panel.refresh();
        dropOldRows();
        ASSERT_EQ(panel.currentPage(), PropertiesPanel::kMaskEntryPage);
        EXPECT_EQ(editor.titleLabel()->text().toStdString(), name);
        // Joins the two results so that a finding on either label fails the one comparison.
        EXPECT_EQ(widgetsWithOwnSheets(*editor.titleLabel()) + widgetsWithOwnSheets(*editor.kindLabel()), "");
        EXPECT_TRUE(showsInk(*editor.titleLabel(), QColor("#ffffff")));
        EXPECT_TRUE(showsInk(*editor.kindLabel(), QColor("#ff9933")));
    }
}

// Every page: the brush and mask-brush pages, a fill layer's channels and transform, the pre-lit
// page, the colour selection with two colours, the sandbox and an effect's content fill. After each
// refresh no shown widget of the dock has its own sheet, each swatch paints its colour inside the
// theme's border, and the swatches show the colours the document holds.
TEST(PropertiesPanelLook, EveryPageTakesTheThemeAndItsSwatchesPaintTheDocumentsColours)
{
    DockThemeApplied theme;
    Project project;
    project.textureSets.clear();
    // Swatch colours are the components times 255, rounded: 0.8 gives 204 (cc), 0.2 gives 51 (33)
    // and 0.1 gives 25.5, which becomes 26 (1a), hence the "#cc331a" expected below.
    project.textureSets.push_back(setOf("Body", {fill("Fill", {0.8f, 0.2f, 0.1f, 1.0f}), fill("PreLit"),
                                                 masked(paint("Masked"), true), withEffects(paint("Effects"))}));
    LayerStack& stack = project.textureSets[0].layerStack;
    PreLitDiffuseParams prelit;
    prelit.baseColor = {0.2f, 0.4f, 1.0f};
    stack.findLayer(idOf(stack, "PreLit"))->prelit = prelit;
    project.brush.color = {0.0f, 1.0f, 0.0f, 1.0f};
    Layer* masked = stack.findLayer(idOf(stack, "Masked"));
    // Takes the entry by value, gives the copy the next id of the mask and returns that id,
    // because the cases below choose between the two generators by id.
    const auto addEntry = [&](MaskEntry e) {
        e.id = masked->mask->nextEntryId++;
        masked->mask->stack.push_back(e);
        return e.id;
    };
    MaskEntry colours = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
    // The second colour shows as "#3380ff": 0.2 gives 33, 0.5 gives 127.5 and rounds up to 80 in
    // hex, and 1.0 gives ff.
    std::get<GenColorSelectionParams>(colours.params).picked = {{1.0f, 0.0f, 0.0f}, {0.2f, 0.5f, 1.0f}};
    const std::uint32_t coloursId = addEntry(colours);
    const std::uint32_t sandboxId = addEntry(makeMaskGeneratorEntry(GeneratorType::Sandbox));
    Layer* effects = stack.findLayer(idOf(stack, "Effects"));
    MaskEntry content = makeContentFillEntry({{0.0f, 1.0f, 0.5f, 1.0f}});
    // Effects have an id counter of their own, separate from the one in a mask.
    content.id = effects->effects->nextEntryId++;
    effects->effects->stack.push_back(content);
    effects->effects->activeEntryId = content.id;

    PanelOnContext<PropertiesPanel> shown(320, 1400);
    PropertiesPanel& panel = shown.panel;
    shown.context.setProject(&project);
    struct Case
    {
        const char* what;
        // Runs only when its case is reached, so each selection is made just before the refreshes
        // that check it and replaces the one from the case before.
        std::function<void()> select;
        PropertiesPanel::Page page;
        std::set<std::string> swatches; // the colours the page's swatches show
    };
    const Case cases[] = {
        {"brush", [&] { stack.setActiveLayer(masked->id, Target::Content); }, PropertiesPanel::kBrushPage,
         {"#00ff00"}},
        {"mask brush", [&] { stack.setActiveLayer(masked->id, Target::Mask); }, PropertiesPanel::kMaskBrushPage, {}},
        {"fill", [&] { stack.setActiveLayer(idOf(stack, "Fill"), Target::Content); }, PropertiesPanel::kFillPage,
         {"#cc331a"}},
        {"pre-lit", [&] { stack.setActiveLayer(idOf(stack, "PreLit"), Target::Content); }, PropertiesPanel::kFillPage,
         {"#3366ff"}},
        {"colour selection",
         [&] {
             // This case and the sandbox case select the same layer and target; the active entry
             // id is all that tells them apart, so it is set before the selection.
             masked->mask->activeEntryId = coloursId;
             stack.setActiveLayer(masked->id, Target::MaskEntry);
         },
         PropertiesPanel::kMaskEntryPage, {"#ff0000", "#3380ff"}},
        {"sandbox",
         [&] {
             masked->mask->activeEntryId = sandboxId;
             stack.setActiveLayer(masked->id, Target::MaskEntry);
         },
         PropertiesPanel::kMaskEntryPage, {}},
        {"content fill", [&] { stack.setActiveLayer(effects->id, Target::LayerEffect); },
         PropertiesPanel::kMaskEntryPage, {"#00ff80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.select();
        // Twice: what a refresh keeps must look as what it builds.
        for (int round = 0; round < 2; ++round) {
            panel.refresh();
            dropOldRows();
            ASSERT_EQ(panel.currentPage(), c.page);
            EXPECT_EQ(widgetsWithOwnSheets(panel), "");
            std::set<std::string> shownColours;
            for (QFrame* frame : panel.findChildren<QFrame*>()) {
                auto* swatch = dynamic_cast<ClickableSwatch*>(frame);
                // findChildren searches the whole tree below the panel, including pages that are
                // not current. isVisibleTo leaves out swatches hidden somewhere between themselves
                // and the panel, whether or not the panel itself is on screen.
                if (!swatch || !swatch->isVisibleTo(&panel))
                    continue;
                const std::string colour = swatch->color().name().toStdString();
                shownColours.insert(colour);
                // Compares the painted centre with the colour the swatch holds; the loop over the
                // case's colours then ties the held colours to the document. Together they cover
                // the path from model to pixel.
                EXPECT_EQ(rgbAt(*swatch, swatch->width() / 2, swatch->height() / 2), colour);
                EXPECT_EQ(rgbAt(*swatch, swatch->width() / 2, 0), "#353535") << "the theme's border";
            }
            // Only looks for the expected colours, so a page may show further swatches, and an
            // empty set expects nothing in particular. The set folds equal colours together, so a
            // count of 1 means present.
            for (const std::string& colour : c.swatches)
                EXPECT_EQ(shownColours.count(colour), 1u) << colour;
        }
    }
    // The sandbox's status takes the colour of its state from the theme.
    masked->mask->activeEntryId = sandboxId;
    // The last case left the content fill selected, so the sandbox entry has to be selected again
    // before its status label can be checked.
    stack.setActiveLayer(masked->id, Target::MaskEntry);
    panel.refresh();
    dropOldRows();
    auto* status = panel.maskEntryEditor()->body()->findChild<QLabel*>(QStringLiteral("sandboxStatus"));
    ASSERT_TRUE(status);
    // Checks the state and the painted colour separately: a correct property with text in another
    // colour would still fail on the next line.
    EXPECT_EQ(status->property("state").toString(), "none");
    EXPECT_TRUE(showsInk(*status, QColor("#8a8a8a")));
    // Detaches the project while both it and the panel still exist.
    shown.context.setProject(nullptr);
}
