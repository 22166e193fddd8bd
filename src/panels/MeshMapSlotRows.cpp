/*
 * Builds the widget row for one mesh-map slot and answers two questions about a map: how many
 * sources in a texture set read it, and whether dragged data suits its slot. A row takes its state
 * once, in the constructor, from a copied BakeSlotDeps; its labels are not updated afterwards, so
 * a changed bake or link needs a new row. Clicks, the context menu and drops are passed to the
 * panel with set index and map. Drag enter and drop both ask slotDropFor, so what is accepted on
 * entry and what is carried out follow one rule.
 */
#include "panels/MeshMapSlotRows.h"

#include "model/DragPayloads.h"
#include "model/Layer.h"
#include "model/MaskEntry.h"
#include "model/TextureSet.h"
#include "panels/TextureSetSettingsPanel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

#include <variant>

namespace tsln {

// The titles are only marked for extraction here; code that shows one has to translate it in the
// same context, TextureSetSettingsPanel. The size comes from kBakedMapCount, so a larger count
// without a new entry here would leave a last element with a null title.
const std::array<MeshMapSlotTitle, kBakedMapCount> kMeshMapSlots = {{
    {BakedMap::Position, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Position")},
    {BakedMap::WorldNormal, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "World Normal")},
    {BakedMap::Curvature, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Curvature")},
    {BakedMap::Normal, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Normal (tangent)")},
    {BakedMap::AO, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Ambient Occlusion")},
    {BakedMap::Thickness, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Thickness")},
    {BakedMap::MaterialID, QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "ID")},
}};

namespace {

bool readsBakedMap(const TextureRef& ref, BakedMap map)
{
    return ref.kind == TextureRef::Kind::Bake && ref.bake == map;
}

// Gives 1 or 0 for one mask entry, the comparisons converting from bool.
int generatorReferences(const MaskEntry& entry, BakedMap map)
{
    if (entry.kind != MaskEntryKind::Generator)
        return 0;
    switch (entry.generatorType) {
    case GeneratorType::CurvatureWear:
        return map == BakedMap::Curvature;
    case GeneratorType::AOCavity:
        return map == BakedMap::AO;
    case GeneratorType::Slope:
    case GeneratorType::Light:
        return map == BakedMap::WorldNormal;
    case GeneratorType::Position:
        return map == BakedMap::Position;
    case GeneratorType::Thickness:
        return map == BakedMap::Thickness;
    case GeneratorType::TextureSample: {
        // get_if gives null when params holds another alternative than the type suggests; the
        // entry then counts as 0, where std::get would throw.
        const auto* params = std::get_if<GenTextureSampleParams>(&entry.params);
        return params && readsBakedMap(params->texture, map);
    }
    case GeneratorType::ColorSelection: {
        const auto* params = std::get_if<GenColorSelectionParams>(&entry.params);
        return params && readsBakedMap(params->texture, map);
    }
    // Decided by the type alone, without a look at the params: asked for AO this gives 1, for
    // Thickness 0.
    case GeneratorType::Sandbox:
        return map == BakedMap::WorldNormal || map == BakedMap::AO || map == BakedMap::Curvature;
    case GeneratorType::Fill:
        return 0;
    }
    // Reached only by a value outside the listed types. Leaving out a default label lets the
    // compiler warn when a new type has no case.
    return 0;
}

} // namespace

// Adds up single reads, not layers: a fill layer with two channels sampling AO and one AOCavity
// entry in its mask adds 3 for AO.
int countMapReferences(const TextureSet& set, BakedMap map)
{
    int count = 0;
    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.kind == LayerKind::Fill) {
                for (const ChannelLayerState& state : layer.channelStates)
                    count += state.source == ChannelLayerState::Texture && readsBakedMap(state.texture, map);
            }
            // Masks count on layers of every kind, unlike the channel states above.
            if (layer.mask) {
                for (const MaskEntry& entry : layer.mask->stack)
                    count += generatorReferences(entry, map);
            }
        },
        true);
    return count;
}

SlotDrop slotDropFor(const QMimeData& data, BakedMap map)
{
    // Data in the image format is judged by its id alone: an id of 0 gives None, even if the data
    // also carries a texture reference.
    if (data.hasFormat(QLatin1String(kImageAssetMime))) {
        const std::uint32_t id = imageIdFromPayload(data.data(QLatin1String(kImageAssetMime)));
        return id ? SlotDrop{SlotDrop::Image, id} : SlotDrop{};
    }
    if (data.hasFormat(QLatin1String(kTextureRefMime))) {
        // The reference must name this row's own map, so AO dragged onto the Curvature row gives
        // None.
        const std::optional<TextureRef> ref = textureRefFromPayload(data.data(QLatin1String(kTextureRefMime)), {});
        if (ref && readsBakedMap(*ref, map))
            return {SlotDrop::Relink, 0};
    }
    return {};
}

BakeSlotRow::BakeSlotRow(const BakeSlotDeps& slotDeps) : deps(slotDeps)
{
    // Room for the 48-pixel preview plus the layout's margins of 4 above and below: 48 + 4 + 4 =
    // 56.
    setMinimumHeight(56);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's handler names the panel, the set and the map: the row may go while it is open.
    connect(this, &QWidget::customContextMenuRequested, this,
            [panel = deps.panel, set = deps.setIndex, map = deps.map, self = this](const QPoint& pos) {
                if (panel)
                    panel->showSlotMenu(set, map, self->mapToGlobal(pos));
            });

    // A baked but unlinked map gets the same dim title and blank preview as one not baked; the
    // state label and the link button tell them apart.
    const bool shown = deps.baked && deps.linked;
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 4, 10, 4);
    h->setSpacing(8);

    auto* preview = new QLabel(this);
    preview->setObjectName(QStringLiteral("slotPreview"));
    preview->setFixedSize(48, 48);
    preview->setAlignment(Qt::AlignCenter);
    if (shown && !deps.thumbnail.isNull())
        preview->setPixmap(deps.thumbnail);
    h->addWidget(preview);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* title = new QLabel(deps.title, this);
    title->setObjectName(QStringLiteral("slotTitle"));
    title->setProperty("dim", !shown);
    texts->addWidget(title);
    // The theme colours the state by the property: baked, unlinked or none.
    QString state = TextureSetSettingsPanel::tr("not baked");
    const char* stateName = "none";
    if (deps.baked && deps.linked) {
        state = TextureSetSettingsPanel::tr("baked");
        stateName = "baked";
    } else if (deps.baked) {
        state = TextureSetSettingsPanel::tr("unlinked");
        stateName = "unlinked";
    }
    auto* stateLabel = new QLabel(state, this);
    stateLabel->setObjectName(QStringLiteral("slotState"));
    stateLabel->setProperty("state", QString::fromLatin1(stateName));
    texts->addWidget(stateLabel);
    texts->addStretch(1);
    h->addLayout(texts, 1);

    if (deps.baked) {
        auto* link = new QToolButton(this);
        link->setObjectName(QStringLiteral("slotLink"));
        link->setFixedSize(18, 18);
        link->setText(deps.linked ? QStringLiteral("✕") : QStringLiteral("↺"));
        link->setToolTip(deps.linked ? TextureSetSettingsPanel::tr(
                                           "Unlink this mesh map (removes it as a source until you re-bake or "
                                           "drag it back from the shelf)")
                                     : TextureSetSettingsPanel::tr("Re-link this mesh map"));
        link->setProperty("linked", deps.linked);
        // Whether a click unlinks or links again is fixed by the state the row was built with. The
        // captures are copies, and the QPointer turns null if the panel goes first.
        connect(link, &QToolButton::clicked, this,
                [panel = deps.panel, set = deps.setIndex, map = deps.map, linked = deps.linked] {
                    if (!panel)
                        return;
                    if (linked)
                        panel->unlinkMap(set, map);
                    else
                        panel->relinkMap(set, map);
                });
        h->addWidget(link);
    }
}

void BakeSlotRow::dragEnterEvent(QDragEnterEvent* event)
{
    const SlotDrop drop = slotDropFor(*event->mimeData(), deps.map);
    // Ignoring the enter event refuses the drag, so Qt delivers no drop to this row for it.
    if (drop.kind == SlotDrop::None) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only an image to assign tints the row; a relink is accepted without a highlight.
    if (drop.kind == SlotDrop::Image)
        setStyleSheet(QStringLiteral("background: rgba(255,153,51,28);"));
}

void BakeSlotRow::dragLeaveEvent(QDragLeaveEvent*)
{
    setStyleSheet(QString());
}

void BakeSlotRow::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the tint from dragEnterEvent has to be cleared
    // here, before any return.
    setStyleSheet(QString());
    const SlotDrop drop = slotDropFor(*event->mimeData(), deps.map);
    if (drop.kind == SlotDrop::None) {
        event->ignore();
        return;
    }
    // The event is settled before the panel is called, so nothing needs it once the panel starts
    // its work.
    event->acceptProposedAction();
    const QPointer<TextureSetSettingsPanel> panel = deps.panel;
    if (!panel)
        return;
    if (drop.kind == SlotDrop::Image)
        panel->assignImage(deps.setIndex, deps.map, drop.imageId);
    else
        panel->relinkMap(deps.setIndex, deps.map);
}

} // namespace tsln
