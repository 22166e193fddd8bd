/*
 * Builds the texture transform controls from one table and turns what the user does with them into
 * undo steps. The table pairs each control with a read and a write function that pass its value as
 * a float. makeTextureTransformBlock fills new widgets through read, and their handlers call
 * editTransform, which looks the transform up again by its ids, writes into a copy and pushes a
 * command. In the other direction showTextureTransform finds the widgets by a property set when
 * they were made and refills them with signals blocked, so that showing a value does not become an
 * edit.
 */
#include "panels/TextureTransformBlock.h"

#include "commands/MergeKey.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/PanelEdits.h"
#include "panels/ParamRows.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace tsln {

namespace {

// The picked index is cast straight to the projection enum, while transformComboIndex shows index
// 1 for Triplanar, so this order has to agree with both.
constexpr const char* kProjectionItems[] = {QT_TRANSLATE_NOOP("TextureTransformBlock", "UV"),
                                            QT_TRANSLATE_NOOP("TextureTransformBlock", "Triplanar")};
// The position in the list is the byte stored in the sample: picking "Clamp" stores 3. Reordering
// or inserting items would change what already stored values show.
constexpr const char* kWrapItems[] = {
    QT_TRANSLATE_NOOP("TextureTransformBlock", "Repeat"),   QT_TRANSLATE_NOOP("TextureTransformBlock", "Repeat H"),
    QT_TRANSLATE_NOOP("TextureTransformBlock", "Repeat V"), QT_TRANSLATE_NOOP("TextureTransformBlock", "Clamp"),
    QT_TRANSLATE_NOOP("TextureTransformBlock", "Mirror"),   QT_TRANSLATE_NOOP("TextureTransformBlock", "Clip (decal)")};
constexpr const char* kFilterItems[] = {QT_TRANSLATE_NOOP("TextureTransformBlock", "Bilinear"),
                                        QT_TRANSLATE_NOOP("TextureTransformBlock", "Nearest")};

// The orders of the two layouts.
constexpr TransformControl kLabelsAboveOrder[] = {
    TransformControl::Projection, TransformControl::TilingU,  TransformControl::TilingV,
    TransformControl::TilingLock, TransformControl::OffsetU,  TransformControl::OffsetV,
    TransformControl::Rotation,   TransformControl::TriHardness, TransformControl::Wrap,
    TransformControl::Filter};
// Position in these lists affects layout alone. The widget tag and the merge key use the enum
// value, so a control can move here without changing either.
constexpr TransformControl kRowsOrder[] = {
    TransformControl::TilingU,  TransformControl::TilingV,    TransformControl::TilingLock,
    TransformControl::OffsetU,  TransformControl::OffsetV,    TransformControl::Rotation,
    TransformControl::Projection, TransformControl::TriHardness, TransformControl::Wrap,
    TransformControl::Filter};

constexpr int kTransformRowLabelWidth = 80;

// A stored byte from a control's value: the index as it comes, rounded, kept within a byte.
std::uint8_t transformByte(float v)
{
    // Adding 0.5 makes the truncating cast round: 2.0 becomes 2.5 and is stored as 2, while 300
    // ends at 255 and -3 at 0. The clamp does not stop a NaN, whose cast would be undefined;
    // editTransform turns it away before any write function runs.
    return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// The context string has to equal the one in the QT_TRANSLATE_NOOP marks, or the lookup falls back
// to the untranslated text.
QString transformText(const char* text)
{
    return QCoreApplication::translate("TextureTransformBlock", text);
}

// The control of a block a widget stands for, so that a kept block can be shown again.
const char kTransformControlProperty[] = "tslnTransformControl";

} // namespace

// Looks the row up by position, so the table must list its rows in the order of the
// TransformControl enumerators; a row out of place would give a control another one's label, range
// and write function. The table is static, so the returned reference stays valid.
const TransformRow& transformRow(TransformControl control)
{
    using S = SampleParams;
    using C = TransformControl;
    static const TransformRow rows[] = {
        {C::TilingU, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Tiling U"),
         tableRow<&S::scale>().range, {}, [](const S& s) { return s.scale[0]; },
         [](S& s, float v) {
             // With the tiling linked, a scale of (1, 2) and a new U of 3 gives (3, 3). Setting
             // the link flag by itself leaves both values alone; they become equal at the next
             // tiling edit.
             s.scale[0] = v;
             if (s.tilingLock)
                 s.scale[1] = v;
         }},
        {C::TilingV, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Tiling V"),
         tableRow<&S::scale>().range, {}, [](const S& s) { return s.scale[1]; },
         [](S& s, float v) {
             s.scale[1] = v;
             if (s.tilingLock)
                 s.scale[0] = v;
         }},
        {C::TilingLock, TransformRow::Check, QT_TRANSLATE_NOOP("TextureTransformBlock", "Link Tiling U/V"),
         kFlagRange, {}, [](const S& s) { return s.tilingLock ? 1.0f : 0.0f; },
         [](S& s, float v) { s.tilingLock = v != 0.0f; }},
        {C::OffsetU, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Offset U"),
         tableRow<&S::offset>().range, {}, [](const S& s) { return s.offset[0]; },
         [](S& s, float v) { s.offset[0] = v; }},
        {C::OffsetV, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Offset V"),
         tableRow<&S::offset>().range, {}, [](const S& s) { return s.offset[1]; },
         [](S& s, float v) { s.offset[1] = v; }},
        {C::Rotation, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Rotation"),
         tableRow<&S::rotation>().range, {}, [](const S& s) { return s.rotation; },
         [](S& s, float v) { s.rotation = v; }},
        {C::Projection, TransformRow::Combo, QT_TRANSLATE_NOOP("TextureTransformBlock", "Projection"), {},
         kProjectionItems, [](const S& s) { return float(int(s.projection)); },
         [](S& s, float v) { s.projection = S::Projection(transformByte(v)); }},
        {C::TriHardness, TransformRow::Slider, QT_TRANSLATE_NOOP("TextureTransformBlock", "Triplanar Hardness"),
         tableRow<&S::triHardness>().range, {}, [](const S& s) { return s.triHardness; },
         [](S& s, float v) { s.triHardness = v; }},
        {C::Wrap, TransformRow::Combo, QT_TRANSLATE_NOOP("TextureTransformBlock", "Wrap"), {}, kWrapItems,
         [](const S& s) { return float(s.wrap); }, [](S& s, float v) { s.wrap = transformByte(v); }},
        {C::Filter, TransformRow::Combo, QT_TRANSLATE_NOOP("TextureTransformBlock", "Filter"), {}, kFilterItems,
         [](const S& s) { return float(s.filter); }, [](S& s, float v) { s.filter = transformByte(v); }},
    };
    return rows[std::size_t(control)];
}

// Clamps for display and leaves the stored value as it is: a wrap byte of 9 with six items shows
// index 5. Projection is compared by name instead, because an unknown value has to show the first
// item and clamping would show the last.
int transformComboIndex(const TransformRow& row, const SampleParams& sample)
{
    if (row.control == TransformControl::Projection)
        return sample.projection == SampleParams::Projection::Triplanar ? 1 : 0;
    const int last = int(row.items.size()) - 1;
    // A row without items has last = -1; the inner max keeps the upper bound at 0, since
    // std::clamp needs bounds in order.
    return std::clamp(int(row.read(sample)), 0, std::max(last, 0));
}

// Callers use the result at once and do not keep it: the handlers hold the ids and search again
// for each edit, so a transform removed in between gives null and not a stale pointer.
SampleParams* findSample(Project* project, const SampleTarget& target)
{
    return EditSampleParamsCommand::find(project, target.setIndex, target.layerId, target.host, target.entryId);
}

// Applies the value to a copy of the transform and pushes the copy together with the original as
// one command. The true result tells the caller that the document took a step, which the
// projection combo uses to decide on a rebuild.
bool editTransform(PanelContext& context, const SampleTarget& target, TransformControl control, float value)
{
    // NaN has to be caught here: it differs from itself, so a comparison of old and new values
    // could not be relied on to drop it.
    if (std::isnan(value) || !context.admitEdit())
        return false;
    Project* project = context.project();
    const SampleParams* sample = findSample(project, target);
    if (!sample)
        return false;
    // The found pointer leads into the project, so writing through it would change the document
    // outside the undo stack and lose the value to go back to.
    SampleParams after = *sample;
    transformRow(control).write(after, value);
    // Picking the item a combo already shows still emits activated; this comparison keeps such a
    // pick from adding an empty step.
    if (after == *sample)
        return false;
    const bool layer = target.host == SampleHost::Layer;
    // Edits of one control on one transform share a key, which lets a drag collapse into one step,
    // while Tiling U (0) and Rotation (5) stay apart. A layer passes 0 as entry id because its
    // target's entry id carries no meaning and must not split the key. The last flag separates
    // effect entries from other hosts whose ids may be equal.
    const std::uint64_t key =
        fieldMergeKey(layer ? MergeRecord::LayerSample : MergeRecord::EntrySample,
                      {target.setIndex, target.layerId, layer ? 0u : target.entryId,
                       target.host == SampleHost::EffectEntry},
                      int(control));
    project->undoStack.push(std::make_unique<EditSampleParamsCommand>(project, context.commandView(),
                                                                      target.setIndex, target.layerId, target.host,
                                                                      target.entryId, *sample, after, key));
    return true;
}

// The widget comes back without a parent, so the caller has to place it. The shown pointer is read
// during the build and not captured; the handlers keep copies of the target and of the hooks they
// need.
QWidget* makeTextureTransformBlock(PanelContext& panelContext, const SampleTarget& target, const SampleParams* shown,
                                   TransformLayout layout, const TransformBlockHooks& hooks)
{
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(layout == TransformLayout::Rows ? 4 : 6);
    column->addWidget(makeSectionTitle(transformText("Texture Transform")));

    // Check boxes bypass this helper because they carry their own label.
    const auto addControl = [&](const char* label, QWidget* control) {
        if (layout == TransformLayout::Rows) {
            column->addWidget(makeLabelledRow(transformText(label), control, kTransformRowLabelWidth));
            return;
        }
        auto* above = new QLabel(transformText(label));
        above->setTextFormat(Qt::PlainText);
        above->setObjectName(QStringLiteral("aboveLabel"));
        column->addWidget(above);
        column->addWidget(control);
    };

    // The block may outlive the context; the guarded pointer then turns null and the handlers do
    // nothing.
    const QPointer<PanelContext> context(&panelContext);
    const bool triplanar = shown && shown->projection == SampleParams::Projection::Triplanar;
    const std::span<const TransformControl> order =
        layout == TransformLayout::Rows ? std::span<const TransformControl>(kRowsOrder)
                                        : std::span<const TransformControl>(kLabelsAboveOrder);
    for (const TransformControl c : order) {
        const TransformRow& row = transformRow(c);
        if (c == TransformControl::TriHardness && !triplanar)
            continue;
        switch (row.kind) {
        case TransformRow::Slider: {
            ParamSlider* slider = makeParamSlider(row.range, shown ? double(row.read(*shown)) : 0.0);
            slider->setProperty(kTransformControlProperty, int(c));
            // Without this hook the slider still shows its value, but moving it edits nothing.
            if (hooks.wireSlider)
                hooks.wireSlider(slider, [context, target, c](double v) {
                    if (context)
                        editTransform(*context, target, c, float(v));
                });
            addControl(row.label, slider);
            break;
        }
        case TransformRow::Combo: {
            auto* combo = new QComboBox;
            for (const char* item : row.items)
                combo->addItem(transformText(item));
            combo->setCurrentIndex(shown ? transformComboIndex(row, *shown) : 0);
            combo->setProperty(kTransformControlProperty, int(c));
            // Projection is the one control that decides whether the hardness row exists, so the
            // others get an empty function and leave the widgets in place.
            const std::function<void()> rebuild = c == TransformControl::Projection ? hooks.rebuild : nullptr;
            // activated comes from user picks and not from setCurrentIndex, so filling the combo
            // makes no edit.
            QObject::connect(combo, &QComboBox::activated, combo, [context, target, c, rebuild](int index) {
                if (!context || index < 0)
                    return;
                if (editTransform(*context, target, c, float(index)) && rebuild)
                    rebuild();
            });
            addControl(row.label, combo);
            break;
        }
        case TransformRow::Check: {
            auto* box = new QCheckBox(transformText(row.label));
            // Set before the connection below, because toggled also fires for changes made by
            // code.
            box->setChecked(shown && row.read(*shown) != 0.0f);
            box->setProperty(kTransformControlProperty, int(c));
            if (layout == TransformLayout::LabelsAbove)
                box->setObjectName(QStringLiteral("aboveLabel"));
            QObject::connect(box, &QCheckBox::toggled, box, [context, target, c](bool on) {
                if (context)
                    editTransform(*context, target, c, on ? 1.0f : 0.0f);
            });
            column->addWidget(box);
            break;
        }
        }
    }
    if (layout == TransformLayout::LabelsAbove)
        column->addWidget(makeNoteLabel(transformText("Changes re-fill the layer's textures.")));
    return block;
}

// Folds an unknown projection into UV, so a change between the two keeps the block. Triplanar
// transforms with tilings 1 and 3 give equal shapes, and showTextureTransform can refill the same
// widgets.
SampleParams transformBlockShape(const SampleParams& sample)
{
    SampleParams shape;
    shape.projection = sample.projection == SampleParams::Projection::Triplanar ? SampleParams::Projection::Triplanar
                                                                                : SampleParams::Projection::UV;
    return shape;
}

void showTextureTransform(QWidget& block, const SampleParams* shown)
{
    // The search goes through all depths, which the Rows layout needs because its controls sit
    // inside labelled row widgets. Titles, labels and inner parts of controls carry no tag and are
    // skipped.
    for (QWidget* control : block.findChildren<QWidget*>()) {
        const QVariant tag = control->property(kTransformControlProperty);
        if (!tag.isValid())
            continue;
        const TransformRow& row = transformRow(TransformControl(tag.toInt()));
        // Without the block, setChecked would emit toggled and push an undo step for a mere
        // refresh. The earlier state is put back afterwards, so a control its owner had already
        // blocked stays blocked.
        const bool blocked = control->blockSignals(true);
        if (auto* slider = qobject_cast<ParamSlider*>(control))
            slider->setValue(shown ? double(row.read(*shown)) : 0.0);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            combo->setCurrentIndex(shown ? transformComboIndex(row, *shown) : 0);
        else if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(shown && row.read(*shown) != 0.0f);
        control->blockSignals(blocked);
    }
}

} // namespace tsln
