// The bodies of MaskEntryEditor that read texture sources: the texture sample page (a generator
// shown as "Fill") and the content fill page of an effect stack. Both close with the texture
// transform block; their bindings find the entry through the recorded target.
#include "panels/MaskEntryEditor.h"

#include "commands/CommandFrame.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/SnapshotEditCommand.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/TextureTransformBlock.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <vector>

namespace tsln {

namespace {

constexpr int kTexturePageLabelWidth = 80;

// The content fill's blend modes: every layer blend mode but Pass Through, in enum order.
constexpr const char* kFillBlendNames[] = {
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Normal"),       QT_TRANSLATE_NOOP("MaskEntryEditor", "Multiply"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Screen"),       QT_TRANSLATE_NOOP("MaskEntryEditor", "Overlay"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Darken"),       QT_TRANSLATE_NOOP("MaskEntryEditor", "Lighten"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Linear Dodge"), QT_TRANSLATE_NOOP("MaskEntryEditor", "Subtract"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Difference"),   QT_TRANSLATE_NOOP("MaskEntryEditor", "Exclusion"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Color Dodge"),  QT_TRANSLATE_NOOP("MaskEntryEditor", "Color Burn"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Hard Light"),   QT_TRANSLATE_NOOP("MaskEntryEditor", "Soft Light"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Divide"),       QT_TRANSLATE_NOOP("MaskEntryEditor", "Linear Burn"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Linear Light"), QT_TRANSLATE_NOOP("MaskEntryEditor", "Vivid Light"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Pin Light"),    QT_TRANSLATE_NOOP("MaskEntryEditor", "Hue"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Saturation"),   QT_TRANSLATE_NOOP("MaskEntryEditor", "Color"),
    QT_TRANSLATE_NOOP("MaskEntryEditor", "Luminosity"),   QT_TRANSLATE_NOOP("MaskEntryEditor", "Replace")};
static_assert(std::size(kFillBlendNames) == kBlendModeCount - 1);

const char* const kComponentNames[] = {"R", "G", "B", "A"};

// A content fill slot's uniform value of a one-component channel.
constexpr ParamRange kFillValueRange{0.0, 1.0, 0.01};

// What a control of a bound slot's source row is.
enum class SourceControl : std::uint8_t {
    Choice,    // a combo of the field's names
    Flag,      // a check box
    Component, // the component read: R, G, B, A, and RGB unless the channel has one component
};

// A control of a content fill slot's source row. It edits its row of the texture reference's table
// as one step named `undoName`.
struct SourceLine
{
    SourceControl control;
    const ParamField<TextureRef>* field;
    const char* undoName;
    const char* text = nullptr;    // a check box's text
    const char* tooltip = nullptr;
    int width = 0;                 // a fixed width in pixels; 0: none
    bool imageOnly = false;        // shown for an image, not for a mesh map
};

// A bound slot's source row, in the order shown. A new setting of the slot's source is one line here.
TSLN_ROWS_CONSTEXPR SourceLine kSourceLines[] = {
    {SourceControl::Choice, paramField<&TextureRef::colorSpace>(), "Image Color Space", nullptr, nullptr, 60, true},
    {SourceControl::Flag, paramField<&TextureRef::normalFlipGL>(), "Image Flip Green",
     QT_TRANSLATE_NOOP("MaskEntryEditor", "↕G"),
     QT_TRANSLATE_NOOP("MaskEntryEditor", "Flip green channel (DirectX → OpenGL normal map)"), 0, true},
    {SourceControl::Component, paramField<&TextureRef::channel>(), "Pick Fill Channel", nullptr, nullptr, 56, false},
};
TSLN_ROWS_STATIC_ASSERT(std::ranges::all_of(kSourceLines, [](const SourceLine& line) { return line.field != nullptr; }),
              "every control of a slot's source edits a row of the texture reference's table");

// A control of a bound slot's source row showing `texture` (`hasState`: the slot has a state of its
// own; without, the component shows R). Each change calls `edit` with the control's line and the
// value for its field; `shows` gets what sets the control again from a later state, without an edit.
QWidget* makeSourceControl(const SourceLine& line, const TextureRef& texture, bool hasState, int components,
                           QObject* receiver, const std::function<void(const SourceLine&, float)>& edit,
                           std::vector<std::function<void(const TextureRef&, bool)>>& shows)
{
    const ParamField<TextureRef>& field = *line.field;
    const auto translated = [](const char* text) { return QCoreApplication::translate("MaskEntryEditor", text); };
    QWidget* control = nullptr;
    if (line.control == SourceControl::Flag) {
        auto* box = new QCheckBox(translated(line.text));
        box->setChecked(paramValue(field, texture) >= 0.5);
        QObject::connect(box, &QCheckBox::toggled, receiver, [edit, &line](bool on) { edit(line, on ? 1.0f : 0.0f); });
        shows.push_back([box, &field](const TextureRef& shown, bool) {
            const QSignalBlocker quiet(box);
            box->setChecked(paramValue(field, shown) >= 0.5);
        });
        control = box;
    } else {
        auto* combo = new QComboBox;
        if (line.control == SourceControl::Choice) {
            for (const char* name : field.names)
                combo->addItem(translated(name));
            combo->setCurrentIndex(std::min(int(paramValue(field, texture)), combo->count() - 1));
            shows.push_back([combo, &field](const TextureRef& shown, bool) {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(std::min(int(paramValue(field, shown)), combo->count() - 1));
            });
        } else {
            for (const char* name : kComponentNames)
                combo->addItem(QString::fromLatin1(name));
            if (components != 1)
                combo->addItem(QStringLiteral("RGB"));
            // A slot without a state of its own reads R.
            const auto shownComponent = [combo, &field](const TextureRef& shown, bool ownState) {
                return ownState ? std::clamp(int(paramValue(field, shown)), 0, combo->count() - 1) : 0;
            };
            combo->setCurrentIndex(shownComponent(texture, hasState));
            shows.push_back([combo, shownComponent](const TextureRef& shown, bool ownState) {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(shownComponent(shown, ownState));
            });
        }
        QObject::connect(combo, &QComboBox::activated, receiver, [edit, &line](int index) { edit(line, float(index)); });
        control = combo;
    }
    if (line.tooltip)
        control->setToolTip(translated(line.tooltip));
    if (line.width > 0)
        control->setFixedWidth(line.width);
    return control;
}

// A texture-sample source counts as bound unless it names image 0; unbinding stores that.
bool texSampleBound(const TextureRef& ref)
{
    return !(ref.kind == TextureRef::Kind::Image && ref.imageAssetId == 0);
}

// The rows of a content fill's channel slots under the entry's source, slot after slot: the slot's
// fill, then its state's rows and its texture's rows as their tables number them. The texture
// sample's reference follows the slots.
constexpr int kSlotStateRows = int(kParamTable<ChannelLayerState>.size());
constexpr int kSlotRows = 1 + kSlotStateRows + int(kParamTable<TextureRef>.size());
static_assert((kChannelKindCount + 1) * kSlotRows <= 512, "merge rows stay below 512");

int slotBase(int slot)
{
    return slot < 0 || slot >= kChannelKindCount ? -1 : kSlotRows * slot;
}
int fillValueRow(int slot)
{
    return slotBase(slot);
}
int fillSlotRow(int slot, const ParamField<ChannelLayerState>& row)
{
    return slotBase(slot) < 0 ? -1 : slotBase(slot) + 1 + paramRowIndex(row);
}
int fillSlotRow(int slot, const ParamField<TextureRef>& row)
{
    return slotBase(slot) < 0 ? -1 : slotBase(slot) + 1 + kSlotStateRows + paramRowIndex(row);
}
int sampleTextureRow(const ParamField<TextureRef>& row)
{
    return kSlotRows * kChannelKindCount + paramRowIndex(row);
}

// The part of a slot's state a row of R describes: the state itself or its texture.
template <typename R>
R& slotPart(ChannelLayerState& state)
{
    if constexpr (std::is_same_v<R, TextureRef>)
        return state.texture;
    else
        return state;
}

// A slot of a content fill, by its states (and fills for the value): null when the entry holds no
// content fill or no such slot.
ChannelLayerState* fillSlotState(MaskEntry& entry, int slot)
{
    auto* fill = std::get_if<ContentFillParams>(&entry.params);
    if (!fill || slot < 0 || std::size_t(slot) >= fill->channelStates.size())
        return nullptr;
    return &fill->channelStates[std::size_t(slot)];
}

const ChannelLayerState* fillSlotState(const MaskEntry& entry, int slot)
{
    return fillSlotState(const_cast<MaskEntry&>(entry), slot);
}

bool sameBinding(const TextureRef& a, const TextureRef& b)
{
    return a.kind == b.kind && a.imageAssetId == b.imageAssetId && a.bake == b.bake;
}

// The transform of a texture sample or content fill entry; null for other entries.
SampleParams* entrySample(MaskEntry& entry)
{
    if (auto* sample = std::get_if<GenTextureSampleParams>(&entry.params))
        return &sample->sample;
    if (auto* fill = std::get_if<ContentFillParams>(&entry.params))
        return &fill->sample;
    return nullptr;
}

const SampleParams* entrySample(const MaskEntry& entry)
{
    return entrySample(const_cast<MaskEntry&>(entry));
}

// The project's imported images as the source headers name them.
std::vector<std::pair<unsigned, QString>> headerImages(const Project* project)
{
    std::vector<std::pair<unsigned, QString>> images;
    if (project) {
        for (const ImageAsset& image : project->importedImages)
            images.emplace_back(image.id, QString::fromStdString(image.name));
    }
    return images;
}

// Shows a binding in a kept source header unless the header shows it already: the same source
// (every field, which ✕ and later drops keep), the same name of its image and the same thumbnail.
// `shown` remembers what the header shows.
void showHeaderBinding(ChannelResourceHeader& header, QByteArray& shown, const QString& title, bool bound,
                       const TextureRef& texture, const Project* project,
                       const std::function<QPixmap(const TextureRef&)>& thumbnail)
{
    QByteArray look = title.toUtf8() + '\0' + QByteArray::number(int(bound)) + ':' +
                      QByteArray::number(int(texture.kind)) + ':' + QByteArray::number(texture.imageAssetId) + ':' +
                      QByteArray::number(int(texture.bake)) + ':' + QByteArray::number(texture.channel) + ':' +
                      QByteArray::number(int(texture.colorSpace)) + ':' + QByteArray::number(int(texture.normalFlipGL));
    if (bound && texture.kind == TextureRef::Kind::Image && project) {
        for (const ImageAsset& image : project->importedImages) {
            if (image.id == texture.imageAssetId)
                look += '\0' + QByteArray::fromStdString(image.name);
        }
        if (thumbnail)
            look += ':' + QByteArray::number(thumbnail(texture).cacheKey());
    }
    if (look == shown)
        return;
    shown = look;
    header.setImages(headerImages(project));
    header.setBinding(title, bound, texture);
}

} // namespace

QWidget* MaskEntryEditor::makeTransformBlock(const SampleParams* shown)
{
    const SampleTarget target{ref.setIndex, ref.layerId,
                              ref.stack == EntryStack::Effect ? SampleHost::EffectEntry : SampleHost::MaskEntry,
                              ref.entryId};
    TransformBlockHooks hooks;
    hooks.wireSlider = [this](ParamSlider* slider, std::function<void(double)> edit) {
        wireSlider(slider, std::move(edit));
    };
    hooks.rebuild = [this] { rebuildBody(); };
    QWidget* block = makeTextureTransformBlock(*context, target, shown, TransformLayout::Rows, hooks);
    follow(
        [block](const MaskEntry& e) { showTextureTransform(*block, entrySample(e)); },
        [](MaskEntry& e) {
            if (SampleParams* sample = entrySample(e))
                *sample = transformBlockShape(*sample);
        });
    return block;
}

// ---- Texture sample -------------------------------------------------------------------------------

void MaskEntryEditor::buildTextureSamplePage(QVBoxLayout* page, const MaskEntry& entry)
{
    using P = GenTextureSampleParams;
    const P* params = std::get_if<P>(&entry.params);
    auto* receiver = new TexRefDropReceiver([this](const TextureRef& dropped) { dropTexSampleSource(dropped); });
    auto* column = new QVBoxLayout(receiver);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    page->addWidget(receiver);

    column->addWidget(makeSectionTitle(tr("Source")));
    auto* header = new ChannelResourceHeader;
    header->setImages(headerImages(project()));
    header->setThumbnailProvider(thumbnailProvider);
    const TextureRef texture = params ? params->texture : TextureRef{};
    header->setBinding(tr("Source"), texSampleBound(texture), texture);
    // What the header shows once a refresh has set it; forgotten when the header shows a binding of
    // its own (a drop, ✕), so that the model shows again even when the step is refused.
    auto headerShows = std::make_shared<QByteArray>();
    connect(header, &ChannelResourceHeader::bindingChanged, header, [headerShows] { headerShows->clear(); });
    connect(header, &ChannelResourceHeader::bindingChanged, this, &MaskEntryEditor::applyTexSampleBinding);
    column->addWidget(header);
    // The source, its name and thumbnail follow in place; the controls below stay the same.
    follow(
        [this, header, headerShows](const MaskEntry& e) {
            const auto* now = std::get_if<P>(&e.params);
            const TextureRef shown = now ? now->texture : TextureRef{};
            showHeaderBinding(*header, *headerShows, tr("Source"), texSampleBound(shown), shown, project(),
                              thumbnailProvider);
        },
        [](MaskEntry& e) {
            if (auto* now = std::get_if<P>(&e.params))
                now->texture = TextureRef{};
        });

    auto* channel = new QComboBox;
    for (int c = 0; c < 4; ++c)
        channel->addItem(QString::fromLatin1(kComponentNames[c]), c);
    channel->setCurrentIndex(params ? std::clamp(params->texture.channel, 0, 3) : 0);
    column->addWidget(makeLabelledRow(tr("Channel"), channel, kTexturePageLabelWidth));
    follow([channel](const MaskEntry& e) {
        const auto* now = std::get_if<P>(&e.params);
        const QSignalBlocker quiet(channel);
        channel->setCurrentIndex(now ? std::clamp(now->texture.channel, 0, 3) : 0);
    });
    connect(channel, &QComboBox::activated, this, [this](int index) {
        if (!context)
            return;
        editEntryValue(
            *context, ref, "Pick Texture Channel", MergeRecord::EntrySource,
            sampleTextureRow(tableRow<&TextureRef::channel>()), bothMarks,
            float(index),
            [](const MaskEntry& e, float& out) {
                const auto* sample = std::get_if<P>(&e.params);
                if (sample)
                    out = float(sample->texture.channel);
                return sample != nullptr;
            },
            [](MaskEntry& e, float v) {
                auto* sample = std::get_if<P>(&e.params);
                if (sample)
                    sample->texture.channel = std::clamp(int(v + 0.5f), 0, 3);
                return sample != nullptr;
            });
    });

    struct SliderRow
    {
        const ParamField<P>& row;
        const char* undoName;
    };
    for (const SliderRow& s : {SliderRow{tableRow<&P::gain>(), "Edit Gain"},
                               SliderRow{tableRow<&P::offset>(), "Edit Offset"}}) {
        ParamSlider* slider = makeParamSlider(s.row.range, params ? paramValue(s.row, *params) : 0.0);
        column->addWidget(makeLabelledRow(paramLabel(s.row.label), slider, kTexturePageLabelWidth));
        followField(slider, s.row, [](ParamSlider& control, double v) { control.setValue(v); });
        wireSlider(slider, [this, row = &s.row, name = s.undoName](double v) {
            if (context)
                editEntryParam(*context, ref, *row, v, name);
        });
    }
    auto* invert = new QCheckBox;
    invert->setChecked(params && params->invert);
    column->addWidget(makeLabelledRow(paramLabel(tableRow<&P::invert>().label), invert, kTexturePageLabelWidth));
    followField(invert, tableRow<&P::invert>(), [](QCheckBox& box, double v) { box.setChecked(v >= 0.5); });
    connect(invert, &QCheckBox::toggled, this, [this](bool on) {
        if (context)
            editEntryParam(*context, ref, tableRow<&P::invert>(), on ? 1.0 : 0.0, "Toggle Invert");
    });

    column->addWidget(makeTransformBlock(params ? &params->sample : nullptr));
    column->addWidget(makeNoteLabel(tr("Samples the chosen bake/image. Bake it from the Bake dialog first, or drag "
                                       "a source from the Shelf.")));
}

void MaskEntryEditor::applyTexSampleBinding(bool bound, const TextureRef& textureRef)
{
    MaskEntry* entry = targetEntry();
    auto* params = entry ? std::get_if<GenTextureSampleParams>(&entry->params) : nullptr;
    Project* p = project();
    // Texture-sample entries live only in masks; the step finds them there.
    if (params && ref.stack == EntryStack::Mask && context && context->admitEdit()) {
        const TextureRef before = params->texture;
        TextureRef after = textureRef;
        if (!bound) {
            after = before;
            after.kind = TextureRef::Kind::Image;
            after.imageAssetId = 0;
        }
        if (!(sameBinding(after, before) && after.channel == before.channel))
            p->undoStack.push(std::make_unique<SetMaskEntryTextureRefCommand>(
                p, context->commandView(), ref.setIndex, ref.layerId, ref.entryId, before, after, "Set Fill Source"));
    }
    // The header already shows what it reported; show the model again.
    setTarget(ref);
}

void MaskEntryEditor::dropTexSampleSource(const TextureRef& dropped)
{
    MaskEntry* entry = targetEntry();
    auto* params = entry ? std::get_if<GenTextureSampleParams>(&entry->params) : nullptr;
    Project* p = project();
    if (!params || ref.stack != EntryStack::Mask || !context || !context->admitEdit())
        return;
    // A drop away from the header replaces the whole reference, and is a step even when equal.
    p->undoStack.push(std::make_unique<SetMaskEntryTextureRefCommand>(p, context->commandView(), ref.setIndex,
                                                                      ref.layerId, ref.entryId, params->texture,
                                                                      dropped, "Drop Texture Source"));
    setTarget(ref);
}

// ---- Content fill ---------------------------------------------------------------------------------

void MaskEntryEditor::buildContentFillPage(QVBoxLayout* page, const MaskEntry& entry)
{
    const ContentFillParams* params = std::get_if<ContentFillParams>(&entry.params);
    if (!params)
        return;

    page->addWidget(makeSectionTitle(tr("Blend")));
    auto* blendMode = new QComboBox;
    for (const char* name : kFillBlendNames)
        blendMode->addItem(tr(name));
    blendMode->setCurrentIndex(std::clamp(int(params->blendMode), 0, int(std::size(kFillBlendNames)) - 1));
    page->addWidget(makeLabelledRow(paramLabel(tableRow<&ContentFillParams::blendMode>().label), blendMode,
                                    kTexturePageLabelWidth));
    followField(blendMode, tableRow<&ContentFillParams::blendMode>(), [](QComboBox& c, double v) {
        c.setCurrentIndex(std::clamp(int(v), 0, int(std::size(kFillBlendNames)) - 1));
    });
    connect(blendMode, &QComboBox::activated, this, [this](int index) {
        if (context)
            editEntryParam(*context, ref, tableRow<&ContentFillParams::blendMode>(), index, "Edit Fill Blend");
    });

    page->addWidget(makeSectionTitle(tr("Channels")));
    const TextureSet* set = findTextureSet(project(), ref.setIndex);
    const std::vector<std::pair<unsigned, QString>> images = headerImages(project());

    for (std::size_t i = 0; i < params->channelFills.size(); ++i)
        addContentFillSlot(*page, *params, i, set, images);

    page->addWidget(makeTransformBlock(&params->sample));
    page->addWidget(makeNoteLabel(tr("A multi-channel fill blended over the layer's content. Toggle channels and "
                                     "pick a blend mode to layer materials in one layer.")));
}

template <typename R>
void MaskEntryEditor::editFillSlot(int slot, const char* undoName, const ParamField<R>& row, float value)
{
    if (!context)
        return;
    editEntryValue(
        *context, ref, undoName, MergeRecord::EntrySource, fillSlotRow(slot, row), bothMarks, value,
        // The row has static storage: the step may keep it.
        [slot, kept = &row](const MaskEntry& e, float& out) {
            const ChannelLayerState* state = fillSlotState(e, slot);
            if (state)
                out = float(paramValue(*kept, slotPart<R>(const_cast<ChannelLayerState&>(*state))));
            return state != nullptr;
        },
        [slot, kept = &row](MaskEntry& e, float v) {
            ChannelLayerState* state = fillSlotState(e, slot);
            if (state)
                setParamValue(*kept, slotPart<R>(*state), double(v));
            return state != nullptr;
        });
}

void MaskEntryEditor::editFillValue(int slot, double value)
{
    if (!context)
        return;
    editEntryValue(
        *context, ref, "Edit Fill Value", MergeRecord::EntrySource, fillValueRow(slot), bothMarks, float(value),
        [slot](const MaskEntry& e, float& out) {
            const auto* fill = std::get_if<ContentFillParams>(&e.params);
            const bool found = fill && std::size_t(slot) < fill->channelFills.size();
            if (found)
                out = fill->channelFills[std::size_t(slot)][0];
            return found;
        },
        [slot](MaskEntry& e, float v) {
            auto* fill = std::get_if<ContentFillParams>(&e.params);
            const bool found = fill && std::size_t(slot) < fill->channelFills.size();
            if (found)
                fill->channelFills[std::size_t(slot)] = {v, v, v, 1.0f};
            return found;
        });
}

void MaskEntryEditor::addContentFillSlot(QVBoxLayout& page, const ContentFillParams& params, std::size_t i,
                                         const TextureSet* set, const std::vector<std::pair<unsigned, QString>>& images)
{
    const int slot = int(i);
    const bool hasState = i < params.channelStates.size();
    const ChannelLayerState state = hasState ? params.channelStates[i] : ChannelLayerState{};
    const bool bound = state.source == ChannelLayerState::Texture;
    const bool hasChannel = set && i < set->channels.size();
    const QString title = hasChannel ? QString::fromUtf8(channelKindName(set->channels[i].kind))
                                     : tr("Channel %1").arg(slot);
    const int components = hasChannel ? channelComponentCount(set->channels[i].format) : 4;

    auto* first = new QWidget;
    auto* firstLayout = new QHBoxLayout(first);
    firstLayout->setContentsMargins(0, 0, 0, 0);
    firstLayout->setSpacing(6);
    auto* enable = new QCheckBox;
    enable->setToolTip(tr("Apply this Fill effect to this channel"));
    enable->setChecked(state.enabled);
    connect(enable, &QCheckBox::toggled, this, [this, slot](bool on) {
        editFillSlot(slot, "Toggle Fill Channel", tableRow<&ChannelLayerState::enabled>(), on ? 1.0f : 0.0f);
    });
    firstLayout->addWidget(enable);
    auto* header = new ChannelResourceHeader;
    header->setImages(images);
    header->setThumbnailProvider(thumbnailProvider);
    header->setBinding(title, bound, state.texture);
    // As on the texture sample page: a binding the header reports shows the model again.
    auto headerShows = std::make_shared<QByteArray>();
    connect(header, &ChannelResourceHeader::bindingChanged, this,
            [this, slot, headerShows](bool on, TextureRef dropped) {
                headerShows->clear();
                applyContentFillBinding(slot, on, dropped);
            });
    firstLayout->addWidget(header, 1);
    page.addWidget(first);

    auto* second = new QWidget;
    auto* secondLayout = new QHBoxLayout(second);
    secondLayout->setContentsMargins(28, 0, 0, 0);
    secondLayout->setSpacing(6);
    // A bound slot shows its source's settings; an unbound one its uniform value or colour.
    std::vector<std::function<void(const TextureRef&, bool)>> sourceShows;
    ParamSlider* slider = nullptr;
    ClickableSwatch* swatch = nullptr;
    if (bound) {
        const auto editSource = [this, slot](const SourceLine& line, float value) {
            editFillSlot(slot, line.undoName, *line.field, value);
        };
        for (const SourceLine& line : kSourceLines) {
            if (!line.imageOnly || state.texture.kind == TextureRef::Kind::Image)
                secondLayout->addWidget(
                    makeSourceControl(line, state.texture, hasState, components, this, editSource, sourceShows));
        }
        secondLayout->addStretch(1);
    } else if (components == 1) {
        slider = makeParamSlider(kFillValueRange, params.channelFills[i][0]);
        wireSlider(slider, [this, slot](double v) { editFillValue(slot, v); });
        secondLayout->addWidget(slider, 1);
    } else {
        const std::array<float, 4>& fill = params.channelFills[i];
        swatch = makePickSwatch(QColor(swatchHex(fill[0], fill[1], fill[2])), [this, slot] { pickFillColor(slot); });
        secondLayout->addWidget(swatch, 1);
    }
    page.addWidget(second);

    // Which controls the slot holds follows its source; their values, the enable box and the
    // header's names and thumbnail follow the entry in place.
    follow(
        [=, this](const MaskEntry& e) {
            const auto* now = std::get_if<ContentFillParams>(&e.params);
            if (!now || i >= now->channelFills.size())
                return;
            const ChannelLayerState shown = i < now->channelStates.size() ? now->channelStates[i] : ChannelLayerState{};
            const std::array<float, 4>& fill = now->channelFills[i];
            {
                const QSignalBlocker quiet(enable);
                enable->setChecked(shown.enabled);
            }
            showHeaderBinding(*header, *headerShows, title, shown.source == ChannelLayerState::Texture,
                              shown.texture, project(), thumbnailProvider);
            for (const auto& show : sourceShows)
                show(shown.texture, i < now->channelStates.size());
            // Controls the slot does not hold are null: the blocker then blocks nothing.
            const QSignalBlocker quietSlider(slider);
            if (slider)
                slider->setValue(fill[0]);
            if (swatch)
                swatch->setColor(QColor(swatchHex(fill[0], fill[1], fill[2])));
        },
        [i](MaskEntry& e) {
            auto* now = std::get_if<ContentFillParams>(&e.params);
            if (!now)
                return;
            if (i < now->channelFills.size())
                now->channelFills[i] = {};
            if (i < now->channelStates.size()) {
                // The source's kind decides the controls; which source it is shows in the header.
                ChannelLayerState& blank = now->channelStates[i];
                const TextureRef::Kind kind = blank.texture.kind;
                blank.enabled = false;
                blank.texture = TextureRef{};
                blank.texture.kind = kind;
            }
        });
}

void MaskEntryEditor::applyContentFillBinding(int slot, bool bound, const TextureRef& textureRef)
{
    MaskEntry* entry = targetEntry();
    const ChannelLayerState* current = entry ? fillSlotState(*entry, slot) : nullptr;
    Project* p = project();
    if (current && context && context->admitEdit()) {
        const ChannelLayerState old = *current;
        ChannelLayerState next = old;
        bool changed = false;
        if (bound) {
            // The slot keeps its own channel, colour space and flip, and the other kind's source.
            next.source = ChannelLayerState::Texture;
            next.texture.kind = textureRef.kind;
            if (textureRef.kind == TextureRef::Kind::Image)
                next.texture.imageAssetId = textureRef.imageAssetId;
            else
                next.texture.bake = textureRef.bake;
            changed = !(old.source == ChannelLayerState::Texture && sameBinding(old.texture, next.texture));
        } else {
            next.source = ChannelLayerState::Constant;
            changed = old.source != ChannelLayerState::Constant;
        }
        if (changed) {
            CommandViewport* view = context->commandView();
            const EntryRef target = ref;
            auto write = [p, view, target, slot](const ChannelLayerState& chosen) {
                MaskEntry* e = findEntry(p, target);
                ChannelLayerState* state = e ? fillSlotState(*e, slot) : nullptr;
                if (!state)
                    return;
                *state = chosen;
                markBoth(view, target.setIndex);
            };
            p->undoStack.push(std::make_unique<SnapshotEditCommand<ChannelLayerState>>("Set Fill Source", old, next,
                                                                                      std::move(write)));
        }
    }
    // The header already shows what it reported; show the model again (the header follows it in place).
    setTarget(ref);
}

void MaskEntryEditor::pickFillColor(int slot)
{
    MaskEntry* entry = targetEntry();
    const auto* fill = entry ? std::get_if<ContentFillParams>(&entry->params) : nullptr;
    if (!fill || slot < 0 || std::size_t(slot) >= fill->channelFills.size() || ref.stack != EntryStack::Effect)
        return;
    Project* p = project();
    const EntryRef picked = ref;
    const std::array<float, 4> stored = fill->channelFills[std::size_t(slot)];
    const QColor chosen =
        colorDialog ? colorDialog(swatchColor(stored[0], stored[1], stored[2]), this, tr("Fill Color")) : QColor();
    if (!chosen.isValid())
        return;
    // The dialog's event loop may have replaced the project, retargeted the editor or removed the entry.
    entry = targetEntry();
    fill = entry ? std::get_if<ContentFillParams>(&entry->params) : nullptr;
    if (project() != p || ref.setIndex != picked.setIndex || ref.layerId != picked.layerId ||
        ref.entryId != picked.entryId || ref.stack != picked.stack || !fill ||
        std::size_t(slot) >= fill->channelFills.size() || !context || !context->admitEdit())
        return;
    const std::array<float, 4> before = fill->channelFills[std::size_t(slot)];
    const std::array<float, 4> after{float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), 1.0f};
    p->undoStack.push(std::make_unique<EditContentFillColorCommand>(p, context->commandView(), ref.setIndex,
                                                                    ref.layerId, ref.entryId, slot, before, after));
    closeMergeWindow();
    setTarget(ref);
}

} // namespace tsln
