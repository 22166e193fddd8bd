// The menus of the layers panel: the add menu of a mask's entries, the add menu of a layer's colour
// effects, the menu of one mask entry and the layer menu with its smart-material items. Each menu
// is built with its items, shown through the panel's seam, and the chosen item is performed after
// it closed.
#include "panels/LayersPanel.h"

#include "commands/CommandViewport.h"
#include "commands/FolderCommands.h"
#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/LayerEffectCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/kit/LayerRowWidgets.h"
#include "session/DocumentSession.h"

#include <QAction>
#include <QProgressDialog>
#include <QLineEdit>
#include <QMenu>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;
using Sub = AddMaskEntryCommand::Sub;

// What a mask's add menu appends, by item number (the action's data).
struct MaskAddItem
{
    const char* label;
    Sub sub;
    GeneratorType generator;
    FilterType filter;
};

// Generators first (the submenu), then colour selection (top level), the filters (a submenu) and
// the paint entry. The item labelled "Fill" samples a texture; the constant fill generator, HSL and
// Kuwahara are not offered on a mask.
const MaskAddItem kMaskAddItems[] = {
    {QT_TRANSLATE_NOOP("LayersPanel", "Curvature Wear"), Sub::Generator, GeneratorType::CurvatureWear,
     FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "AO Cavity"), Sub::Generator, GeneratorType::AOCavity, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Slope"), Sub::Generator, GeneratorType::Slope, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Position"), Sub::Generator, GeneratorType::Position, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Fill"), Sub::Generator, GeneratorType::TextureSample, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Thickness"), Sub::Generator, GeneratorType::Thickness, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Light"), Sub::Generator, GeneratorType::Light, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Sandbox (shader)"), Sub::Generator, GeneratorType::Sandbox,
     FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Color Selection"), Sub::Generator, GeneratorType::ColorSelection,
     FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Levels"), Sub::Filter, GeneratorType::CurvatureWear, FilterType::Levels},
    {QT_TRANSLATE_NOOP("LayersPanel", "Blur"), Sub::Filter, GeneratorType::CurvatureWear, FilterType::Blur},
    {QT_TRANSLATE_NOOP("LayersPanel", "Sharpen"), Sub::Filter, GeneratorType::CurvatureWear, FilterType::Sharpen},
    {QT_TRANSLATE_NOOP("LayersPanel", "Add Paint"), Sub::Paint, GeneratorType::CurvatureWear, FilterType::Levels},
};
constexpr int kGeneratorItems = 8;   // items 0..7 in the generator submenu
constexpr int kColorSelectionItem = 8;
constexpr int kFirstFilterItem = 9;  // items 9..11 in the filter submenu
constexpr int kPaintItem = 12;

const char kPaintEntryTip[] = QT_TRANSLATE_NOOP(
    "LayersPanel", "Add a paintable layer on top of the generators/filters \u2014 for painting over a generated "
                   "mask. To paint the mask itself, just click the mask thumbnail; you don't need to add a Paint "
                   "entry.");
const char kFullStackTip[] = QT_TRANSLATE_NOOP("LayersPanel", "This stack holds the maximum of %1 entries.");

// Items of the layer menu and of the effect menus (the action's data).
enum LayerItem : int {
    kNoItem = 0,
    kRename,
    kDuplicate,
    kDeleteLayer,
    kUngroup,
    kMergeDown,
    kAddBlackMask,
    kAddWhiteMask,
    kClearMask,
    kRemoveMask,
    kEffectFill,
    kEffectLevels,
    kEffectKuwahara,
    kEffectHsl,
    kToggleVisibility,
    kResetOpacity,
    kSaveSmartMaterial,
    kApplySmartMaterial,
    kFirstColorTag = 100, // + the tag's index in kColorTagChoices
};

// Items of a mask entry's menu.
enum EntryItem : int { kEntryToggle = 1, kEntryUp, kEntryDown, kEntryDelete };

// Opacity at or above this counts as full.
constexpr float kFullOpacity = 0.999999f;

QAction* addItem(QMenu& menu, const QString& text, int item, bool enabled = true, const QString& tip = QString())
{
    QAction* action = menu.addAction(text);
    action->setData(item);
    action->setEnabled(enabled);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    return action;
}

int itemOf(const QAction* action)
{
    return action && action->data().isValid() ? action->data().toInt() : kNoItem;
}

bool stackFull(const std::vector<MaskEntry>& entries)
{
    return entries.size() >= LayerStack::kMaxStackEntries;
}

bool effectsFull(const Layer& layer)
{
    return layer.effects && stackFull(layer.effects->stack);
}

QString mergeReason(MergeDownBlock block)
{
    switch (block) {
    case MergeDownBlock::None:
        break;
    case MergeDownBlock::NotFound:
        return LayersPanel::tr("Layer not found");
    case MergeDownBlock::NoLayerBelow:
        return LayersPanel::tr("No layer below to merge into");
    case MergeDownBlock::NotPaint:
        return LayersPanel::tr("Only Paint layers can be merged");
    case MergeDownBlock::BelowNotPaint:
        return LayersPanel::tr("Layer below must be a Paint layer");
    }
    return QString();
}

} // namespace

QAction* LayersPanel::runMenu(QMenu& menu, QPoint globalPos)
{
    return seams.execMenu ? seams.execMenu(menu, globalPos) : nullptr;
}

// ---- The mask's add menu --------------------------------------------------------------------

std::unique_ptr<QMenu> LayersPanel::buildAddMaskEntryMenu(const Layer& layer)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setToolTipsVisible(true);
    // A full stack would take nothing: its items say so instead.
    const bool full = layer.mask && stackFull(layer.mask->stack);
    const QString fullTip = tr(kFullStackTip).arg(LayerStack::kMaxStackEntries);
    // The action's data is the item's index + 1 (0 is no item).
    const auto add = [&](QMenu& into, int item, const QString& tip = QString()) {
        addItem(into, tr(kMaskAddItems[item].label), item + 1, !full, full ? fullTip : tip);
    };
    QMenu* generators = menu->addMenu(tr("Add Generator"));
    generators->setToolTipsVisible(true);
    for (int i = 0; i < kGeneratorItems; ++i)
        add(*generators, i);
    add(*menu, kColorSelectionItem);
    QMenu* filters = menu->addMenu(tr("Add Filter"));
    filters->setToolTipsVisible(true);
    for (int i = kFirstFilterItem; i < kPaintItem; ++i)
        add(*filters, i);
    add(*menu, kPaintItem, tr(kPaintEntryTip));
    return menu;
}

void LayersPanel::showAddMaskEntryMenu(std::uint32_t layerId, QPoint globalPos)
{
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer || !layer->mask)
        return;
    std::unique_ptr<QMenu> menu = buildAddMaskEntryMenu(*layer);
    const int item = itemOf(runMenu(*menu, globalPos)) - 1;
    menu.reset();
    if (item >= 0 && item <= kPaintItem)
        addMaskEntry(activeSetIndex(), layerId, item);
}

// Nothing is pushed for a full stack: the command would append nothing and still be a step.
void LayersPanel::addMaskEntry(int setIndex, std::uint32_t layerId, int item)
{
    TextureSet* set = rowSet(setIndex);
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer || !layer->mask || stackFull(layer->mask->stack))
        return;
    const MaskAddItem& add = kMaskAddItems[item];
    if (!push(std::make_unique<AddMaskEntryCommand>(project, commandView(), setIndex, layerId, add.sub,
                                                    add.generator, add.filter)))
        return;
    // The command made the new entry the mask's active one: it becomes the edit target.
    if (TextureSet* now = rowSet(setIndex)) {
        LayerStack& stack = now->layerStack;
        if (const Layer* added = stack.findLayer(layerId); added && added->mask) {
            const std::uint32_t entryId = added->mask->activeEntryId;
            stack.setActiveLayer(layerId, EditTarget::MaskEntry);
            stack.setActiveMaskEntry(layerId, entryId);
        }
    }
    notifySelectionChanged();
}

// ---- Colour effects -------------------------------------------------------------------------

std::unique_ptr<QMenu> LayersPanel::buildAddLayerEffectMenu(const Layer& layer)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setToolTipsVisible(true);
    const bool full = effectsFull(layer);
    const QString tip = full ? tr(kFullStackTip).arg(LayerStack::kMaxStackEntries) : QString();
    addItem(*menu, tr("Fill"), kEffectFill, !full, tip);
    menu->addSeparator();
    addItem(*menu, tr("Levels"), kEffectLevels, !full, tip);
    addItem(*menu, tr("Kuwahara"), kEffectKuwahara, !full, tip);
    return menu;
}

void LayersPanel::showAddLayerEffectMenu(std::uint32_t layerId, QPoint globalPos)
{
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer || layer->isFolder())
        return;
    std::unique_ptr<QMenu> menu = buildAddLayerEffectMenu(*layer);
    const int item = itemOf(runMenu(*menu, globalPos));
    menu.reset();
    if (item != kNoItem)
        addEffect(activeSetIndex(), layerId, item);
}

// The first effect makes the layer's effect stack; a full stack takes nothing, and nothing is pushed.
void LayersPanel::addEffect(int setIndex, std::uint32_t layerId, int item)
{
    TextureSet* set = rowSet(setIndex);
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer || layer->isFolder() || effectsFull(*layer))
        return;
    std::unique_ptr<Command> command;
    switch (item) {
    case kEffectFill: {
        std::vector<std::array<float, 4>> colours;
        colours.reserve(set->channels.size());
        for (const Channel& channel : set->channels)
            colours.push_back(channel.fill);
        command = std::make_unique<AddLayerFillEffectCommand>(project, commandView(), setIndex, layerId,
                                                              std::move(colours));
        break;
    }
    case kEffectLevels:
        command = std::make_unique<AddLayerEffectCommand>(project, commandView(), setIndex, layerId, FilterType::Levels);
        break;
    case kEffectKuwahara:
        command =
            std::make_unique<AddLayerEffectCommand>(project, commandView(), setIndex, layerId, FilterType::Kuwahara);
        break;
    case kEffectHsl:
        command = std::make_unique<AddLayerEffectCommand>(project, commandView(), setIndex, layerId, FilterType::HSL);
        break;
    default:
        return;
    }
    if (push(std::move(command)))
        notifySelectionChanged();
}

// ---- A mask entry's menu --------------------------------------------------------------------

std::unique_ptr<QMenu> LayersPanel::buildMaskEntryContextMenu(const Layer& layer, std::uint32_t entryId)
{
    const std::vector<MaskEntry>& entries = layer.mask->stack;
    int index = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id == entryId)
            index = int(i);
    }
    if (index < 0)
        return nullptr;
    const int count = int(entries.size());
    auto menu = std::make_unique<QMenu>(this);
    addItem(*menu, entries[size_t(index)].visible ? tr("Hide Entry") : tr("Show Entry"), kEntryToggle);
    addItem(*menu, tr("Move Up"), kEntryUp, index < count - 1);
    addItem(*menu, tr("Move Down"), kEntryDown, index > 0);
    // Mask entries cannot be copied; the item only says so.
    menu->addAction(tr("Duplicate Entry"))->setEnabled(false);
    menu->addSeparator();
    addItem(*menu, tr("Delete Entry"), kEntryDelete);
    return menu;
}

void LayersPanel::showMaskEntryContextMenu(std::uint32_t layerId, std::uint32_t entryId, QPoint globalPos)
{
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer || !layer->mask)
        return;
    std::unique_ptr<QMenu> menu = buildMaskEntryContextMenu(*layer, entryId);
    if (!menu)
        return;
    const int item = itemOf(runMenu(*menu, globalPos));
    menu.reset();
    const int setIndex = activeSetIndex();
    switch (item) {
    case kEntryToggle:
        toggleEntryVisibility(setIndex, layerId, EntryStack::Mask, entryId);
        break;
    case kEntryUp:
    case kEntryDown:
        if (rowSet(setIndex) && push(std::make_unique<ReorderMaskEntryCommand>(project, commandView(), setIndex,
                                                                              layerId, entryId,
                                                                              item == kEntryUp ? +1 : -1)))
            notifySelectionChanged();
        break;
    case kEntryDelete:
        deleteEntry(setIndex, layerId, EntryStack::Mask, entryId);
        break;
    default:
        break;
    }
}

// ---- The layer menu -------------------------------------------------------------------------

std::unique_ptr<QMenu> LayersPanel::buildLayerContextMenu(const Layer& layer)
{
    TextureSet* set = activeSet();
    auto menu = std::make_unique<QMenu>(this);
    menu->setToolTipsVisible(true);
    addItem(*menu, tr("Rename"), kRename);
    addItem(*menu, tr("Duplicate"), kDuplicate);
    addItem(*menu, tr("Delete Layer"), kDeleteLayer);
    // The text names the panel's shortcut; the item carries none of its own.
    if (layer.isFolder())
        addItem(*menu, tr("Ungroup (Ctrl+Shift+G)"), kUngroup);
    const MergeDownBlock block = set ? mergeDownBlock(set->layerStack, layer.id) : MergeDownBlock::NotFound;
    addItem(*menu, tr("Merge Down"), kMergeDown, block == MergeDownBlock::None, mergeReason(block));
    menu->addSeparator();

    const bool masked = layer.mask.has_value();
    addItem(*menu, tr("Add Black Mask"), kAddBlackMask, !masked);
    addItem(*menu, tr("Add White Mask"), kAddWhiteMask, !masked);
    addItem(*menu, tr("Clear Mask"), kClearMask, masked,
            tr("Reset the painted mask to its black/white seed. Keeps the mask and its generators/filters — "
               "only what you painted is cleared."));
    addItem(*menu, tr("Remove Mask"), kRemoveMask, masked);

    QMenu* effects = menu->addMenu(tr("Add Effect"));
    effects->setToolTipsVisible(true);
    effects->setEnabled(!layer.isFolder());
    const bool full = effectsFull(layer);
    const QString fullTip = full ? tr(kFullStackTip).arg(LayerStack::kMaxStackEntries) : QString();
    addItem(*effects, tr("Fill"), kEffectFill, !full, fullTip);
    addItem(*effects, tr("Levels"), kEffectLevels, !full, fullTip);
    addItem(*effects, tr("Kuwahara"), kEffectKuwahara, !full, fullTip);
    addItem(*effects, tr("HSL"), kEffectHsl, !full, fullTip);
    menu->addSeparator();

    QMenu* tags = menu->addMenu(tr("Set Color Tag"));
    for (size_t i = 0; i < std::size(kColorTagChoices); ++i) {
        QAction* tag = addItem(*tags, tr(kColorTagChoices[i].label), kFirstColorTag + int(i));
        tag->setCheckable(true);
        tag->setChecked(kColorTagChoices[i].argb == layer.colorTag);
    }
    addItem(*menu, layer.visible ? tr("Hide Layer") : tr("Show Layer"), kToggleVisibility);
    addItem(*menu, tr("Reset Opacity to 100%"), kResetOpacity, layer.opacity < kFullOpacity);
    menu->addSeparator();
    addItem(*menu, tr("Save as Smart Material…"), kSaveSmartMaterial, layer.isFolder(),
            layer.isFolder() ? QString()
                             : tr("Group the layers into a folder first — a smart material is a reusable layer "
                                  "stack, not a single layer."));
    addItem(*menu, tr("Apply Smart Material…"), kApplySmartMaterial);
    return menu;
}

void LayersPanel::showLayerContextMenu(std::uint32_t layerId, QPoint globalPos)
{
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer)
        return;
    std::unique_ptr<QMenu> menu = buildLayerContextMenu(*layer);
    const int item = itemOf(runMenu(*menu, globalPos));
    menu.reset();
    if (item != kNoItem)
        performLayerItem(activeSetIndex(), layerId, item);
}

void LayersPanel::performLayerItem(int setIndex, std::uint32_t layerId, int item)
{
    TextureSet* set = rowSet(setIndex);
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!layer)
        return;
    const auto pushAndNotify = [this](std::unique_ptr<Command> command) {
        if (push(std::move(command)))
            notifySelectionChanged();
    };
    if (item >= kFirstColorTag && item < kFirstColorTag + int(std::size(kColorTagChoices))) {
        const std::uint32_t tag = kColorTagChoices[item - kFirstColorTag].argb;
        // The tag it has already: no step, no refresh.
        if (tag != layer->colorTag)
            pushAndNotify(std::make_unique<SetColorTagCommand>(project, commandView(), setIndex, layerId,
                                                               layer->colorTag, tag));
        return;
    }
    switch (item) {
    case kRename:
        beginRename(layerId);
        break;
    case kDuplicate:
        pushAndNotify(std::make_unique<DuplicateLayerCommand>(project, commandView(), setIndex, layerId));
        break;
    case kDeleteLayer:
        pushAndNotify(std::make_unique<RemoveLayerCommand>(project, commandView(), setIndex, layerId));
        break;
    case kUngroup:
        if (layer->isFolder())
            pushAndNotify(std::make_unique<UngroupFolderCommand>(project, commandView(), setIndex, layerId));
        break;
    case kMergeDown:
        mergeDown(setIndex, layerId);
        break;
    case kAddBlackMask:
    case kAddWhiteMask:
        if (!layer->mask)
            pushAndNotify(std::make_unique<AddMaskCommand>(project, commandView(), setIndex, layerId,
                                                           item == kAddBlackMask));
        break;
    case kClearMask:
        if (!layer->mask || !context || !context->admitEdit())
            break;
        // Dabs still queued belong to the mask that is cleared.
        if (ViewControls* view = context->view())
            view->flushPendingPaint();
        pushAndNotify(std::make_unique<ClearMaskCommand>(project, commandView(), setIndex, layerId));
        break;
    case kRemoveMask:
        if (layer->mask)
            pushAndNotify(std::make_unique<RemoveMaskCommand>(project, commandView(), setIndex, layerId));
        break;
    case kEffectFill:
    case kEffectLevels:
    case kEffectKuwahara:
    case kEffectHsl:
        addEffect(setIndex, layerId, item);
        break;
    case kToggleVisibility:
        // The menu names the toggle of a folder like that of any layer.
        toggleVisibility(setIndex, layerId, false);
        break;
    case kResetOpacity:
        resetOpacity(setIndex, layerId);
        break;
    case kSaveSmartMaterial:
        if (layer->isFolder())
            saveSmartMaterial(layerId);
        break;
    case kApplySmartMaterial:
        applySmartMaterial();
        break;
    default:
        break;
    }
}

// The name field of the layer's row starts an edit, as a double-click on it does; the field commits
// the rename itself.
void LayersPanel::beginRename(std::uint32_t layerId)
{
    if (!rowsHost)
        return;
    for (EditableLabel* name : rowsHost->findChildren<EditableLabel*>()) {
        // Rows taken out wait hidden for their deletion.
        if (!name->isVisibleTo(rowsHost))
            continue;
        const QVariant id = name->property("layerId");
        bool ok = false;
        if (!id.isValid() || id.toUInt(&ok) != layerId || !ok)
            continue;
        if (!name->isEditing())
            name->beginEditing();
        return;
    }
}

// A step of its own: it merges with nothing, and nothing later merges into it.
void LayersPanel::resetOpacity(int setIndex, std::uint32_t layerId)
{
    static const NumberField<Layer> kReset =
        tableNumberField<&Layer::opacity>("Reset Layer Opacity", lightMarks, false);
    if (!context || !editLayerNumber(*context, {setIndex, layerId}, kReset, 1.0f))
        return;
    project->undoStack.mergeOpen = false;
    notifySelectionChanged();
}

void LayersPanel::saveSmartMaterial(std::uint32_t layerId)
{
    DocumentSession* session = context ? context->session() : nullptr;
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!session || !layer)
        return;
    const QPointer<DocumentSession> kept(session);
    SmartMaterialFlow::save(this, seams, QString::fromStdString(layer->name),
                            [this, kept, layerId](const QString& path, const QString& name, QString& error) {
                                if (kept && kept->layerRebuildOpen())
                                    awaitLayerRebuild(*kept);
                                if (!kept) {
                                    error = tr("No active project.");
                                    return false;
                                }
                                return kept->saveSmartMaterial(layerId, path, name, error);
                            });
}

// A layer that an undo or a redo has the steps of the event loop redraw is saved once they have,
// not finished in one stretch by the save's first read: the wait shows its progress as Save's does,
// and edits wait as they do during a save.
void LayersPanel::awaitLayerRebuild(DocumentSession& session)
{
    QProgressDialog progress(tr("Saving: rebuilding layer \u2026"), QString(), 0, 0, this);
    progress.setObjectName(QStringLiteral("smartMaterialProgress"));
    progress.setWindowTitle(tr("Save as Smart Material"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    const bool wasBusy = context && context->projectBusy();
    if (context)
        context->setProjectBusy(true);
    session.awaitLayerRebuild();
    if (context)
        context->setProjectBusy(wasBusy);
}

// The material goes into the active texture set through the session's own step; the layer the
// menu was opened on plays no part.
void LayersPanel::applySmartMaterial()
{
    DocumentSession* session = context ? context->session() : nullptr;
    if (!session)
        return;
    const QPointer<DocumentSession> kept(session);
    const QString path = SmartMaterialFlow::pickFile(this, seams);
    if (path.isEmpty() || !kept || !context || !context->admitEdit())
        return;
    kept->applySmartMaterialFile(path);
    notifySelectionChanged();
}

} // namespace tsln
