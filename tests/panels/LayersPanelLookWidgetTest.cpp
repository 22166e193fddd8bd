// The layers dock takes its looks from the application's theme: after any refresh no widget of its
// rows carries a style sheet of its own, and what a selection, a colour tag or a fill colour changes
// shows in the dock's pixels.
#include "LayersPanelFixtures.h"
#include "ThemeFixture.h"
#include "support/TextContrast.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>

using namespace tsln;
using namespace tsln::test;
using EditTarget = LayerStack::EditTarget;

namespace {

// The widgets of the rows that carry a style sheet of their own, by class and object name.
std::string rowsWithOwnSheets(const LayersPanel& panel)
{
    std::string found;
    // The search goes through all depths below the rows widget, so thumbnails, labels and entry
    // rows are covered as well as the row frames.
    for (const QWidget* w : panel.rowsWidget()->findChildren<QWidget*>()) {
        // isHidden() is true for a widget that was itself hidden, not for one whose parent is out
        // of sight, so the parts of a hidden block are still checked.
        if (!w->isHidden() && !w->styleSheet().isEmpty())
            found += std::string(w->metaObject()->className()) + "#" + w->objectName().toStdString() + " ";
    }
    return found;
}

// What the dock shows at a point of a widget of its rows.
struct DockPicture
{
    QImage image;
    const QWidget* host;

    // The point is in w's own coordinates, and mapTo() needs host to be an ancestor of w. The
    // widget must also be in the place it had when the picture was taken, so look rows up after
    // the same refresh as the picture.
    QColor at(const QWidget* w, int x, int y) const
    {
        const QPoint p = w->mapTo(host, QPoint(x, y));
        return image.pixelColor(p);
    }
    // A point of a row's own background: right of its caption's left edge margin, above its parts.
    QColor rowBackground(const RowView& v) const { return at(v.row, v.row->width() - 2, 1); }
};

// Pending layout and paint events run first; without them the grab could show rows at their old
// sizes. The result is a snapshot that later edits don't change.
DockPicture dockPictureOf(const LayersPanel& panel)
{
    QApplication::processEvents();
    return {panel.rowsWidget()->grab().toImage(), panel.rowsWidget()};
}

// QColor::name() gives lower-case "#rrggbb" without alpha, so expected literals must be lower-case
// too, and a failed comparison prints readable colours.
std::string rgbOf(const QColor& c)
{
    return c.name().toStdString();
}

} // namespace

TEST(LayersPanelLook, RowsTakeTheThemeAndShowSelectionTagsAndFillsAfterEachRefresh)
{
    // Declared before the panel, so the theme object exists when the panel is built and is
    // destroyed after it.
    DockThemeApplied theme;
    ShownPanel shown;
    shown.project.textureSets.push_back(setOf(
        "Body", {fill("Fill", {1.0f, 0.0f, 0.0f, 1.0f}), masked(paint("Masked"), true),
                 tagged(paint("Tagged"), 0xff22cc22u), paint("Plain")}));
    LayerStack& stack = shown.stack();
    // This points into the stack's own storage, so it is used up before anything adds or removes a
    // layer.
    Layer* masked = stack.findLayer(idOf(stack, "Masked"));
    // The ids are set by hand as 1 and 2, with 3 as the next free one, because a later edit
    // selects entry 1 by its id.
    for (std::uint32_t e = 1; e <= 2; ++e) {
        MaskEntry entry = makeMaskPaintEntry();
        entry.id = e;
        masked->mask->stack.push_back(entry);
    }
    masked->mask->nextEntryId = 3;
    // Binding comes after the model is complete, since the direct changes above don't tell the
    // panel to rebuild.
    shown.bind();

    const QColor selected("#4a3320");
    const QColor accent("#ff9933");
    {
        SCOPED_TRACE("bound, the top layer selected");
        EXPECT_EQ(rowsWithOwnSheets(shown.panel), "");
        const DockPicture p = dockPictureOf(shown.panel);
        // setOf() makes the topmost layer active, so "Plain" is selected without any call here.
        EXPECT_EQ(rgbOf(p.rowBackground(shown.row("Plain"))), rgbOf(selected));
        EXPECT_EQ(rgbOf(p.at(shown.row("Plain").row, 0, 10)), rgbOf(accent));
        EXPECT_NE(rgbOf(p.rowBackground(shown.row("Tagged"))), rgbOf(selected));
        // The tag's stripe covers columns 0 to 3. The tag value holds alpha in its top byte, so
        // 0xff22cc22 is drawn as #22cc22.
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rgbOf(p.at(shown.row("Tagged").row, x, 10)), "#22cc22") << x;
        const ClickableThumb* swatch = shown.row("Fill").content;
        EXPECT_EQ(rgbOf(p.at(swatch, swatch->width() / 2, swatch->height() / 2)), "#ff0000");
        EXPECT_EQ(rgbOf(p.at(swatch, swatch->width() / 2, 0)), "#353535") << "the theme's border over the swatch";
    }

    struct Edit
    {
        const char* what;
        std::function<void(Project&)> apply;
        std::function<void(const DockPicture&)> check;
    };
    // The edits run in this order on one panel and build on each other: untagging expects "Tagged"
    // to be still selected from the first edit, and selecting a mask entry is what then takes the
    // selection away from it.
    const std::vector<Edit> edits = {
        {"select the tagged layer",
         [](Project& p) { p.textureSets[0].layerStack.setActiveLayer(idOf(p.textureSets[0].layerStack, "Tagged"),
                                                                     EditTarget::Content); },
         [&](const DockPicture& p) {
             EXPECT_EQ(rgbOf(p.rowBackground(shown.row("Tagged"))), rgbOf(selected));
             // Column 3 is the last one of the stripe, so this fails if the selection's border or
             // background covers any of that column.
             EXPECT_EQ(rgbOf(p.at(shown.row("Tagged").row, 3, 10)), "#22cc22") << "the tag keeps its stripe";
             EXPECT_NE(rgbOf(p.rowBackground(shown.row("Plain"))), rgbOf(selected));
             const ClickableThumb* content = shown.row("Tagged").content;
             EXPECT_EQ(rgbOf(p.at(content, content->width() / 2, 0)), rgbOf(accent)) << "the edited content";
         }},
        {"retag the plain layer",
         [](Project& p) { p.textureSets[0].layerStack.findLayer(idOf(p.textureSets[0].layerStack, "Plain"))->colorTag =
                              0xff2266ccu; },
         [&](const DockPicture& p) {
             for (int x = 0; x < 4; ++x)
                 EXPECT_EQ(rgbOf(p.at(shown.row("Plain").row, x, 10)), "#2266cc") << x;
         }},
        {"untag the tagged layer",
         [](Project& p) { p.textureSets[0].layerStack.findLayer(idOf(p.textureSets[0].layerStack, "Tagged"))->colorTag =
                              0; },
         [&](const DockPicture& p) {
             // With the tag gone, column 0 shows the accent and column 3 already the row's
             // background, so the selection's border is narrower than the four-column stripe.
             EXPECT_EQ(rgbOf(p.at(shown.row("Tagged").row, 0, 10)), rgbOf(accent)) << "the selection's own border";
             EXPECT_EQ(rgbOf(p.at(shown.row("Tagged").row, 3, 10)), rgbOf(selected));
         }},
        {"select a mask entry",
         [](Project& p) {
             LayerStack& s = p.textureSets[0].layerStack;
             // The layer and its edit target are set first, then the entry within that layer's
             // mask.
             s.setActiveLayer(idOf(s, "Masked"), EditTarget::MaskEntry);
             s.setActiveMaskEntry(idOf(s, "Masked"), 1);
         },
         [&](const DockPicture& p) {
             EXPECT_NE(rgbOf(p.rowBackground(shown.row("Tagged"))), rgbOf(selected));
             const ClickableThumb* mask = shown.row("Masked").mask;
             EXPECT_EQ(rgbOf(p.at(mask, mask->width() / 2, 0)), rgbOf(accent)) << "the edited mask";
             EXPECT_EQ(rgbOf(p.at(mask, mask->width() / 2, mask->height() / 2)), "#1a1a1a");
             int highlighted = 0;
             // An entry row is a row frame of no layer.
             for (const QFrame* frame : shown.panel.rowsWidget()->findChildren<QFrame*>()) {
                 // Layer rows have a non-zero layerId, as setOf() numbers layers from 1, so the id
                 // test leaves the two entry rows, of which just the active one may be
                 // highlighted.
                 const auto* row = dynamic_cast<const ClickableRow*>(frame);
                 if (row && row->isVisible() && row->layerId == 0 &&
                     rgbOf(p.at(row, row->width() - 2, 1)) == "#3a2a17")
                     ++highlighted;
             }
             EXPECT_EQ(highlighted, 1) << "one entry row on the mask block's highlight";
         }},
        {"recolour the fill",
         [](Project& p) {
             p.textureSets[0].layerStack.findLayer(idOf(p.textureSets[0].layerStack, "Fill"))->channelFills[0] = {
                 0.0f, 0.0f, 1.0f, 1.0f};
         },
         [&](const DockPicture& p) {
             const ClickableThumb* swatch = shown.row("Fill").content;
             EXPECT_EQ(rgbOf(p.at(swatch, swatch->width() / 2, swatch->height() / 2)), "#0000ff");
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        edit.apply(shown.project);
        shown.panel.refresh();
        // Rows removed by the refresh stay children of the rows widget until their deferred
        // deletion runs. Without this call the searches through findChildren() could still meet
        // them.
        dropOldRows();
        EXPECT_EQ(rowsWithOwnSheets(shown.panel), "");
        edit.check(dockPictureOf(shown.panel));
    }
}

// A layer's kind caption reads on every background its row shows, the hovered row's lighter one
// included (the pointer rests on some row of the dock most of the time).
TEST(LayersPanelLook, AKindCaptionReadsOnAHoveredAndASelectedRow)
{
    DockThemeApplied theme;
    ShownPanel shown;
    shown.project.textureSets.push_back(setOf("Body", {paint("Hovered"), paint("Selected")}));
    shown.bind();
    ClickableRow* hovered = shown.row("Hovered").row;
    // The attribute puts the row in the hover state without moving a pointer. Setting it doesn't
    // repaint the row, hence the update() before the picture is taken.
    hovered->setAttribute(Qt::WA_UnderMouse, true);
    hovered->update();
    const DockPicture p = dockPictureOf(shown.panel);
    for (const char* name : {"Hovered", "Selected"}) {
        SCOPED_TRACE(name);
        const RowView v = shown.row(name);
        // The ink comes from the palette rather than from the picture, because smoothed glyph
        // edges blend text and background colours.
        const QColor ink = v.caption->palette().color(v.caption->foregroundRole());
        const QColor behind = p.rowBackground(v);
        EXPECT_GE(test::contrast(ink, behind), 4.5) << rgbOf(ink) << " on " << rgbOf(behind);
    }
    // This proves that the hover state really reached the pixels; otherwise the loop above could
    // have measured an ordinary row.
    EXPECT_EQ(rgbOf(p.rowBackground(shown.row("Hovered"))), "#2e2e2e") << "the hovered row's background";
    hovered->setAttribute(Qt::WA_UnderMouse, false);
}
