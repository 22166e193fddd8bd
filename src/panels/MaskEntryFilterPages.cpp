// The bodies of MaskEntryEditor for paint, fill, filter and anchor entries, and the Levels page.
#include "panels/MaskEntryEditor.h"

#include "commands/CommandFrame.h"
#include "commands/SnapshotEditCommand.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/LevelsWidget.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tsln {

namespace {

// The text is only marked for translation here. The lookup happens in tr(kFilterNote) when
// buildFilterPage runs, so the note takes the language active when the page is built.
const char* const kFilterNote = QT_TRANSLATE_NOOP(
    "MaskEntryEditor", "Blend mode is locked to Replace — filters transform the running mask in place. Opacity "
                       "controls how strongly the filter blends against the pre-filter accumulator.");

// Undo names of the sliders, by the row of the record's table (rows without a label have none).
constexpr const char* kFillUndoNames[] = {"Edit Fill Value"};
// Position matters in these arrays: addTableSliders pairs undoNames[i] with row i of the record's
// table, so a name must stand at the index of its field.
constexpr const char* kHSLUndoNames[] = {"Edit Hue", "Edit Saturation", "Edit Lightness", "Edit Contrast"};
// A null name leaves its row without a slider, so the blur page gets one slider for row 0 and
// nothing for row 1.
constexpr const char* kBlurUndoNames[] = {"Edit Blur Radius", nullptr};
constexpr const char* kSharpenUndoNames[] = {"Edit Sharpen Amount", "Edit Sharpen Radius", "Edit Sharpen Threshold"};
constexpr const char* kKuwaharaUndoNames[] = {"Edit Kuwahara Radius", nullptr, nullptr};
// The arrays reach addTableSliders as bare pointers without a length, so a table longer than its
// names would be read past the end. These checks stop the build in that case. They compare sizes
// only, so swapping two rows of a table still needs the same swap in the names.
static_assert(std::size(kFillUndoNames) == kFillFields.size());
static_assert(std::size(kHSLUndoNames) == kHSLFields.size());
static_assert(std::size(kBlurUndoNames) == kBlurFields.size());
static_assert(std::size(kSharpenUndoNames) == kSharpenFields.size());
static_assert(std::size(kKuwaharaUndoNames) == kKuwaharaFields.size());

// The fields of the levels widget's levelEdited, with their rows in the Levels table.
struct LevelsFieldRow
{
    const char* undoName;
    // Kept by reference, so the row has to live as long as the static array in levelsFieldRow that
    // refers to it.
    const ParamField<FilterLevelsParams>& row;
};

// Turns a field number into its undo name and table row. The number is the position in `rows`, and
// callers pass it as a literal: autoLevels uses 0 and 2, the Channel and Component combos use 7
// and 8. Field 2, for example, gives "Edit White Point" on inHigh. Reordering the rows would send
// those edits to other fields. A number outside the array gives null, which editLevel takes as
// nothing to do.
const LevelsFieldRow* levelsFieldRow(int field)
{
    using P = FilterLevelsParams;
    // Static, because the function returns a pointer into this array and the pointer has to stay
    // valid after the return.
    static const LevelsFieldRow rows[] = {
        {"Edit Black Point", tableRow<&P::inLow>()},
        {"Edit Gamma", tableRow<&P::inMid>()},
        {"Edit White Point", tableRow<&P::inHigh>()},
        {"Edit Out Black", tableRow<&P::outLow>()},
        {"Edit Out White", tableRow<&P::outHigh>()},
        {"Toggle Levels Clamp", tableRow<&P::clampIntermediate>()},
        {"Toggle Levels Invert", tableRow<&P::invert>()},
        {"Set Levels Channel", tableRow<&P::affectedChannelKind>()},
        {"Set Levels Component", tableRow<&P::component>()},
    };
    return field >= 0 && field < int(std::size(rows)) ? &rows[field] : nullptr;
}

// Gives null both for a missing entry and for an entry that holds another record, so callers need
// a single test. The result is const: changes go through editEntryParam or a command, which keeps
// them undoable.
const FilterLevelsParams* levelsOf(const MaskEntry* entry)
{
    return entry ? std::get_if<FilterLevelsParams>(&entry->params) : nullptr;
}

} // namespace

// Picks the builder by the entry's kind. The switch has no default branch, so a kind without a
// case here would leave the page empty.
void MaskEntryEditor::buildPage(QVBoxLayout* page, const MaskEntry& entry)
{
    switch (entry.kind) {
    case MaskEntryKind::Paint:
        buildPaintPage(page);
        break;
    case MaskEntryKind::Fill:
        buildFillPage(page, entry);
        break;
    case MaskEntryKind::Filter:
        buildFilterPage(page, entry);
        break;
    // This page is fixed text: it edits nothing and registers no follower.
    case MaskEntryKind::AnchorPoint:
        page->addWidget(makeSectionTitle(tr("Anchor")));
        page->addWidget(makeNoteLabel(
            tr("Anchor Point binding lands in phase 10.5 — name field + downstream-consumer list. Anchors expose a "
               "layer's mask as a referenceable input for generators / filters above.")));
        break;
    case MaskEntryKind::Generator:
        buildGeneratorPage(page, entry);
        break;
    case MaskEntryKind::ContentFill:
        buildContentFillPage(page, entry);
        break;
    }
}

void MaskEntryEditor::buildPaintPage(QVBoxLayout* page)
{
    page->addWidget(makeSectionTitle(tr("Brush")));
    // The brush itself, edited without undo as everywhere; mask mode edits the value painted.
    auto* brush = new BrushSettingsWidget(*context, bodyWidget);
    // The project and the mask mode are set before rebuild, so the rows are made with both already
    // known.
    brush->setProject(project());
    brush->setPaintingMask(true);
    brush->rebuild();
    page->addWidget(brush);
    // The brush lives outside the entry: a kept page shows it again, and the brush editor keeps its
    // own rows while their shape holds.
    follow([brush = QPointer<BrushSettingsWidget>(brush)](const MaskEntry&) {
        // The QPointer turns null when the widget is deleted, so a follower that runs after that
        // does nothing. No blank function is passed to follow, because the brush is not a field of
        // the entry and has no part in its shape.
        if (brush)
            brush->rebuild();
    });
    page->addWidget(makeNoteLabel(tr("White reveals · black hides · X swaps. Brush opacity caps per-stroke "
                                     "coverage; entry opacity above modulates the whole entry's contribution.")));
}

// Builds one slider for each row of R's table that has both a label and an undo name. A slider is
// tied to the model in two directions: followField brings model values to it, wireSlider takes the
// user's changes back. `undoNames` must hold as many items as the table has rows.
template <typename R>
void MaskEntryEditor::addTableSliders(QVBoxLayout* page, const MaskEntry& entry, const char* const* undoNames)
{
    const ParamTable<R> table = kParamTable<R>;
    const R* params = std::get_if<R>(&entry.params);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The follower and the edit handler keep a reference to this row after the function has
        // returned, so the table's rows must outlive the page's controls.
        const ParamField<R>& row = table[i];
        if (!row.label || !undoNames[i])
            continue;
        // Without the page's parameters the slider rests at its minimum and its edits change nothing.
        const double value = params ? paramValue(row, *params) : row.range.minimum;
        ParamSlider* slider = makeParamSlider(row.range, value);
        page->addWidget(makeLabelledRow(paramLabel(row.label), slider, 80));
        // followField blocks the slider's signals while it sets the value, so showing a value from
        // the model does not come back as a new edit. It also blanks this field to the row's
        // minimum in the shape comparison, which is why a change of the value alone keeps the
        // page.
        followField(slider, row, [](ParamSlider& s, double v) { s.setValue(v); });
        const char* name = undoNames[i];
        // The handler reads `ref` when the user moves the slider, not when the page was built, and
        // the entry is looked up from those ids. `context` is a QPointer and is tested because the
        // panel context can be gone before the editor.
        wireSlider(slider, [this, &row, name](double v) {
            if (context)
                editEntryParam(*context, ref, row, v, name);
        });
    }
}

void MaskEntryEditor::buildFillPage(QVBoxLayout* page, const MaskEntry& entry)
{
    // A fill entry keeps its value in GenFillParams, the same record the Fill generator page
    // edits, so a change to that table shows on both pages.
    page->addWidget(makeSectionTitle(tr("Value")));
    addTableSliders<GenFillParams>(page, entry, kFillUndoNames);
}

void MaskEntryEditor::buildFilterPage(QVBoxLayout* page, const MaskEntry& entry)
{
    // The filter type must agree with the record in entry.params. If they differ, addTableSliders
    // still lays out the sliders, but at their minimum and without effect.
    switch (entry.filterType) {
    case FilterType::Levels:
        buildLevelsPage(page, entry);
        break;
    case FilterType::HSL:
        page->addWidget(makeSectionTitle(tr("Hue / Saturation / Lightness")));
        page->addWidget(makeNoteLabel(tr("Colour grade on BaseColor. 0.5 = neutral on every slider. Hue rotates "
                                         "±180°, Saturation 0=grayscale·1=2×.")));
        addTableSliders<FilterHSLParams>(page, entry, kHSLUndoNames);
        break;
    case FilterType::Blur:
        page->addWidget(makeSectionTitle(tr("Gaussian Blur")));
        addTableSliders<FilterBlurParams>(page, entry, kBlurUndoNames);
        page->addWidget(makeNoteLabel(tr("Separable two-pass Gaussian (σ = radius / 3). UV-island seams may bleed "
                                         "at large radii — known limitation.")));
        break;
    case FilterType::Sharpen:
        page->addWidget(makeSectionTitle(tr("Unsharp Mask")));
        addTableSliders<FilterSharpenParams>(page, entry, kSharpenUndoNames);
        break;
    case FilterType::Kuwahara:
        page->addWidget(makeSectionTitle(tr("Kuwahara")));
        addTableSliders<FilterKuwaharaParams>(page, entry, kKuwaharaUndoNames);
        page->addWidget(makeNoteLabel(tr("Edge-preserving painterly smoothing (BaseColor only). Larger radius = "
                                         "bolder, more abstract — and slower (cost grows with radius²).")));
        break;
    }
    // Added after the switch, so the note closes the page of every filter type, Levels included.
    page->addWidget(makeNoteLabel(tr(kFilterNote)));
}

// ---- Levels ---------------------------------------------------------------------------------------

void MaskEntryEditor::buildLevelsPage(QVBoxLayout* page, const MaskEntry& entry)
{
    // Null when the entry holds another record. The page is still built then, with the first items
    // selected and the levels widget left at its own initial values.
    const FilterLevelsParams* params = levelsOf(&entry);
    // Only an effect entry chooses a channel and component. A mask entry gets neither combo, and
    // loadHistogram and autoLevels use luminance for it.
    if (ref.stack == EntryStack::Effect) {
        auto* channel = new QComboBox;
        const TextureSet* set = findTextureSet(project(), ref.setIndex);
        if (set) {
            for (const Channel& c : set->channels) {
                // An unnamed channel is listed under the name of its kind. The kind travels as
                // item data, because affectedChannelKind stores the kind and not the position in
                // the list.
                const QString name = c.name.empty() ? QString::fromUtf8(channelKindName(c.kind))
                                                    : QString::fromStdString(c.name);
                channel->addItem(name, int(c.kind));
            }
        }
        // findData gives -1 when the set has no channel of the stored kind. The combo then shows
        // its first item, while the entry keeps its stored kind until the user picks another.
        const int current = params ? channel->findData(params->affectedChannelKind) : -1;
        channel->setCurrentIndex(std::max(current, 0));
        page->addWidget(makeLabelledRow(tr("Channel"), channel, 80));
        followField(channel, tableRow<&FilterLevelsParams::affectedChannelKind>(),
                    [](QComboBox& c, double kind) { c.setCurrentIndex(std::max(c.findData(int(kind)), 0)); });
        // Connected only after the initial selection above, which would otherwise be written back
        // as an edit.
        connect(channel, &QComboBox::currentIndexChanged, this, [this, channel](int index) {
            if (index < 0)
                return;
            // 7 is the position of affectedChannelKind in levelsFieldRow. Closing the merge window
            // afterwards keeps the next edit out of this step. The histogram is loaded last
            // because it belongs to the channel just stored.
            editLevel(7, channel->itemData(index).toInt());
            closeMergeWindow();
            loadHistogram();
        });

        auto* component = new QComboBox;
        // The position of an item is the number stored in `component`. autoLevels reads 2, 3 and 4
        // as red, green and blue, and loadHistogram passes 5 for luminosity, so the order here has
        // to stay in step with both.
        component->addItems({tr("Colors"), tr("RGB"), tr("Red"), tr("Green"), tr("Blue"), tr("Luminosity")});
        component->setCurrentIndex(params ? std::clamp(params->component, 0, 5) : 0);
        page->addWidget(makeLabelledRow(tr("Component"), component, 80));
        followField(component, tableRow<&FilterLevelsParams::component>(),
                    [](QComboBox& c, double index) { c.setCurrentIndex(std::clamp(int(index), 0, 5)); });
        connect(component, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index < 0)
                return;
            editLevel(8, index);
            closeMergeWindow();
            // Changing the component needs no new histogram: the loaded one already carries
            // separate red, green, blue and luminance bins, and the widget only switches between
            // them.
            if (levels)
                levels->setComponentMode(index);
        });
    }

    levels = new LevelsWidget;
    if (params)
        levels->setValues(params->inLow, params->inMid, params->inHigh, params->outLow, params->outHigh,
                          params->clampIntermediate, params->invert);
    page->addWidget(levels);
    // Runs after `levels` is set, since it returns at once while that is null. It finds the entry
    // through `ref` and not through the `entry` argument, so `ref` must already name the entry
    // being built.
    loadHistogram();
    // The handles and the two flags follow their fields in place.
    follow(
        [this](const MaskEntry& e) {
            const FilterLevelsParams* now = levelsOf(&e);
            if (!levels || !now)
                return;
            // The earlier blocking state is remembered and put back, so a caller that had already
            // blocked the widget does not find it unblocked.
            const bool blocked = levels->blockSignals(true);
            levels->setValues(now->inLow, now->inMid, now->inHigh, now->outLow, now->outHigh, now->clampIntermediate,
                              now->invert);
            levels->blockSignals(blocked);
        },
        [](MaskEntry& e) {
            if (auto* blanked = std::get_if<FilterLevelsParams>(&e.params)) {
                // Any constant would serve, as both sides of the shape comparison get the same
                // one. The channel and component are left out on purpose: on an effect page the
                // combos' followers blank them, and on a mask page no control shows them, so a
                // change there builds the body again.
                const FilterLevelsParams fixed;
                blanked->inLow = fixed.inLow;
                blanked->inMid = fixed.inMid;
                blanked->inHigh = fixed.inHigh;
                blanked->outLow = fixed.outLow;
                blanked->outHigh = fixed.outHigh;
                blanked->clampIntermediate = fixed.clampIntermediate;
                blanked->invert = fixed.invert;
            }
        });
    connect(levels, &LevelsWidget::levelEdited, this, &MaskEntryEditor::editLevel);
    // The handles send levelEdited throughout a drag, and the window closes only here, which makes
    // the drag one step. dragFinished is queued so that a listener that rebuilds the body does not
    // delete the levels widget inside its own event handler.
    connect(levels, &LevelsWidget::editingFinished, this, [this] {
        closeMergeWindow();
        QMetaObject::invokeMethod(this, &MaskEntryEditor::dragFinished, Qt::QueuedConnection);
    });
    connect(levels, &LevelsWidget::resetRequested, this, &MaskEntryEditor::resetLevels);
    connect(levels, &LevelsWidget::autoRequested, this, &MaskEntryEditor::autoLevels);
}

// Serves the widget's levelEdited signal, the two combos and autoLevels. It leaves the merge
// window open so that the changes of one drag can join; a caller whose edit should stand alone
// closes the window itself.
void MaskEntryEditor::editLevel(int field, double value)
{
    const LevelsFieldRow* levelRow = levelsFieldRow(field);
    if (levelRow && context)
        editEntryParam(*context, ref, levelRow->row, value, levelRow->undoName);
}

void MaskEntryEditor::loadHistogram()
{
    const FilterLevelsParams* params = levelsOf(targetEntry());
    if (!levels || !params || !histogramSource)
        return;
    const bool effect = ref.stack == EntryStack::Effect;
    // A mask entry ignores its stored component and shows mode 5, luminosity, which matches the
    // bins autoLevels reads for it.
    levels->setComponentMode(effect ? params->component : 5);
    levels->setHistogram(histogramSource(ref, params->affectedChannelKind));
}

void MaskEntryEditor::resetLevels()
{
    Project* p = project();
    const FilterLevelsParams* params = levelsOf(targetEntry());
    // admitEdit is asked last, so it is consulted only when there is a project and a Levels record
    // to reset.
    if (!p || !params || !context || !context->admitEdit())
        return;
    // Closed here and again after the push, so the reset joins neither the edit before it nor the
    // one after it.
    closeMergeWindow();
    const FilterLevelsParams before = *params;
    FilterLevelsParams after = before;
    after.inLow = 0.0f;
    after.inMid = 0.5f;
    after.inHigh = 1.0f;
    after.outLow = 0.0f;
    after.outHigh = 1.0f;
    after.clampIntermediate = true;
    after.invert = false;
    CommandViewport* view = context->commandView();
    const EntryRef target = ref;
    // The command holds this function for later undo and redo, so it keeps the ids and finds the
    // entry each time. A pointer to the entry could be stale by then, since other steps can remove
    // or move it. If the entry is gone or holds another record, nothing is written.
    auto write = [p, view, target](const FilterLevelsParams& chosen) {
        MaskEntry* entry = findEntry(p, target);
        auto* levelsParams = entry ? std::get_if<FilterLevelsParams>(&entry->params) : nullptr;
        if (!levelsParams)
            return;
        // The channel and component stay as they are now.
        const int32_t channel = levelsParams->affectedChannelKind;
        const int32_t component = levelsParams->component;
        *levelsParams = chosen;
        levelsParams->affectedChannelKind = channel;
        levelsParams->component = component;
        markBoth(view, target.setIndex);
    };
    p->undoStack.push(
        std::make_unique<SnapshotEditCommand<FilterLevelsParams>>("Reset Levels", before, after, std::move(write)));
    closeMergeWindow();
    // The same seven values as in `after`, set on the widget directly; a change to one list has to
    // be made in the other.
    if (levels)
        levels->setValues(0.0f, 0.5f, 1.0f, 0.0f, 1.0f, true, false);
}

void MaskEntryEditor::autoLevels()
{
    const FilterLevelsParams* params = levelsOf(targetEntry());
    if (!params || !histogramSource)
        return;
    const bool effect = ref.stack == EntryStack::Effect;
    const ChannelHistogram histogram = histogramSource(ref, params->affectedChannelKind);
    const int component = params->component;
    // Components 0 and 1 (Colors and RGB) have no bins of their own here and fall through to
    // luminance, as 5 does.
    const std::array<uint32_t, 256>& bins = !effect         ? histogram.luminance
                                            : component == 2 ? histogram.red
                                            : component == 3 ? histogram.green
                                            : component == 4 ? histogram.blue
                                                             : histogram.luminance;
    // Summed in 64 bits because 256 counters of 32 bits can add up to more than 32 bits hold.
    std::uint64_t total = 0;
    for (uint32_t count : bins)
        total += count;
    // An empty histogram, as the default source gives without a viewport, leaves the levels
    // untouched.
    if (total == 0)
        return;
    // The darkest and brightest tenth of a percent are left out.
    const std::uint64_t threshold = total / 1000;
    // The scan stops at the first bin where the running sum exceeds the threshold. With 1,000,000
    // counts the threshold is 1000, so the bin holding the 1001st darkest count becomes `low`.
    // Below 1000 counts the threshold is 0 and the first bin that is not empty is taken.
    int low = 256;
    std::uint64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += bins[std::size_t(i)];
        if (sum > threshold) {
            low = i;
            break;
        }
    }
    int high = -1;
    sum = 0;
    for (int i = 255; i >= 0; --i) {
        sum += bins[std::size_t(i)];
        if (sum > threshold) {
            high = i;
            break;
        }
    }
    // When nearly all counts share one bin, as in a flat channel, low equals high. Black and white
    // point would coincide, so nothing is changed.
    if (high < 0 || low >= high)
        return;
    // 0 and 2 are the positions of inLow and inHigh in levelsFieldRow.
    editLevel(0, double(float(low) / 255.0f));
    editLevel(2, double(float(high) / 255.0f));
    closeMergeWindow();
    // The entry is looked up again and its stored values shown, not the computed ones, so the
    // handles agree with the model even if an edit was not taken.
    if (const FilterLevelsParams* now = levelsOf(targetEntry()); now && levels)
        levels->setValues(now->inLow, now->inMid, now->inHigh, now->outLow, now->outHigh, now->clampIntermediate,
                          now->invert);
}

} // namespace tsln
