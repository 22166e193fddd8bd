/*
 * Shows and edits one layer, found by set index and layer id, as a column of rows. rebuild() finds
 * the layer again and describes the rows it wants, each by a key and a "look" of bytes that
 * changes when the row has to be made anew; kept rows are then set from the model by their
 * followers. Edits pass the context's gate and become undo steps, and a slider's changes can merge
 * into one step until editing finishes. Layer pointers must be fetched again after anything that
 * may run other code, such as the colour dialog.
 */
#include "panels/FillLayerEditor.h"

#include "commands/CommandFrame.h"
#include "commands/SnapshotEditCommand.h"
#include "commands/ValueCommands.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/PanelEdits.h"
#include "panels/ParamRows.h"
#include "panels/TextureTransformBlock.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace tsln {

namespace {

// The channel rows of the editor as table rows of the panel edits: each finds the layer's slot of
// the channel again at every do, undo and redo.
const NumberField<LayerChannelSlot> kChannelFill = slotFillField("Edit Channel Fill", bothMarks);
const NumberField<LayerChannelSlot> kTextureChannel =
    slotTextureField<&TextureRef::channel>("Pick Texture Channel", bothMarks);
const NumberField<LayerChannelSlot> kImageColorSpace =
    slotTextureField<&TextureRef::colorSpace>("Image Color Space", bothMarks);
// The flag is edited as a number like its neighbours: buildChannelValue() passes 1 for on and 0
// for off.
const NumberField<LayerChannelSlot> kImageFlipGreen =
    slotTextureField<&TextureRef::normalFlipGL>("Image Flip Green", bothMarks);
constexpr FlagField<LayerChannelSlot> kChannelEnabled =
    slotStateFlagField<&ChannelLayerState::enabled>("Toggle Channel", bothMarks);

bool sameSource(const TextureRef& a, const TextureRef& b)
{
    // Colour space and green flip are left out, so applyChannelBinding() treats a reference that
    // differs in those alone as no change.
    return a.kind == b.kind && a.bake == b.bake && a.imageAssetId == b.imageAssetId && a.channel == b.channel;
}

} // namespace

FillLayerEditor::FillLayerEditor(PanelContext& panelContext, QWidget* parent) : QWidget(parent), context(panelContext)
{
    setObjectName(QStringLiteral("panelBg"));
    rebuild();
}

Project* FillLayerEditor::project() const
{
    return context.project();
}

Layer* FillLayerEditor::targetLayer() const
{
    // Id 0 stands for no target. The layer is looked up at every call instead of being stored, so
    // callers must test for null and not hold the pointer across work that may change the layers.
    if (layerId == 0)
        return nullptr;
    return findTargetLayer(project(), setIndex, layerId);
}

bool FillLayerEditor::gateOpen() const
{
    // The project is tested first, so the gate is not asked when there is nothing to edit.
    return project() && context.admitEdit();
}

void FillLayerEditor::closeMergeWindow()
{
    // Sliders call this when their editing finishes, so that the next drag starts an undo step of
    // its own instead of joining the last one.
    if (Project* p = project())
        p->undoStack.mergeOpen = false;
}

void FillLayerEditor::setTarget(int newSetIndex, std::uint32_t newLayerId)
{
    // Compared before the members are overwritten. The rebuild runs for the same target too,
    // because the layer's values may have changed; the page scrolls to the top for a new target
    // alone, and after the rebuild, which restores the old position.
    const bool same = newSetIndex == setIndex && newLayerId == layerId;
    setIndex = newSetIndex;
    layerId = newLayerId;
    rebuild();
    if (!same) {
        if (QScrollArea* area = enclosingScrollArea())
            area->verticalScrollBar()->setValue(0);
    }
}

void FillLayerEditor::forgetProject()
{
    setIndex = -1;
    // With id 0 targetLayer() returns null without searching, so the rebuild below shows the empty
    // page whatever project the context still holds.
    layerId = 0;
    heldControl = nullptr;
    thumbnailCache.clear();
    rebuild();
}

QScrollArea* FillLayerEditor::enclosingScrollArea() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // The search stops at the nearest scroll area. If that area holds a larger widget with
        // this editor somewhere inside, the result is null and its position is left alone.
        if (auto* area = qobject_cast<QScrollArea*>(w))
            return area->widget() == this ? area : nullptr;
    }
    return nullptr;
}

void FillLayerEditor::watchDrag(QWidget* control)
{
    // The filter lets this editor know which control the left button is holding and when it is let
    // go.
    control->installEventFilter(this);
}

// Watches without consuming: the base class's answer is returned, so the control still gets its
// event. A filter runs before the control handles the event, hence the queued call on release. A
// release counts when it comes from the control that took the press.
bool FillLayerEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && watched->isWidgetType()) {
            if (event->type() == QEvent::MouseButtonPress) {
                heldControl = static_cast<QWidget*>(watched);
            } else if (heldControl == watched) {
                heldControl = nullptr;
                // After the control's own release handler, which ends the drag's undo step.
                QMetaObject::invokeMethod(this, &FillLayerEditor::dragFinished, Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FillLayerEditor::rebuild()
{
    QScrollArea* area = enclosingScrollArea();
    // Read before any row goes, because a shorter page would make the bar clamp its value and lose
    // the place.
    const int scrolled = area ? area->verticalScrollBar()->value() : 0;

    Layer* layer = targetLayer();
    const bool preLitPage = layer && layer->kind == LayerKind::Fill && layer->prelit;
    const KeptPage shownPage = !layer ? KeptPage::None : preLitPage ? KeptPage::PreLit : KeptPage::Channels;
    auto* page = qobject_cast<QVBoxLayout*>(layout());
    // The empty page is cleared at every call, since its label and stretch are added anew below
    // and would pile up. rebuildAfresh() relies on the last test to force new rows.
    if (shownPage == KeptPage::None || !page || keptPage != shownPage) {
        // Another kind of page: every row goes. The page holds widgets and a stretch only; nested
        // layouts live inside those widgets.
        clearRebuiltContent(this);
        // The held control and the followers' keys belong to the rows just cleared, so neither may
        // outlive them.
        heldControl = nullptr;
        rowFollowers.clear();
        page = new QVBoxLayout(this);
        page->setContentsMargins(10, 10, 10, 10);
        page->setSpacing(6);
    }
    keptPage = shownPage;
    if (!layer) {
        page->addWidget(new QLabel(tr("No fill layer selected."), this));
        page->addStretch(1);
    } else {
        if (preLitPage)
            keepPreLitRows(*page, *layer);
        else
            keepChannelRows(*page, *layer);
        // Kept rows already end in their stretch; adding another at every rebuild would make
        // spacers pile up at the end.
        const int count = page->count();
        if (count == 0 || !page->itemAt(count - 1)->spacerItem())
            page->addStretch(1);
    }

    // New rows show at once rather than from the event loop, so that the scroll area can take the
    // new height now and keep the place the user had scrolled to.
    for (int i = 0; i < page->count(); ++i) {
        // Rows shown or hidden by an explicit call carry this attribute and keep the state they
        // have.
        if (QWidget* w = page->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    }
    if (area) {
        // Sent directly instead of posted, so the bar's range is up to date before the value is
        // set. With an outdated maximum of 100, a saved position of 400 would be cut to 100.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &request);
        area->verticalScrollBar()->setValue(scrolled);
    }
}

void FillLayerEditor::rebuildAfresh()
{
    // Makes the page test in rebuild() fail, so all rows are built again. This is for a control
    // that shows something the model does not hold, which an unchanged look would keep.
    keptPage = KeptPage::None;
    rebuild();
}

void FillLayerEditor::keepPageRows(QVBoxLayout& page, const std::vector<RowWant>& wanted,
                                   const std::vector<std::function<QWidget*()>>& builders, const Layer& layer)
{
    // `builders` runs parallel to `wanted`: the builder at an index must make the row described at
    // that index, so the two lists are filled in pairs.
    keepRows(
        page, wanted, [&](std::size_t row) { return builders[row](); },
        [this](QWidget* row) {
            // A removed row may contain the control being dragged; forgetting it keeps a later
            // release from matching a widget that is gone.
            if (heldControl && row->isAncestorOf(heldControl))
                heldControl = nullptr;
            rowFollowers.remove(row);
            row->hide();
            // Deletion waits for the event loop because the row may hold the very control whose
            // signal led here, as when the enable box is toggled.
            row->deleteLater();
        });

    // Every control shows the model again, also after an edit the gate refused.
    for (int at = 0; at < page.count(); ++at) {
        // The stretch has no widget and the title has no follower; both are passed over.
        QWidget* row = page.itemAt(at)->widget();
        const auto follower = row ? rowFollowers.constFind(row) : rowFollowers.constEnd();
        if (follower != rowFollowers.constEnd())
            (*follower)(layer);
    }
}

namespace {

// Appends the bytes of a plain value to a row's look.
template <typename T>
void putLook(QByteArray& look, const T& value)
{
    // Structs are kept out because their padding bytes may differ between equal values; they get
    // overloads that go field by field instead.
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    look.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A field added to TextureRef has to be added here as well, or a change to it would leave the old
// header row standing.
void putLook(QByteArray& look, const TextureRef& ref)
{
    putLook(look, ref.kind);
    putLook(look, ref.channel);
    putLook(look, ref.colorSpace);
    putLook(look, ref.normalFlipGL);
    putLook(look, ref.bake);
    putLook(look, ref.imageAssetId);
}

void putLook(QByteArray& look, const SampleParams& sample)
{
    putLook(look, sample.projection);
    for (const float v : {sample.scale[0], sample.scale[1], sample.offset[0], sample.offset[1], sample.rotation,
                          sample.triHardness})
        putLook(look, v);
    putLook(look, sample.wrap);
    putLook(look, sample.filter);
    putLook(look, sample.tilingLock);
}

} // namespace

void FillLayerEditor::keepChannelRows(QVBoxLayout& page, Layer& layer)
{
    Project* p = project();
    const TextureSet* set = nullptr;
    if (p && setIndex >= 0 && std::size_t(setIndex) < p->textureSets.size())
        set = &p->textureSets[std::size_t(setIndex)];
    // Without a set the layer's own fills decide the number of rows, which then get numbered names
    // and an RGBA8 format.
    const std::size_t shown = set ? set->channels.size() : layer.channelFills.size();
    // Layers from older files may hold fewer states than the set has channels.
    if (layer.channelStates.size() < shown)
        layer.channelStates.resize(shown);
    // Both lists must cover each index used below. With six channels in the set and five fills in
    // the layer, five channels get rows.
    const std::size_t count = std::min(shown, layer.channelFills.size());

    // Shared, so that the builders of all channels hold one list rather than a copy each.
    auto images = std::make_shared<std::vector<std::pair<unsigned, QString>>>();
    QByteArray imagesLook;
    if (p) {
        for (const ImageAsset& image : p->importedImages) {
            images->emplace_back(image.id, QString::fromUtf8(image.name.data(), qsizetype(image.name.size())));
            // Ids and names go into the look of every header, because each header is given the
            // whole list: adding, removing or renaming an image renews them all.
            putLook(imagesLook, image.id);
            imagesLook += QByteArray::fromStdString(image.name) + '\0';
        }
    }
    const auto thumbnail = thumbnailProvider();

    // Every row's callbacks capture the target; its look starts with it.
    QByteArray target;
    putLook(target, setIndex);
    putLook(target, layerId);

    std::vector<RowWant> wanted;
    std::vector<std::function<QWidget*()>> builders;
    wanted.push_back({QStringLiteral("title"), target});
    builders.push_back([] { return makeSectionTitle(tr("Channels")); });
    for (std::size_t i = 0; i < count; ++i) {
        const ChannelLayerState state = layer.channelStates[i];
        const int channel = int(i);
        const bool bound = state.source == ChannelLayerState::Texture;
        const QString name = set ? QString::fromUtf8(channelKindName(set->channels[i].kind))
                                 : tr("Channel %1").arg(channel);
        const ChannelFormat format = set ? set->channels[i].format : ChannelFormat::RGBA8;

        // The header: the enable box (which follows in place) and the bound source with its thumbnail.
        QByteArray header = target + name.toUtf8() + '\0' + imagesLook;
        putLook(header, state.enabled);
        putLook(header, bound);
        putLook(header, state.texture);
        // The cache key stands for the picture itself, so a header is renewed when its thumbnail
        // changes although the reference stays the same.
        if (bound && thumbnail)
            putLook(header, thumbnail(state.texture).cacheKey());
        wanted.push_back({QStringLiteral("header%1").arg(channel), header});
        builders.push_back([this, channel, name, bound, state, images, thumbnail] {
            return buildChannelHeader(channel, name, bound, state, *images, thumbnail);
        });

        // The source's settings, or the value: which controls the row holds. Their values follow
        // the model in place.
        QByteArray value = target;
        // The enabled flag is part of the look because buildChannelValue() enables or disables the
        // controls once, at build time, and the row's follower does not.
        putLook(value, state.enabled);
        putLook(value, bound);
        putLook(value, state.texture.kind);
        // One component gives a slider and more give a swatch, so the count decides the controls.
        // The fill values must stay out of the look: a drag changes them at each step, and a new
        // row would take the slider from under the mouse.
        putLook(value, channelComponentCount(format));
        wanted.push_back({QStringLiteral("value%1").arg(channel), value});
        // Holding `layer` by reference works because the builders run inside keepPageRows(),
        // before this function returns.
        builders.push_back([this, channel, bound, state, format, &layer] {
            return buildChannelValue(channel, bound, state, format, layer.channelFills[std::size_t(channel)]);
        });
    }
    // The transform block's rows depend on the projection only; its values follow in place.
    QByteArray transform = target;
    putLook(transform, transformBlockShape(layer.sample));
    wanted.push_back({QStringLiteral("transform"), transform});
    builders.push_back([this, &layer] {
        TransformBlockHooks hooks;
        // Gives the block's sliders the same treatment as the channel sliders: edits while the
        // layer exists, an undo step closed when editing finishes, and the drag watched.
        hooks.wireSlider = [this](ParamSlider* slider, std::function<void(double)> edit) {
            connect(slider, &ParamSlider::valueChanged, this, [this, edit = std::move(edit)](double v) {
                if (targetLayer())
                    edit(v);
            });
            connect(slider, &ParamSlider::editingFinished, this, &FillLayerEditor::closeMergeWindow);
            watchDrag(slider);
        };
        hooks.rebuild = [this] { rebuild(); };
        QWidget* block = makeTextureTransformBlock(context, {setIndex, layerId, SampleHost::Layer, 0}, &layer.sample,
                                                   TransformLayout::LabelsAbove, hooks);
        // The follower receives the layer found by the current rebuild, so it does not depend on
        // the `layer` reference captured for building.
        rowFollowers.insert(block, [block](const Layer& l) { showTextureTransform(*block, &l.sample); });
        return block;
    });

    keepPageRows(page, wanted, builders, layer);
}

namespace {

// Sets a control from the model without an edit.
template <typename Control, typename Set>
void showQuietly(Control* control, Set set)
{
    // buildChannelValue() makes some of its five controls and leaves the others null; its follower
    // passes them here without asking which exist.
    if (!control)
        return;
    const bool blocked = control->blockSignals(true);
    set(*control);
    control->blockSignals(blocked);
}

} // namespace

QWidget* FillLayerEditor::buildChannelHeader(int channel, const QString& name, bool bound,
                                              const ChannelLayerState& state,
                                              const std::vector<std::pair<unsigned, QString>>& images,
                                              const std::function<QPixmap(const TextureRef&)>& thumbnail)
{
    auto* first = new QWidget(this);
    auto* firstLayout = new QHBoxLayout(first);
    firstLayout->setContentsMargins(0, 0, 0, 0);
    firstLayout->setSpacing(6);
    auto* enable = new QCheckBox(first);
    enable->setToolTip(tr("Enable this channel on this Fill layer"));
    enable->setChecked(state.enabled);
    connect(enable, &QCheckBox::toggled, this, [this, channel](bool on) {
        Layer* l = targetLayer();
        if (!l || std::size_t(channel) >= l->channelStates.size())
            return;
        // The edit asks the gate and finds the slot again itself.
        const bool pushed = on != l->channelStates[std::size_t(channel)].enabled &&
                            toggleChannelFlag(context, {setIndex, layerId, channel}, kChannelEnabled);
        // Also when nothing was pushed: the box shows the model again.
        rebuild();
        // After a pushed toggle the rebuild has replaced this row, since the flag is in its look;
        // the deferred deletion keeps the box alive until this handler ends.
        if (pushed)
            emit layerVisualChanged();
    });
    firstLayout->addWidget(enable);
    auto* header = new ChannelResourceHeader(first);
    header->setImages(images);
    header->setThumbnailProvider(thumbnail);
    header->setBinding(name, bound, state.texture);
    header->setEnabled(state.enabled);
    connect(header, &ChannelResourceHeader::bindingChanged, this,
            [this, channel](bool on, TextureRef ref) { applyChannelBinding(channel, on, ref); });
    firstLayout->addWidget(header, 1);
    // Puts the box back after a refused toggle: the model has not changed, nor has the look, so
    // the row is kept and only a follower can correct it.
    rowFollowers.insert(first, [enable, channel](const Layer& l) {
        if (std::size_t(channel) < l.channelStates.size())
            showQuietly(enable, [&](QCheckBox& box) { box.setChecked(l.channelStates[std::size_t(channel)].enabled); });
    });
    return first;
}

QWidget* FillLayerEditor::buildChannelValue(int channel, bool bound, const ChannelLayerState& state,
                                             ChannelFormat format, const std::array<float, 4>& fill)
{
    auto* second = new QWidget(this);
    auto* secondLayout = new QHBoxLayout(second);
    secondLayout->setContentsMargins(28, 0, 0, 0);
    secondLayout->setSpacing(6);
    // The edits capture this address by value and find the slot through it when they run, so no
    // pointer into the layer is held by a control.
    const ChannelRef ref{setIndex, layerId, channel};
    QComboBox* space = nullptr;
    QCheckBox* flip = nullptr;
    QComboBox* pick = nullptr;
    ParamSlider* slider = nullptr;
    ClickableSwatch* swatch = nullptr;
    if (bound && state.texture.kind == TextureRef::Kind::Image) {
        space = new QComboBox(second);
        // The position of an item is the number stored as the colour space, so new items must
        // follow the order of those numbers. A stored number above 3 shows as the last item.
        space->addItems({tr("Auto"), tr("sRGB"), tr("Linear"), tr("Raw")});
        space->setFixedWidth(60);
        space->setCurrentIndex(std::min(int(state.texture.colorSpace), 3));
        connect(space, &QComboBox::activated, this, [this, ref](int index) {
            editChannelNumber(context, ref, kImageColorSpace, float(std::clamp(index, 0, 3)));
        });
        secondLayout->addWidget(space);
        flip = new QCheckBox(tr("↕G"), second);
        flip->setToolTip(tr("Flip green channel (DirectX → OpenGL normal map)"));
        flip->setChecked(state.texture.normalFlipGL);
        connect(flip, &QCheckBox::toggled, this,
                [this, ref](bool on) { editChannelNumber(context, ref, kImageFlipGreen, on ? 1.0f : 0.0f); });
        secondLayout->addWidget(flip);
    }
    if (bound) {
        pick = new QComboBox(second);
        pick->setFixedSize(56, 20);
        const char* components[] = {"R", "G", "B", "A"};
        for (int c = 0; c < 4; ++c)
            pick->addItem(QString::fromLatin1(components[c]), c);
        // The item data, not the position, is the stored channel number; 4 stands for RGB and is
        // not offered for a format with one component.
        if (channelComponentCount(format) != 1)
            pick->addItem(QStringLiteral("RGB"), 4);
        // findData() gives -1 for a number that is not in the list, and the lower bound turns that
        // into item 0. A stored 4 on a one-component channel therefore shows as R, while the model
        // keeps 4 until the user picks.
        pick->setCurrentIndex(std::max(pick->findData(state.texture.channel), 0));
        connect(pick, &QComboBox::activated, this, [this, ref, pick](int index) {
            editChannelNumber(context, ref, kTextureChannel, float(pick->itemData(index).toInt()));
        });
        secondLayout->addWidget(pick);
        secondLayout->addStretch(1);
    } else if (channelComponentCount(format) == 1) {
        // A one-component channel uses the first fill number alone, here and in the follower
        // below.
        slider = makeParamSlider({0.0, 1.0, 0.01}, fill[0], second);
        connect(slider, &ParamSlider::valueChanged, this,
                [this, ref](double v) { editChannelNumber(context, ref, kChannelFill, float(v)); });
        connect(slider, &ParamSlider::editingFinished, this, &FillLayerEditor::closeMergeWindow);
        watchDrag(slider);
        secondLayout->addWidget(slider, 1);
    } else {
        swatch = makePickSwatch(QColor(swatchHex(fill[0], fill[1], fill[2])), [this, channel] { pickColor(channel); },
                                60, second);
        secondLayout->addWidget(swatch, 1);
    }
    // Direct children are enough, because Qt disables the widgets inside a disabled one along with
    // it.
    for (QWidget* control : second->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->setEnabled(state.enabled);
    // Copies the control pointers, of which those not built are null. keepPageRows() drops this
    // follower together with its row, so the pointers are not used after the controls go.
    rowFollowers.insert(second, [=](const Layer& l) {
        if (std::size_t(channel) >= l.channelStates.size() || std::size_t(channel) >= l.channelFills.size())
            return;
        const TextureRef& texture = l.channelStates[std::size_t(channel)].texture;
        const std::array<float, 4>& now = l.channelFills[std::size_t(channel)];
        showQuietly(space, [&](QComboBox& c) { c.setCurrentIndex(std::min(int(texture.colorSpace), 3)); });
        showQuietly(flip, [&](QCheckBox& b) { b.setChecked(texture.normalFlipGL); });
        showQuietly(pick, [&](QComboBox& c) { c.setCurrentIndex(std::max(c.findData(texture.channel), 0)); });
        showQuietly(slider, [&](ParamSlider& s) { s.setValue(now[0]); });
        if (swatch)
            swatch->setColor(QColor(swatchHex(now[0], now[1], now[2])));
    });
    return second;
}

std::function<QPixmap(const TextureRef&)> FillLayerEditor::thumbnailProvider()
{
    return [this](const TextureRef& ref) -> QPixmap {
        // The headers keep this function, so the project is asked for at each call instead of
        // being captured. A missing project, a reference that is no image or an unknown id gives a
        // null pixmap.
        Project* current = project();
        if (!current || ref.kind != TextureRef::Kind::Image)
            return {};
        for (const ImageAsset& image : current->importedImages) {
            if (image.id == ref.imageAssetId)
                return thumbnailCache.thumbnail(image);
        }
        return {};
    };
}

void FillLayerEditor::applyChannelBinding(int channel, bool bound, const TextureRef& ref)
{
    Layer* layer = targetLayer();
    if (!layer || channel < 0 || std::size_t(channel) >= layer->channelStates.size())
        return;
    // A copy, because it also becomes the command's undo state and must not change with the layer.
    const ChannelLayerState old = layer->channelStates[std::size_t(channel)];
    const bool wasBound = old.source == ChannelLayerState::Texture;
    // Unbinding keeps the old texture in the slot and changes the source alone, so the reference
    // is still there afterwards.
    const TextureRef newRef = bound ? ref : old.texture;
    if (bound == wasBound && sameSource(newRef, old.texture))
        return;
    // Asked after the test for a real change, so a drop of the same source does not reach the
    // gate. A plain rebuild would not do on refusal: the look is unchanged, so the header would be
    // kept, and its follower sets nothing but the enable box.
    if (!gateOpen()) {
        // The header already shows the drop; show the model again.
        rebuildAfresh();
        return;
    }
    Project* p = project();
    CommandViewport* view = context.commandView();
    const int set = setIndex;
    const std::uint32_t id = layerId;
    ChannelLayerState next = old;
    next.source = bound ? ChannelLayerState::Texture : ChannelLayerState::Constant;
    next.texture = newRef;
    // The source and its texture; the channel's enabled flag stays as it is then.
    auto write = [p, view, set, id, channel](const ChannelLayerState& chosen) {
        // The command may apply either state long after this call, when the layer may have moved
        // in memory or be gone, so it is found again by id and the channel is checked anew.
        Layer* l = findTargetLayer(p, set, id);
        if (!l || std::size_t(channel) >= l->channelStates.size())
            return;
        ChannelLayerState& state = l->channelStates[std::size_t(channel)];
        state.source = chosen.source;
        state.texture = chosen.texture;
        markBoth(view, set);
    };
    // Nothing has been written to the layer up to here; the command applies the change, so the
    // rebuild has to come after the push.
    p->undoStack.push(
        std::make_unique<SnapshotEditCommand<ChannelLayerState>>("Set Channel Source", old, next, std::move(write)));
    rebuild();
    emit layerVisualChanged();
}

void FillLayerEditor::pickColor(int channel)
{
    Layer* layer = targetLayer();
    if (!layer || channel < 0 || std::size_t(channel) >= layer->channelFills.size())
        return;
    Project* p = project();
    const TextureSet* set = findTextureSet(p, setIndex);
    const bool named = set && std::size_t(channel) < set->channels.size();
    // Stays null for a channel the set does not name; the title then falls back to the number, and
    // the command is given the null as it is.
    const char* kindName = named ? channelKindName(set->channels[std::size_t(channel)].kind) : nullptr;
    const QString title = named ? QString::fromUtf8(kindName) : tr("Channel %1").arg(channel);
    const std::array<float, 4> stored = layer->channelFills[std::size_t(channel)];
    const QColor initial = swatchColor(stored[0], stored[1], stored[2]);
    // Kept to compare after the dialog, so that a colour picked for one layer does not land in
    // another one selected meanwhile.
    const int pickedSet = setIndex;
    const std::uint32_t pickedLayer = layerId;
    // With no dialog function set the colour is invalid, which ends the pick just as a cancelled
    // dialog does.
    const QColor chosen = colorDialog ? colorDialog(initial, this, title) : QColor();
    if (!chosen.isValid())
        return;
    // The dialog's event loop may have replaced the project, retargeted the page or removed the layer.
    if (project() != p || setIndex != pickedSet || layerId != pickedLayer)
        return;
    // The pointer from before the dialog may be stale even though the id is the same, so the layer
    // is fetched and its size tested again.
    layer = targetLayer();
    if (!layer || std::size_t(channel) >= layer->channelFills.size() || !gateOpen())
        return;
    // Read again instead of reusing `stored`: the fill may have changed while the dialog was open,
    // and undo must return to the value just before this edit.
    const std::array<float, 4> before = layer->channelFills[std::size_t(channel)];
    const std::array<float, 4> after{float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), 1.0f};
    p->undoStack.push(std::make_unique<FillBaseColorCommand>(p, context.commandView(), setIndex, layerId, channel,
                                                             before, after, kindName));
    // Closes the merge window at once, so that a second pick on the same channel becomes an undo
    // step of its own.
    p->undoStack.mergeOpen = false;
    rebuild();
    emit layerVisualChanged();
}

} // namespace tsln
