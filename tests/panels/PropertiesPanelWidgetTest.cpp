// The Properties panel offscreen without a viewport: the page it picks for each selection, its
// refreshes, a refresh held during a drag, the layers panel's selection and a replaced project.
#include "FillLayerFixtures.h"
#include "KeptRowsFixtures.h"
#include "LayersPanelFixtures.h"
#include "PanelTestHelpers.h"

#include "panels/BrushSettingsWidget.h"
#include "panels/LevelsWidget.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"

#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;
using test::fill;
using test::folder;
using test::masked;
using test::paint;
using test::withEffects;

namespace {

using Page = PropertiesPanel::Page;
using Target = LayerStack::EditTarget;

struct ShownProperties
{
    Project project;
    PanelContext context;
    PropertiesPanel panel{context};

    ShownProperties()
    {
        project.textureSets.clear();
        // Bottom first: a fill, a pre-lit fill, a paint layer with a mask, a folder with a child, and
        // a paint layer with an effect; ids 1 to 6.
        project.textureSets.push_back(test::setOf(
            "Body", {fill("Fill"), fill("Pre-lit"), masked(paint("Masked"), true), folder("Group", {paint("Child")}),
                     withEffects(paint("Effects"))}));
        // One channel of one component, so that fill layers show a value slider.
        project.textureSets[0].channels[0] = makeDefaultChannel(ChannelKind::Roughness);
        stack().findLayer(2)->prelit = PreLitDiffuseParams{};
        panel.resize(320, 600);
        panel.show();
    }
    LayerStack& stack() { return project.textureSets[0].layerStack; }
    void select(std::uint32_t id, Target target)
    {
        stack().activeLayerId = id;
        stack().activeEditTarget = target;
        panel.refresh();
        test::dropOldRows();
    }
};

TEST(PropertiesPanelWidgetTest, EachSelectionShowsItsEditor)
{
    struct Case
    {
        const char* name;
        std::function<void(ShownProperties&)> arrange;
        Page page;
        std::uint32_t fillTarget; // the fill layer editor's target, where it shows
        bool preLit;
    };
    const auto select = [](std::uint32_t id, Target target) {
        return [=](ShownProperties& s) {
            s.context.setProject(&s.project);
            s.select(id, target);
        };
    };
    const Case cases[] = {
        {"no project", [](ShownProperties& s) { s.panel.refresh(); }, Page::kHintPage, 0, false},
        {"no texture set",
         [](ShownProperties& s) {
             s.project.textureSets.clear();
             s.context.setProject(&s.project);
         },
         Page::kHintPage, 0, false},
        {"no active layer", select(0, Target::Content), Page::kHintPage, 0, false},
        {"an active id the set lacks", select(42, Target::Content), Page::kHintPage, 0, false},
        {"paint content", select(3, Target::Content), Page::kBrushPage, 0, false},
        {"folder content", select(4, Target::Content), Page::kBrushPage, 0, false},
        {"fill content", select(1, Target::Content), Page::kFillPage, 1, false},
        {"pre-lit fill content", select(2, Target::Content), Page::kFillPage, 2, true},
        {"mask of a masked layer", select(3, Target::Mask), Page::kMaskBrushPage, 0, false},
        {"mask of a layer without one", select(1, Target::Mask), Page::kMaskBrushPage, 0, false},
        {"removed mask entry of a fill", select(1, Target::MaskEntry), Page::kFillPage, 1, false},
        {"removed mask entry of a paint layer", select(3, Target::MaskEntry), Page::kBrushPage, 0, false},
        {"removed effect of a paint layer",
         [](ShownProperties& s) {
             s.stack().findLayer(6)->effects->activeEntryId = 9;
             s.context.setProject(&s.project);
             s.select(6, Target::LayerEffect);
         },
         Page::kBrushPage, 0, false},
        {"effect target on a fill without effects", select(1, Target::LayerEffect), Page::kFillPage, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownProperties s;
        c.arrange(s);
        EXPECT_EQ(s.panel.currentPage(), c.page);
        FillLayerEditor* editor = s.panel.fillLayerEditor();
        if (c.page == Page::kFillPage) {
            EXPECT_EQ(editor->targetLayerId(), c.fillTarget);
            EXPECT_EQ(editor->findChildren<QLabel*>().size() > 0 &&
                          editor->findChildren<QLabel*>().front()->text() == "Pre-lit Diffuse",
                      c.preLit);
        }
        EXPECT_TRUE(s.panel.maskBrushSettings()->paintingMask());
        EXPECT_FALSE(s.panel.brushSettings()->paintingMask());
    }
}

// A change made behind the page's back (an undo, a drop on the view) shows at the next refresh, in the
// slider the page keeps.
TEST(PropertiesPanelWidgetTest, EveryRefreshGivesTheEditorItsTargetAgain)
{
    ShownProperties s;
    s.context.setProject(&s.project);
    s.select(1, Target::Content);
    for (const float value : {0.25f, 0.75f}) {
        QPointer<ParamSlider> before = test::channelBlocks(*s.panel.fillLayerEditor())[0].slider;
        ASSERT_FALSE(before.isNull());
        s.stack().findLayer(1)->channelFills[0] = {value, value, value, 1.0f};
        s.panel.refresh();
        test::dropOldRows();
        EXPECT_EQ(test::channelBlocks(*s.panel.fillLayerEditor())[0].slider, before.data());
        EXPECT_DOUBLE_EQ(before->value(), double(value));
    }
}

TEST(PropertiesPanelWidgetTest, ARefreshDuringADragWaitsForTheRelease)
{
    ShownProperties s;
    s.context.setProject(&s.project);
    s.select(1, Target::Content);
    QPointer<ParamSlider> slider = test::channelBlocks(*s.panel.fillLayerEditor())[0].slider;
    ASSERT_TRUE(slider);
    const double y = slider->height() / 2.0;
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(x, y), slider->mapToGlobal(QPointF(x, y)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(slider, &e);
    };
    send(QEvent::MouseButtonPress, 10, Qt::LeftButton);
    // A change elsewhere (the channel turned off by another view) and the throttled refresh after
    // the first step of the drag.
    s.stack().findLayer(1)->channelStates[0].enabled = false;
    s.panel.refresh();
    test::dropOldRows();
    ASSERT_TRUE(slider) << "the slider under the drag stays";
    send(QEvent::MouseMove, slider->width() - 10, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, slider->width() - 10, Qt::NoButton);
    EXPECT_EQ(s.project.undoStack.undoCommands.size(), 1u) << "the whole drag is one step";
    EXPECT_FALSE(s.project.undoStack.mergeOpen);
    QCoreApplication::processEvents();
    test::dropOldRows();
    EXPECT_FALSE(slider) << "the held refresh ran after the release and showed the channel off";
    EXPECT_DOUBLE_EQ(test::channelBlocks(*s.panel.fillLayerEditor())[0].slider->value(),
                     double(s.stack().findLayer(1)->channelFills[0][0]));
}

TEST(PropertiesPanelWidgetTest, TheLayersPanelsSelectionReachesThePanel)
{
    ShownProperties s;
    LayersPanel layers(s.context);
    layers.setPropertiesPanel(&s.panel);
    s.context.setProject(&s.project);
    s.stack().setActiveLayer(3, Target::Content);
    s.panel.refresh();
    ASSERT_EQ(s.panel.currentPage(), Page::kBrushPage);
    layers.resize(360, 640);
    layers.show();
    test::RowView row = test::rowNamed(layers, QStringLiteral("Fill"));
    ASSERT_TRUE(row.row);
    QTest::mouseClick(row.row, Qt::LeftButton, Qt::NoModifier, QPoint(2, row.row->height() / 2));
    test::dropOldRows();
    EXPECT_EQ(s.panel.currentPage(), Page::kFillPage);
    EXPECT_EQ(s.panel.fillLayerEditor()->targetLayerId(), 1u);
}

TEST(PropertiesPanelWidgetTest, AnotherProjectTakesTheEditorsOffTheOldOne)
{
    auto first = std::make_unique<ShownProperties>();
    ShownProperties& s = *first;
    s.context.setProject(&s.project);
    s.select(1, Target::Content);
    ASSERT_EQ(s.panel.fillLayerEditor()->targetLayerId(), 1u);

    Project other;
    other.textureSets.clear();
    other.textureSets.push_back(test::setOf("Other", {paint("Only")}));
    s.context.setProject(&other);
    EXPECT_EQ(s.panel.fillLayerEditor()->targetLayerId(), 0u);
    EXPECT_EQ(s.panel.currentPage(), Page::kBrushPage);
    s.context.setProject(nullptr);
    EXPECT_EQ(s.panel.currentPage(), Page::kHintPage);
}

} // namespace

// A page never shows an empty column between a refresh and the next turn of the event loop: when
// long work runs right after the refresh (an undo's replay), the window paints what the refresh left.
TEST(PropertiesPanelWidgetTest, EachPageShowsItsRowsBeforeTheEventLoopRuns)
{
    ShownProperties s;
    Layer* effects = s.stack().findLayer(6);
    ASSERT_TRUE(effects && effects->effects && !effects->effects->stack.empty());
    effects->effects->activeEntryId = effects->effects->stack.front().id;
    s.context.setProject(&s.project);
    struct Case
    {
        const char* name;
        std::uint32_t layer;
        Target target;
        std::function<QWidget*(PropertiesPanel&)> rows; // the widget whose layout holds the page's rows
    };
    const Case cases[] = {
        {"brush", 3, Target::Content, [](PropertiesPanel& p) { return p.brushSettings(); }},
        {"mask brush", 3, Target::Mask, [](PropertiesPanel& p) { return p.maskBrushSettings(); }},
        {"effect entry", 6, Target::LayerEffect, [](PropertiesPanel& p) { return p.maskEntryEditor()->body(); }},
        {"fill", 1, Target::Content, [](PropertiesPanel& p) { return p.fillLayerEditor(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.select(c.layer, c.target);
        QApplication::processEvents();
        // The refresh after an edit elsewhere rebuilds the shown page; no event runs before the check.
        s.stack().findLayer(2)->name += "'";
        s.panel.refresh();
        QWidget* rows = c.rows(s.panel);
        ASSERT_TRUE(rows && rows->layout());
        EXPECT_TRUE(rows->isVisible());
        int shown = 0;
        for (int i = 0; i < rows->layout()->count(); ++i) {
            if (const QWidget* row = rows->layout()->itemAt(i)->widget()) {
                EXPECT_TRUE(row->isVisible()) << i << " " << row->metaObject()->className();
                ++shown;
            }
        }
        EXPECT_GT(shown, 0);
    }
}

// A refresh keeps the entry page's rows while the entry keeps its kind and changes only in what its
// controls show (edits elsewhere, the header's name and opacity, a slider, the Levels handles and
// combos): the same widgets, set in place. Another entry, or another set of channels under an
// effect's Levels page, builds the page again. After every edit the page equals that of a panel
// built fresh over the project: values, visible rows and enabled states.
TEST(PropertiesPanelWidgetTest, TheEntryPageKeepsItsRowsAndMatchesAFreshPanel)
{
    Project project;
    project.textureSets.clear();
    project.textureSets.push_back(
        test::setOf("Body", {masked(paint("Masked"), false), withEffects(paint("Effects")), paint("Other")}));
    // A second channel for the effect's Levels page to pick.
    project.textureSets[0].channels.push_back(makeDefaultChannel(ChannelKind::Roughness));
    LayerStack& stack = project.textureSets[0].layerStack;
    Layer& layer = *stack.findLayer(test::idOf(stack, "Masked"));
    for (const FilterType type : {FilterType::Blur, FilterType::HSL}) {
        MaskEntry entry = makeMaskFilterEntry(type);
        entry.id = layer.mask->nextEntryId++;
        layer.mask->stack.push_back(entry);
    }
    for (const GeneratorType type : {GeneratorType::Slope, GeneratorType::Light}) {
        MaskEntry entry = makeMaskGeneratorEntry(type);
        entry.id = layer.mask->nextEntryId++;
        layer.mask->stack.push_back(entry);
    }
    layer.mask->activeEntryId = layer.mask->stack[0].id;
    Layer& effects = *stack.findLayer(test::idOf(stack, "Effects"));
    MaskEntry levelsEntry = makeMaskFilterEntry(FilterType::Levels);
    levelsEntry.id = effects.effects->nextEntryId++;
    effects.effects->stack.push_back(levelsEntry);
    effects.effects->activeEntryId = levelsEntry.id;
    stack.setActiveLayer(layer.id, Target::MaskEntry);

    test::PanelOnContext<PropertiesPanel> shown(320, 600);
    shown.context.setProject(&project);
    const MaskEntryEditor& editor = *shown.panel.maskEntryEditor();
    ASSERT_EQ(shown.panel.currentPage(), Page::kMaskEntryPage);

    const auto blur = [&]() -> FilterBlurParams& { return std::get<FilterBlurParams>(layer.mask->stack[0].params); };
    const auto levels = [&]() -> FilterLevelsParams& {
        return std::get<FilterLevelsParams>(effects.effects->stack.back().params);
    };
    struct Edit
    {
        const char* what;
        std::function<void()> apply;
        bool kept;
    };
    const Edit edits[] = {
        {"nothing", [] {}, true},
        {"another layer renamed", [&] { stack.findLayer(test::idOf(stack, "Other"))->name = "Renamed"; }, true},
        {"the entry renamed", [&] { layer.mask->stack[0].name = "Soft"; }, true},
        {"the entry's opacity and blend",
         [&] {
             layer.mask->stack[0].opacity = 0.25f;
             layer.mask->stack[0].blend = MaskBlend::Multiply;
         },
         true},
        {"the blur radius", [&] { blur().radiusPx = 7.5f; }, true},
        {"the entry hidden", [&] { layer.mask->stack[0].visible = false; }, true},
        {"another entry", [&] { layer.mask->activeEntryId = layer.mask->stack[1].id; }, false},
        {"back to the blur", [&] { layer.mask->activeEntryId = layer.mask->stack[0].id; }, false},
        {"a slope generator", [&] { layer.mask->activeEntryId = layer.mask->stack[2].id; }, false},
        {"its direction",
         [&] { std::get<GenSlopeParams>(layer.mask->stack[2].params).axis = {-1.0f, 0.0f, 0.0f}; }, true},
        {"a light generator", [&] { layer.mask->activeEntryId = layer.mask->stack[3].id; }, false},
        {"its azimuth and elevation",
         [&] {
             auto& light = std::get<GenLightParams>(layer.mask->stack[3].params);
             light.azimuth = 120.0f;
             light.elevation = 30.0f;
         },
         true},
        {"the effect's Levels", [&] { stack.setActiveLayer(effects.id, Target::LayerEffect); }, false},
        {"the output white",
         [&] {
             levels().outHigh = 0.5f;
             levels().inMid = 0.3f;
         },
         true},
        {"clamp off and invert",
         [&] {
             levels().clampIntermediate = false;
             levels().invert = true;
         },
         true},
        {"the component and channel",
         [&] {
             levels().component = 3;
             levels().affectedChannelKind = int(project.textureSets[0].channels.at(1).kind);
         },
         true},
        {"a channel of the set renamed", [&] { project.textureSets[0].channels[0].name = "Albedo"; }, false},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const QPointer<const QWidget> before = editor.body();
        const auto rowsBefore = before ? before->findChildren<const QWidget*>() : QList<const QWidget*>{};
        const QPointer<LevelsWidget> levelsBefore = editor.levelsWidget();
        edit.apply();
        shown.panel.refresh();
        test::dropOldRows();
        ASSERT_EQ(shown.panel.currentPage(), Page::kMaskEntryPage);
        EXPECT_EQ(editor.body() == before, edit.kept);
        if (edit.kept) {
            EXPECT_EQ(editor.body()->findChildren<const QWidget*>(), rowsBefore) << "every row's widgets kept";
            if (levelsBefore) {
                // A kept Levels page keeps the widget whoever holds it across the refresh.
                EXPECT_EQ(editor.levelsWidget(), levelsBefore.data());
            }
        }

        test::PanelOnContext<PropertiesPanel> fresh(320, 600);
        fresh.context.setProject(&project);
        EXPECT_EQ(test::described(editor), test::described(*fresh.panel.maskEntryEditor()));
        fresh.context.setProject(nullptr);
    }
    ASSERT_TRUE(editor.levelsWidget());
    EXPECT_EQ(editor.levelsWidget()->outputHigh(), 0.5f);
    EXPECT_EQ(editor.levelsWidget()->componentMode(), 3);
    shown.context.setProject(nullptr);
}

// A refresh of the fill page builds only the rows whose look changed: a value or colour edit keeps
// every row (the slider and the swatch follow in place), a channel's enable flag its two rows, a
// bound source's component its header, which holds the source (the component's combo follows in
// place), the projection that adds the hardness row the transform block (whose values follow in
// place), another layer every row. After every edit the page equals that of a panel built fresh over the project.
TEST(PropertiesPanelWidgetTest, TheFillPageKeepsItsRowsAndMatchesAFreshPanel)
{
    Project project;
    project.textureSets.clear();
    project.textureSets.push_back(test::setOf("Body", {fill("Fill"), fill("Other")}));
    TextureSet& set = project.textureSets[0];
    set.channels = {makeDefaultChannel(ChannelKind::BaseColor), makeDefaultChannel(ChannelKind::Roughness),
                    makeDefaultChannel(ChannelKind::Normal)};
    ImageAsset image;
    image.id = 1;
    image.name = "Tiles";
    project.importedImages.push_back(image);
    for (Layer& layer : set.layerStack.layers) {
        layer.channelFills.resize(3, {0.5f, 0.5f, 0.5f, 1.0f});
        layer.channelStates.resize(3);
        layer.channelStates[2].source = ChannelLayerState::Texture;
        layer.channelStates[2].texture.kind = TextureRef::Kind::Image;
        layer.channelStates[2].texture.imageAssetId = 1;
    }
    LayerStack& stack = set.layerStack;
    Layer& layer = *stack.findLayer(test::idOf(stack, "Fill"));
    const std::uint32_t otherId = test::idOf(stack, "Other");
    stack.setActiveLayer(layer.id, Target::Content);

    test::PanelOnContext<PropertiesPanel> shown(320, 900);
    shown.context.setProject(&project);
    const FillLayerEditor& editor = *shown.panel.fillLayerEditor();
    ASSERT_EQ(shown.panel.currentPage(), Page::kFillPage);
    struct Edit
    {
        const char* what;
        std::function<void()> apply;
        int replaced;
    };
    const Edit edits[] = {
        {"nothing", [] {}, 0},
        {"another layer renamed", [&] { stack.findLayer(otherId)->name = "Renamed"; }, 0},
        {"the roughness value", [&] { layer.channelFills[1] = {0.25f, 0.25f, 0.25f, 1.0f}; }, 0},
        {"the base colour", [&] { layer.channelFills[0] = {1.0f, 0.0f, 0.5f, 1.0f}; }, 0},
        {"the roughness off", [&] { layer.channelStates[1].enabled = false; }, 2},
        {"the normal's component", [&] { layer.channelStates[2].texture.channel = 4; }, 1},
        {"the tiling", [&] { layer.sample.scale = {2.0f, 2.0f}; }, 0},
        {"triplanar, which adds the hardness row",
         [&] { layer.sample.projection = SampleParams::Projection::Triplanar; }, 1},
        {"another layer", [&] { stack.setActiveLayer(otherId, Target::Content); }, 8},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const auto before = test::keptRowsOf(*editor.layout());
        ASSERT_EQ(before.size(), 8u);
        edit.apply();
        shown.panel.refresh();
        // Before the rows taken out are freed, whose addresses new rows could take.
        EXPECT_EQ(test::replacedBetween(before, test::keptRowsOf(*editor.layout())), edit.replaced);
        test::dropOldRows();
        ASSERT_EQ(shown.panel.currentPage(), Page::kFillPage);

        test::PanelOnContext<PropertiesPanel> fresh(320, 900);
        fresh.context.setProject(&project);
        EXPECT_EQ(test::described(editor), test::described(*fresh.panel.fillLayerEditor()));
        fresh.context.setProject(nullptr);
    }
    shown.context.setProject(nullptr);
}
