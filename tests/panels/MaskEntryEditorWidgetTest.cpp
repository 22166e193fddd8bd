// The mask and effect entry editor offscreen without a viewport, on projects built here: the
// header and page of each kind, edits as undo steps (drags, combos, no-ops), merge keys that tell
// sets, layers, stacks, entries and fields apart, a target recorded by ids, and the Levels page.
#include "LayersPanelFixtures.h"
#include "MaskEntryEditorFixture.h"
#include "PanelTestHelpers.h"
#include "support/MouseDrags.h"

#include "commands/MaskEntryCommands.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "io/ProjectIO.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/LevelsWidget.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

using namespace tsln;

// A named namespace: batch builds compile several test files together.
namespace mask_entry_editor_test {

MaskEntry entryWithId(MaskEntry e, std::uint32_t id)
{
    e.id = id;
    return e;
}

MaskEntry plainEntry(MaskEntryKind kind, const char* name)
{
    MaskEntry e;
    e.kind = kind;
    e.name = name;
    if (kind == MaskEntryKind::Fill)
        e.params = GenFillParams{0.25f};
    return e;
}

// Two texture sets "Body" and "Head" with Base Color and Roughness (Roughness unnamed), each with
// one paint layer (id 1) holding a mask and an effect stack. Mask entries: 1 Levels, 2 Blur,
// 3 Paint, 4 Fill, 5 Anchor Point. Effects: 1 Levels on Roughness, 2 HSL, 3 Sharpen, 4 Kuwahara,
// 5 a content fill.
struct EntryEditorFixture
{
    Project project;
    PanelContext context;
    QScrollArea area;
    MaskEntryEditor* editor = new MaskEntryEditor(context);
    std::vector<std::pair<EntryRef, int>> histogramCalls;
    ChannelHistogram histogram;

    EntryEditorFixture()
    {
        project.textureSets.clear();
        for (const char* name : {"Body", "Head"}) {
            TextureSet set = test::setOf(name, {test::withEffects(test::masked(test::paint("Paint"), false))});
            set.channels.push_back(makeDefaultChannel(ChannelKind::Roughness));
            set.channels.back().name.clear();
            Layer& layer = set.layerStack.layers[0];
            layer.mask->stack = {entryWithId(makeMaskFilterEntry(FilterType::Levels), 1),
                                 entryWithId(makeMaskFilterEntry(FilterType::Blur), 2),
                                 entryWithId(makeMaskPaintEntry(), 3),
                                 entryWithId(plainEntry(MaskEntryKind::Fill, "Fill"), 4),
                                 entryWithId(plainEntry(MaskEntryKind::AnchorPoint, "Anchor"), 5)};
            layer.mask->nextEntryId = 6;
            MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
            std::get<FilterLevelsParams>(levels.params).affectedChannelKind = int(ChannelKind::Roughness);
            layer.effects->stack = {entryWithId(levels, 1), entryWithId(makeMaskFilterEntry(FilterType::HSL), 2),
                                    entryWithId(makeMaskFilterEntry(FilterType::Sharpen), 3),
                                    entryWithId(makeMaskFilterEntry(FilterType::Kuwahara), 4),
                                    entryWithId(makeContentFillEntry({{0.5f, 0.5f, 0.5f, 1.0f}}), 5)};
            layer.effects->nextEntryId = 6;
            project.textureSets.push_back(std::move(set));
        }
        project.activeTextureSetIndex = 0;
        editor->histogramSource = [this](const EntryRef& ref, int kind) {
            histogramCalls.emplace_back(ref, kind);
            return histogram;
        };
        area.setWidgetResizable(true);
        area.setWidget(editor);
        area.resize(360, 700);
        area.show();
        context.setProject(&project);
    }

    Layer& layer(int set = 0) { return project.textureSets[std::size_t(set)].layerStack.layers[0]; }
    MaskEntry& entry(EntryStack stack, std::uint32_t id, int set = 0)
    {
        auto& entries = stack == EntryStack::Mask ? layer(set).mask->stack : layer(set).effects->stack;
        for (MaskEntry& e : entries)
            if (e.id == id)
                return e;
        throw std::logic_error("no such entry");
    }
    void show(EntryStack stack, std::uint32_t id, int set = 0)
    {
        editor->setTarget({set, 1, stack, id});
        test::dropOldRows();
    }
    ParamSlider* slider(const char* label) { return test::labelledControl<ParamSlider>(editor->body(), label); }
    std::size_t steps() const { return project.undoStack.undoCommands.size(); }
    std::string topName() const
    {
        return project.undoStack.undoCommands.empty() ? "" : project.undoStack.undoCommands.back()->name();
    }
    FilterLevelsParams& levels(EntryStack stack, std::uint32_t id = 1)
    {
        return std::get<FilterLevelsParams>(entry(stack, id).params);
    }
};

void dragSlider(ParamSlider* s, double fromFraction, double toFraction)
{
    const double y = s->height() / 2.0;
    test::dragAcross(s, QPointF(s->width() * fromFraction, y), QPointF(s->width() * toFraction, y));
}

TEST(MaskEntryEditorWidgetTest, TheHeaderFollowsTheKind)
{
    struct Case
    {
        EntryStack stack;
        std::uint32_t id;
        const char* kindText;
        bool blendEnabled;
        bool blendRowShown;
        bool opacityEnabled;
    };
    const Case cases[] = {
        {EntryStack::Mask, 1, "Filter · Levels", false, true, true},
        {EntryStack::Mask, 2, "Filter · Blur", false, true, true},
        {EntryStack::Mask, 3, "Paint", true, true, true},
        {EntryStack::Mask, 4, "Fill", true, true, true},
        {EntryStack::Mask, 5, "Anchor Point", false, true, false},
        {EntryStack::Effect, 2, "Filter · HSL", false, true, true},
        {EntryStack::Effect, 3, "Filter · Sharpen", false, true, true},
        {EntryStack::Effect, 4, "Filter · Kuwahara", false, true, true},
        {EntryStack::Effect, 5, "Fill", true, false, true},
    };
    EntryEditorFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindText);
        f.show(c.stack, c.id);
        EXPECT_EQ(f.editor->kindLabel()->text(), c.kindText);
        EXPECT_EQ(f.editor->titleLabel()->text().toStdString(), f.entry(c.stack, c.id).name);
        EXPECT_EQ(f.editor->blendCombo()->isEnabled(), c.blendEnabled);
        EXPECT_EQ(f.editor->blendRow()->isVisibleTo(f.editor), c.blendRowShown);
        EXPECT_EQ(f.editor->opacitySlider()->isEnabled(), c.opacityEnabled);
    }
    // A texture-sample generator is named "Fill" after the kind word.
    f.entry(EntryStack::Mask, 4) = entryWithId(makeMaskGeneratorEntry(GeneratorType::TextureSample), 4);
    f.show(EntryStack::Mask, 4);
    EXPECT_EQ(f.editor->kindLabel()->text(), "Generator · Fill");

    // Blend values outside the six show as Normal; building the header pushes nothing.
    for (int stored : {-1, 6, 1000}) {
        f.entry(EntryStack::Mask, 3).blend = MaskBlend(stored);
        f.show(EntryStack::Mask, 3);
        EXPECT_EQ(f.editor->blendCombo()->currentText(), "Normal") << stored;
    }
    f.entry(EntryStack::Mask, 3).blend = MaskBlend::Screen;
    f.entry(EntryStack::Mask, 3).opacity = 0.4f;
    f.show(EntryStack::Mask, 3);
    EXPECT_EQ(f.editor->blendCombo()->currentText(), "Screen");
    EXPECT_NEAR(f.editor->opacitySlider()->value(), 0.4, 1e-6);
    EXPECT_EQ(f.steps(), 0u);

    // A name is text, never markup: an image tag would make the label read the named file.
    f.entry(EntryStack::Mask, 3).name = "<img src=\"/dev/zero\">";
    f.show(EntryStack::Mask, 3);
    EXPECT_EQ(f.editor->titleLabel()->text(), "<img src=\"/dev/zero\">");
    EXPECT_EQ(f.editor->titleLabel()->textFormat(), Qt::PlainText);

    // An entry that is gone clears header and body.
    f.editor->setTarget({0, 1, EntryStack::Mask, 42});
    test::dropOldRows();
    EXPECT_TRUE(f.editor->titleLabel()->text().isEmpty());
    EXPECT_TRUE(f.editor->kindLabel()->text().isEmpty());
    EXPECT_TRUE(f.editor->body()->findChildren<QWidget*>().isEmpty());
}

TEST(MaskEntryEditorWidgetTest, EachKindBuildsItsPage)
{
    struct Case
    {
        EntryStack stack;
        std::uint32_t id;
        QStringList rows; // below Blend and Opacity
        QStringList texts; // the slider texts, in row order
        bool levels;
        bool brush;
        const char* note; // the start of the last note, if any
    };
    const Case cases[] = {
        {EntryStack::Mask, 1, {}, {}, true, false, "Blend mode is locked"},
        {EntryStack::Effect, 1, {"Channel", "Component"}, {}, true, false, "Blend mode is locked"},
        {EntryStack::Mask, 2, {"Radius"}, {"1.0"}, false, false, "Blend mode is locked"},
        {EntryStack::Mask, 3, {}, {}, false, true, "White reveals"},
        {EntryStack::Mask, 4, {"Fill"}, {"0.25"}, false, false, nullptr},
        {EntryStack::Mask, 5, {}, {}, false, false, "Anchor Point binding"},
        {EntryStack::Effect, 2, {"Hue", "Sat", "Lightness", "Contrast"}, {"0.50", "0.50", "0.50", "0.50"}, false, false,
         "Blend mode is locked"},
        {EntryStack::Effect, 3, {"Amount", "Radius", "Threshold"}, {"1.00", "1.0", "0.00"}, false, false,
         "Blend mode is locked"},
        {EntryStack::Effect, 4, {"Radius"}, {"4"}, false, false, "Blend mode is locked"},
    };
    EntryEditorFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.stack)) + "/" + std::to_string(c.id));
        f.show(c.stack, c.id);
        QWidget* body = f.editor->body();
        if (!c.brush)
            EXPECT_EQ(test::rowLabels(body), c.rows);
        QStringList texts;
        for (const QString& row : c.rows)
            if (auto* s = test::labelledControl<ParamSlider>(body, row))
                texts << s->displayText();
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(f.editor->levelsWidget() != nullptr, c.levels);
        auto* brush = body->findChild<BrushSettingsWidget*>();
        EXPECT_EQ(brush != nullptr, c.brush);
        if (brush)
            EXPECT_TRUE(brush->paintingMask());
        const QList<QLabel*> labels = body->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (c.note) {
            ASSERT_FALSE(labels.isEmpty());
            EXPECT_TRUE(labels.back()->text().startsWith(c.note)) << labels.back()->text().toStdString();
        }
        // The page's own labels are plain text.
        if (!c.brush)
            for (QLabel* label : body->findChildren<QLabel*>())
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(f.steps(), 0u);

    // The Kuwahara radius never leaves 2..20, and the blur's quality and the Kuwahara's other
    // fields stay.
    f.show(EntryStack::Effect, 4);
    ParamSlider* radius = f.slider("Radius");
    ASSERT_TRUE(radius);
    dragSlider(radius, 0.5, 1.5);
    dragSlider(radius, 0.5, -0.5);
    const auto& kuwahara = std::get<FilterKuwaharaParams>(f.entry(EntryStack::Effect, 4).params);
    EXPECT_EQ(kuwahara.radiusPx, 2.0f);
    EXPECT_EQ(kuwahara.sectors, 8);
    EXPECT_EQ(kuwahara.hardness, 8.0f);
}

TEST(MaskEntryEditorWidgetTest, ADragIsOneStepAndARepeatedValueNone)
{
    EntryEditorFixture f;
    f.show(EntryStack::Effect, 2);
    ParamSlider* hue = f.slider("Hue");
    ASSERT_TRUE(hue);
    dragSlider(hue, 0.5, 0.9);
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.topName(), "Edit Hue");
    const auto& hsl = std::get<FilterHSLParams>(f.entry(EntryStack::Effect, 2).params);
    EXPECT_NEAR(hsl.hue, 0.9, 0.01);
    // After the release a new drag is a new step; undo takes each back whole.
    dragSlider(hue, 0.9, 0.2);
    ASSERT_EQ(f.steps(), 2u);
    f.project.undoStack.undo();
    EXPECT_NEAR(hsl.hue, 0.9, 0.01);
    f.project.undoStack.undo();
    EXPECT_FLOAT_EQ(hsl.hue, 0.5f);

    // A value the entry already holds (changed since the page was built) makes no step.
    std::get<FilterHSLParams>(f.entry(EntryStack::Effect, 2).params).saturation = 0.75f;
    test::labelledControl<ParamSlider>(f.editor->body(), "Sat")->setValue(0.75);
    EXPECT_EQ(f.steps(), 0u);
    EXPECT_EQ(f.project.undoStack.redoCommands.size(), 2u);

    // The opacity drag of the header, named as the header's.
    f.show(EntryStack::Mask, 3);
    dragSlider(f.editor->opacitySlider(), 1.0, 0.3);
    EXPECT_EQ(f.topName(), "Edit Entry Opacity");
    EXPECT_NEAR(f.entry(EntryStack::Mask, 3).opacity, 0.3, 0.01);
    f.project.undoStack.undo();
    EXPECT_FLOAT_EQ(f.entry(EntryStack::Mask, 3).opacity, 1.0f);
}

TEST(MaskEntryEditorWidgetTest, ComboChangesMergeAndRoundHalvesAwayFromZero)
{
    EntryEditorFixture f;
    f.show(EntryStack::Mask, 3);
    MaskEntry& paint = f.entry(EntryStack::Mask, 3);
    const MaskBlend first = paint.blend;
    f.editor->blendCombo()->setCurrentIndex(1);
    f.editor->blendCombo()->setCurrentIndex(2);
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.topName(), "Edit Blend Mode");
    EXPECT_EQ(paint.blend, MaskBlend::Screen);

    // The step's value as a float, given through a merge: 2.5 rounds to 3, -2.5 to -3 (Normal).
    for (auto [value, expected] : {std::pair{2.5f, MaskBlend::Overlay}, {-2.5f, MaskBlend::Normal},
                                   {4.49f, MaskBlend::Replace}, {1e30f, MaskBlend::LinearLight}}) {
        auto& top = static_cast<ScalarEditCommand&>(*f.project.undoStack.undoCommands.back());
        ScalarEditCommand newer("Edit Blend Mode", top.key(), 0.0f, value, [](float) {}, nullptr);
        ASSERT_TRUE(top.coalesceWith(newer));
        top.redo();
        EXPECT_EQ(paint.blend, expected) << value;
    }
    f.project.undoStack.undo();
    EXPECT_EQ(paint.blend, first);
}

// Every row of the entry table the header shows: its control is found by the row's label, a change
// to the row's far end is one step under the header's undo name, the value survives the file, and
// undo and redo bring the entry back exactly.
TEST(MaskEntryEditorWidgetTest, EachHeaderRowRoundTripsThroughItsControlItsStepAndTheFile)
{
    struct Case
    {
        const ParamField<MaskEntry>* row;
        const char* undoName;
    };
    const Case cases[] = {{paramField<&MaskEntry::blend>(), "Edit Blend Mode"},
                          {paramField<&MaskEntry::opacity>(), "Edit Entry Opacity"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.row && c.row->label);
        SCOPED_TRACE(c.row->key);
        for (EntryStack stack : {EntryStack::Mask, EntryStack::Effect}) {
            EntryEditorFixture f;
            f.show(stack, 3);
            MaskEntry& entry = f.entry(stack, 3);
            const MaskEntry before = entry;
            const double now = paramValue(*c.row, entry);
            const double far = now == c.row->range.maximum ? c.row->range.minimum : c.row->range.maximum;
            const double near = far == c.row->range.maximum ? c.row->range.minimum : c.row->range.maximum;
            QWidget* control = test::labelledControl<QWidget>(f.editor, paramLabel(c.row->label));
            ASSERT_TRUE(control) << "a control labelled as the row";
            const auto setControl = [&](double value) {
                if (auto* slider = qobject_cast<ParamSlider*>(control)) {
                    slider->setValue(value);
                    EXPECT_EQ(slider->value(), value) << "the slider reaches the row's ends";
                } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
                    EXPECT_EQ(combo->count(), int(c.row->range.maximum) + 1) << "one item per value";
                    combo->setCurrentIndex(int(value));
                } else {
                    ADD_FAILURE() << "no control of a known kind";
                }
            };
            setControl(far);
            ASSERT_EQ(f.steps(), 1u);
            EXPECT_EQ(f.topName(), c.undoName);
            EXPECT_EQ(paramValue(*c.row, entry), far);
            const QJsonObject saved = ProjectIO::maskEntryToJson(entry);
            const MaskEntry back =
                ProjectIO::maskEntryFromJson(QJsonDocument::fromJson(QJsonDocument(saved).toJson()).object());
            EXPECT_EQ(back, entry) << "through the file";
            f.project.undoStack.undo();
            EXPECT_EQ(entry, before);
            f.project.undoStack.redo();
            EXPECT_EQ(paramValue(*c.row, entry), far);
            // The other end too; the control's range is the row's.
            setControl(near);
            EXPECT_EQ(paramValue(*c.row, entry), near);
        }
    }
}

TEST(MaskEntryEditorWidgetTest, MergeKeysTellTargetsAndFieldsApart)
{
    // Two edits in a row with the merge window open: only the same field of the same entry merges.
    struct Case
    {
        const char* what;
        EntryRef second;
        bool secondIsBlend;
        std::size_t steps;
    };
    const EntryRef first{0, 1, EntryStack::Mask, 3};
    const Case cases[] = {
        {"the same entry and field", first, true, 1},
        {"another field", first, false, 2},
        {"the effect with the same id", {0, 1, EntryStack::Effect, 3}, true, 2},
        {"another entry", {0, 1, EntryStack::Mask, 4}, true, 2},
        {"another set", {1, 1, EntryStack::Mask, 3}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryEditorFixture f;
        f.editor->setTarget(first);
        f.editor->blendCombo()->setCurrentIndex(1);
        f.editor->setTarget(c.second);
        if (c.secondIsBlend)
            f.editor->blendCombo()->setCurrentIndex(2);
        else
            test::wheelNotches(f.editor->opacitySlider(), -1);
        EXPECT_EQ(f.steps(), c.steps);
        // Whatever merged, undo puts every entry back.
        while (!f.project.undoStack.undoCommands.empty())
            f.project.undoStack.undo();
        for (int set : {0, 1})
            for (std::uint32_t id : {3u, 4u}) {
                EXPECT_EQ(f.entry(EntryStack::Mask, id, set).blend, id == 3 ? MaskBlend::LinearLight : MaskBlend::Normal);
                EXPECT_FLOAT_EQ(f.entry(EntryStack::Mask, id, set).opacity, 1.0f);
            }
        EXPECT_EQ(f.entry(EntryStack::Effect, 3).blend, MaskBlend::Replace);
    }
    // The keys themselves: set, layer, stack, entry and field each change the key.
    const auto key = [](int set, std::uint32_t layer, std::uint32_t entry, bool effect, int row) {
        return fieldMergeKey(MergeRecord::Entry, {set, layer, entry, effect}, row);
    };
    const int blendRow = paramRowIndex<&MaskEntry::blend>();
    const int opacityRow = paramRowIndex<&MaskEntry::opacity>();
    const std::uint64_t base = key(0, 1, 3, false, blendRow);
    EXPECT_NE(base, kNoMergeKey);
    for (std::uint64_t other : {key(1, 1, 3, false, blendRow), key(0, 2, 3, false, blendRow),
                                key(0, 1, 3, true, blendRow), key(0, 1, 4, false, blendRow),
                                key(0, 1, 3, false, opacityRow)})
        EXPECT_NE(other, base);
}

TEST(MaskEntryEditorWidgetTest, EditsGoToTheEntryShownAndNowhereOnceItIsGone)
{
    EntryEditorFixture f;
    f.show(EntryStack::Mask, 2);
    // The mask's active entry moves elsewhere without a refresh: the edit still reaches entry 2.
    f.layer().mask->activeEntryId = 1;
    ParamSlider* radius = f.slider("Radius");
    ASSERT_TRUE(radius);
    test::wheelNotches(radius, 1);
    EXPECT_EQ(f.topName(), "Edit Blur Radius");
    EXPECT_GT(std::get<FilterBlurParams>(f.entry(EntryStack::Mask, 2).params).radiusPx, 1.0f);
    EXPECT_EQ(f.entry(EntryStack::Mask, 1).params, makeMaskFilterEntry(FilterType::Levels).params);

    // Removed by a command: a later wheel step, a combo change and a levels edit push nothing.
    f.project.undoStack.push(std::make_unique<RemoveMaskEntryCommand>(&f.project, nullptr, 0, 1, 2));
    const std::size_t steps = f.steps();
    test::wheelNotches(radius, 1);
    f.editor->blendCombo()->setCurrentIndex(3);
    EXPECT_EQ(f.steps(), steps);
}

// ---- Levels -------------------------------------------------------------------------------------

TEST(MaskEntryEditorWidgetTest, LevelsFieldsBecomeTheirSteps)
{
    struct Case
    {
        int field;
        double value;
        const char* name;
        std::function<float(const FilterLevelsParams&)> read;
        float expected;
    };
    const Case cases[] = {
        {0, 0.2, "Edit Black Point", [](const FilterLevelsParams& p) { return p.inLow; }, 0.2f},
        {1, 0.3, "Edit Gamma", [](const FilterLevelsParams& p) { return p.inMid; }, 0.3f},
        {2, 0.8, "Edit White Point", [](const FilterLevelsParams& p) { return p.inHigh; }, 0.8f},
        {3, 0.1, "Edit Out Black", [](const FilterLevelsParams& p) { return p.outLow; }, 0.1f},
        {4, 0.7, "Edit Out White", [](const FilterLevelsParams& p) { return p.outHigh; }, 0.7f},
        {5, 0.0, "Toggle Levels Clamp", [](const FilterLevelsParams& p) { return float(p.clampIntermediate); }, 0},
        {6, 1.0, "Toggle Levels Invert", [](const FilterLevelsParams& p) { return float(p.invert); }, 1},
        {7, 2.4, "Set Levels Channel", [](const FilterLevelsParams& p) { return float(p.affectedChannelKind); }, 2},
        {8, 4.6, "Set Levels Component", [](const FilterLevelsParams& p) { return float(p.component); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryEditorFixture f;
        const FilterLevelsParams before = f.levels(EntryStack::Effect);
        f.show(EntryStack::Effect, 1);
        emit f.editor->levelsWidget()->levelEdited(c.field, c.value);
        ASSERT_EQ(f.steps(), 1u);
        EXPECT_EQ(f.topName(), c.name);
        EXPECT_FLOAT_EQ(c.read(f.levels(EntryStack::Effect)), c.expected);
        f.project.undoStack.undo();
        EXPECT_EQ(f.levels(EntryStack::Effect), before);
        // The mask's Levels entry with the same id is untouched.
        EXPECT_EQ(f.entry(EntryStack::Mask, 1).params, makeMaskFilterEntry(FilterType::Levels).params);
    }
    EntryEditorFixture f;
    f.show(EntryStack::Mask, 1);
    emit f.editor->levelsWidget()->levelEdited(9, 0.5);
    EXPECT_EQ(f.steps(), 0u);
    // A handle drag in the widget is one step.
    LevelsWidget* widget = f.editor->levelsWidget();
    // Output bar bottom (histogram height + 69) + 5; the bar runs from 8 over the width less 16.
    const int outY = std::max(widget->height() - 116, 20) + 74;
    const int barW = widget->width() - 16;
    test::dragAcross(widget, QPointF(8 + barW, outY), QPointF(8 + barW / 2, outY));
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.topName(), "Edit Out White");
    EXPECT_NEAR(f.levels(EntryStack::Mask).outHigh, 0.5, 0.01);
}

TEST(MaskEntryEditorWidgetTest, ResetKeepsChannelAndComponentAndUndoesInOneStep)
{
    EntryEditorFixture f;
    FilterLevelsParams& p = f.levels(EntryStack::Effect);
    p = {0.1f, 0.3f, 0.7f, 0.2f, 0.6f, false, int(ChannelKind::Roughness), 3, true};
    const FilterLevelsParams before = p;
    f.show(EntryStack::Effect, 1);
    emit f.editor->levelsWidget()->resetRequested();
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.topName(), "Reset Levels");
    FilterLevelsParams reset;
    reset.affectedChannelKind = int(ChannelKind::Roughness);
    reset.component = 3;
    EXPECT_EQ(p, reset);
    LevelsWidget* w = f.editor->levelsWidget();
    EXPECT_EQ(std::tuple(w->inputLow(), w->inputMid(), w->inputHigh(), w->outputLow(), w->outputHigh(), w->clampOn(),
                         w->invertOn()),
              std::tuple(0.0f, 0.5f, 1.0f, 0.0f, 1.0f, true, false));
    // A black point edit right after is a step of its own.
    emit w->levelEdited(0, 0.4);
    EXPECT_EQ(f.steps(), 2u);
    f.project.undoStack.undo();
    f.project.undoStack.undo();
    EXPECT_EQ(p, before);
    f.project.undoStack.redo();
    EXPECT_EQ(p, reset);
}

TEST(MaskEntryEditorWidgetTest, AutoLevelsCutATenthOfAPercentOffEachEnd)
{
    // 1000 texels spread over bins 20 to 219, five each: the threshold is 1, so the first bin whose
    // running sum passes it is 20 from below and 219 from above.
    ChannelHistogram spread;
    for (int i = 20; i <= 219; ++i)
        spread.luminance[std::size_t(i)] = 5;
    ChannelHistogram single;
    single.luminance[40] = 1000;
    // Component 2 reads the red array in effect mode.
    ChannelHistogram redOnly;
    for (int i = 50; i <= 149; ++i)
        redOnly.red[std::size_t(i)] = 10;

    {
        EntryEditorFixture f;
        f.histogram = spread;
        f.show(EntryStack::Mask, 1);
        emit f.editor->levelsWidget()->autoRequested();
        ASSERT_EQ(f.steps(), 2u);
        EXPECT_EQ(f.project.undoStack.undoCommands[0]->name(), std::string("Edit Black Point"));
        EXPECT_EQ(f.topName(), "Edit White Point");
        EXPECT_FLOAT_EQ(f.levels(EntryStack::Mask).inLow, 20.0f / 255.0f);
        EXPECT_FLOAT_EQ(f.levels(EntryStack::Mask).inHigh, 219.0f / 255.0f);
        EXPECT_FLOAT_EQ(f.editor->levelsWidget()->inputHigh(), 219.0f / 255.0f);
        // The mask's histogram, shown as luminance.
        EXPECT_EQ(f.editor->levelsWidget()->componentMode(), 5);
        EXPECT_EQ(f.histogramCalls.back().first.stack, EntryStack::Mask);
    }
    {
        EntryEditorFixture f;
        f.histogram = single;
        f.show(EntryStack::Mask, 1);
        emit f.editor->levelsWidget()->autoRequested();
        EXPECT_EQ(f.steps(), 0u);
        f.histogram = {};
        emit f.editor->levelsWidget()->autoRequested();
        EXPECT_EQ(f.steps(), 0u);
    }
    {
        EntryEditorFixture f;
        f.histogram = redOnly;
        f.levels(EntryStack::Effect).component = 2;
        f.show(EntryStack::Effect, 1);
        EXPECT_EQ(f.editor->levelsWidget()->componentMode(), 2);
        EXPECT_EQ(f.histogramCalls.back().second, int(ChannelKind::Roughness));
        // An open black-point step of the same entry takes Auto's black point in.
        emit f.editor->levelsWidget()->levelEdited(0, 0.05);
        emit f.editor->levelsWidget()->autoRequested();
        ASSERT_EQ(f.steps(), 2u);
        EXPECT_FLOAT_EQ(f.levels(EntryStack::Effect).inLow, 50.0f / 255.0f);
        EXPECT_FLOAT_EQ(f.levels(EntryStack::Effect).inHigh, 149.0f / 255.0f);
        f.project.undoStack.undo();
        f.project.undoStack.undo();
        EXPECT_FLOAT_EQ(f.levels(EntryStack::Effect).inLow, 0.0f);
    }
}

TEST(MaskEntryEditorWidgetTest, TheChannelRowsListTheSetsChannelsForEffectsOnly)
{
    EntryEditorFixture f;
    f.show(EntryStack::Effect, 1);
    auto* channel = test::labelledControl<QComboBox>(f.editor->body(), "Channel");
    auto* component = test::labelledControl<QComboBox>(f.editor->body(), "Component");
    ASSERT_TRUE(channel && component);
    QStringList items;
    for (int i = 0; i < channel->count(); ++i)
        items << channel->itemText(i);
    // The unnamed Roughness channel shows its kind's name.
    EXPECT_EQ(items, (QStringList{"Base Color", "Roughness"}));
    EXPECT_EQ(channel->currentIndex(), 1);
    EXPECT_EQ(f.steps(), 0u);

    channel->setCurrentIndex(0);
    EXPECT_EQ(f.topName(), "Set Levels Channel");
    EXPECT_EQ(f.levels(EntryStack::Effect).affectedChannelKind, int(ChannelKind::BaseColor));
    EXPECT_EQ(f.histogramCalls.back().second, int(ChannelKind::BaseColor));
    component->setCurrentIndex(4);
    EXPECT_EQ(f.topName(), "Set Levels Component");
    EXPECT_EQ(f.steps(), 2u);
    EXPECT_EQ(f.editor->levelsWidget()->componentMode(), 4);

    f.show(EntryStack::Mask, 1);
    EXPECT_FALSE(test::labelledControl<QComboBox>(f.editor->body(), "Channel"));
    EXPECT_FALSE(test::labelledControl<QComboBox>(f.editor->body(), "Component"));
}

// A paint entry's page shows the brush, which lives outside the entry: a refresh keeps the page and
// its brush editor while the brush or the entry's header change, and shows them in place.
TEST(MaskEntryEditorWidgetTest, APaintEntryKeepsItsBrushPageAndShowsTheBrushAgain)
{
    EntryEditorFixture f;
    f.show(EntryStack::Mask, 3);
    const QPointer<BrushSettingsWidget> brush = f.editor->body()->findChild<BrushSettingsWidget*>();
    ASSERT_TRUE(brush);
    const test::KeptPageChange changes[] = {
        {"nothing", [] {}, true},
        {"the brush's size and hardness",
         [&] {
             f.project.brush.sizePixels = 120.0f;
             f.project.brush.hardness = 0.2f;
         },
         true},
        {"the brush's colour", [&] { f.project.brush.color = {0.25f, 0.5f, 0.75f, 1.0f}; }, true},
        {"the entry's opacity", [&] { f.entry(EntryStack::Mask, 3).opacity = 0.5f; }, true},
        {"another entry", [&] { f.editor->setTarget({0, 1, EntryStack::Mask, 2}); }, false},
    };
    test::expectKeptPagesMatchFresh(
        *f.editor, f.context, [&] { f.editor->setTarget(f.editor->target()); }, std::span(changes).first(4));
    ASSERT_TRUE(brush) << "the brush editor is kept";
    EXPECT_EQ(test::labelledControl<ParamSlider>(brush, "Size")->value(), 120.0);
    test::expectKeptPagesMatchFresh(
        *f.editor, f.context, [&] { f.editor->setTarget(f.editor->target()); }, std::span(changes).last(1));
}

} // namespace mask_entry_editor_test
