// The rows of the layers panel: the rebuild from the layer tree, the elements of folder rows and of
// paint and fill rows, what a click on each selects, the eye, renaming, folder expansion and the
// drag of one row onto another.
#include "panels/LayersPanel.h"

#include "commands/LayerAttributeCommands.h"
#include "commands/MergeKey.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/PanelEdits.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QTimer>
#include <QVBoxLayout>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;

constexpr int kRowHeight = 38;
constexpr int kIndentPerLevel = 14;
constexpr qreal kHiddenAncestorEyeOpacity = 0.35;

const char kMaskTip[] =
    QT_TRANSLATE_NOOP("LayersPanel", "Click to paint this mask directly. Right-click to add a generator or "
                                     "filter — those sit on top of (and filter) your painted mask.");

// The eye at 14 x 14, faded under a hidden folder. Rows are rebuilt on every refresh, so the four
// pictures are kept in the pixmap cache.
QPixmap eyePixmap(bool visible, bool faded)
{
    const QString key = QStringLiteral("tsln-layer-eye-%1-%2").arg(int(visible)).arg(int(faded));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QPixmap eye =
        QPixmap(visible ? QStringLiteral(":/icons/EYE_ON.png") : QStringLiteral(":/icons/EYE_OFF.png"))
            .scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!faded) {
        pixmap = eye;
    } else {
        QImage image(eye.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(kHiddenAncestorEyeOpacity);
        painter.drawPixmap(0, 0, eye);
        painter.end();
        pixmap = QPixmap::fromImage(image);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap folderPixmap()
{
    const QString key = QStringLiteral("tsln-layer-folder");
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(QStringLiteral(":/icons/folder_toolbar.png"))
                     .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

QString nameText(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// ---- Rebuild --------------------------------------------------------------------------------

void LayersPanel::refresh()
{
    if (refreshing)
        return;
    refreshing = true;
    updateToolbarState();
    const TextureSet* set = activeSet();
    const Layer* active = set ? set->layerStack.activeLayer() : nullptr;
    if (active)
        syncHeader(*active);
    else
        clearHeader();

    const int setIndex = activeSetIndex();
    std::vector<RowWant> wanted;
    std::vector<RowPlan> plans;
    if (set)
        planRows(set->layerStack.layers, 0, false, setIndex, set->layerStack, wanted, plans);
    noteDragSource();
    std::vector<bool> built(plans.size(), false);
    keepRows(
        *rowsLayout, wanted,
        [&](std::size_t i) {
            built[i] = true;
            return buildPlannedRow(plans[i], setIndex, set->layerStack);
        },
        [this](QWidget* widget) { retireRow(widget); });
    // A kept block may still list old entries: its own rows are brought up to date the same way. A
    // block built just now lists them already.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const RowPlan& plan = plans[i];
        if (built[i] || (plan.kind != RowPlan::Kind::MaskBlock && plan.kind != RowPlan::Kind::EffectBlock))
            continue;
        if (auto* block = qobject_cast<QFrame*>(rowsLayout->itemAt(int(i))->widget()))
            fillSubStackBlock(*block, *plan.layer, setIndex,
                              plan.kind == RowPlan::Kind::MaskBlock ? EntryStack::Mask : EntryStack::Effect);
    }
    // The rows stay packed at the top.
    const int count = rowsLayout->count();
    if (count == 0 || !rowsLayout->itemAt(count - 1)->spacerItem())
        rowsLayout->addStretch(1);
    refreshing = false;
}

// While a row's drag runs, no row may go before the drag ends: deferred deletions run inside the
// drag's loop, and the toolkit still names the row that last took the drag (a folder row opened by
// hovering, a row dropped on) as the drop target, reading it at the next move. The dragged row holds
// its own deletion back until its drag returns (the kit's guard); the rows taken out meanwhile are
// parked under it and go with it.
void LayersPanel::noteDragSource()
{
    if (dragSource && dragSource->dragRunning())
        return;
    dragSource = nullptr;
    for (int i = 0; i < rowsLayout->count(); ++i) {
        auto* row = dynamic_cast<ClickableRow*>(rowsLayout->itemAt(i)->widget());
        if (row && row->dragRunning())
            dragSource = row;
    }
}

// Old rows are hidden and taken out of the rows now and deleted from the event loop, so the handler
// that asked for the refresh finishes on live widgets. They wait hidden where they are: a widget moved
// to another window (or to none) makes the toolkit walk the whole focus chain of the window it leaves,
// which for every row of a big rebuild made the rebuild quadratic, and a widget moved to another parent
// under the application's theme has its style sheet matched again, widget by widget, for a row that is
// only going away.
void LayersPanel::retireRow(QWidget* widget)
{
    if (auto* row = dynamic_cast<ClickableRow*>(widget)) {
        // A row no longer shown expands nothing when a hover timer it started runs out.
        row->onHoverExpand = nullptr;
        if (row->hoverTimer)
            row->hoverTimer->stop();
    }
    widget->hide();
    if (dragSource && widget != dragSource)
        widget->setParent(dragSource);
    else
        widget->deleteLater();
}

namespace {

// Everything a layer row shows and its callbacks capture besides the texture set and the layer id,
// which are in its key.
QByteArray layerRowLook(const Layer& layer, int depth, bool ancestorHidden, std::uint32_t activeLayerId,
                        EditTarget target)
{
    const bool active = layer.id == activeLayerId;
    QByteArray look;
    look.reserve(64 + qsizetype(layer.name.size()));
    look += QByteArray::number(int(layer.kind)) + ',' + QByteArray::number(depth) + ',' +
            char('0' + ancestorHidden) + char('0' + active) + ',' + QByteArray::number(active ? int(target) : -1) +
            ',' + char('0' + layer.visible) + char('0' + layer.expanded) +
            char(layer.mask ? (layer.mask->initialBlack ? 'b' : 'w') : '-') + ',' +
            QByteArray::number(layer.colorTag) + ',';
    if (layer.kind == LayerKind::Fill)
        look += fillSwatchColor(layer).toLatin1();
    look += ',';
    look += QByteArray(layer.name.data(), qsizetype(layer.name.size()));
    return look;
}

QString rowKey(char kind, int setIndex, std::uint32_t layerId)
{
    return QStringLiteral("%1:%2:%3").arg(QLatin1Char(kind)).arg(setIndex).arg(layerId);
}

} // namespace

// One list of siblings, last (topmost on screen) first; under a row the mask or effect block that
// subStackUnder chooses for it.
void LayersPanel::planRows(const std::vector<Layer>& siblings, int depth, bool ancestorHidden, int setIndex,
                           const LayerStack& stack, std::vector<RowWant>& wanted,
                           std::vector<RowPlan>& plans) const
{
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        const Layer& layer = *it;
        const bool folder = layer.isFolder();
        wanted.push_back({rowKey(folder ? 'F' : 'L', setIndex, layer.id),
                          layerRowLook(layer, depth, ancestorHidden, stack.activeLayerId, stack.activeEditTarget)});
        plans.push_back({folder ? RowPlan::Kind::Folder : RowPlan::Kind::Leaf, &layer, depth, ancestorHidden});
        const LayerSubStack under = subStackUnder(layer, maskCollapsed(setIndex, layer.id),
                                                  layer.id == stack.activeLayerId, stack.activeEditTarget);
        if (under == LayerSubStack::Mask) {
            wanted.push_back({rowKey('M', setIndex, layer.id), QByteArray()});
            plans.push_back({RowPlan::Kind::MaskBlock, &layer, depth, ancestorHidden});
        } else if (under == LayerSubStack::Effect) {
            wanted.push_back({rowKey('E', setIndex, layer.id), QByteArray()});
            plans.push_back({RowPlan::Kind::EffectBlock, &layer, depth, ancestorHidden});
        }
        if (folder && layer.expanded && !layer.children.empty())
            planRows(layer.children, depth + 1, ancestorHidden || !layer.visible, setIndex, stack, wanted, plans);
    }
}

QWidget* LayersPanel::buildPlannedRow(const RowPlan& plan, int setIndex, const LayerStack& stack)
{
    const Layer& layer = *plan.layer;
    switch (plan.kind) {
    case RowPlan::Kind::Folder:
        return buildFolderRow(layer, plan.depth, plan.ancestorHidden, stack.activeLayerId, stack.activeEditTarget,
                              setIndex);
    case RowPlan::Kind::Leaf:
        return buildLeafRow(layer, plan.depth, plan.ancestorHidden, stack.activeLayerId, stack.activeEditTarget,
                            setIndex);
    case RowPlan::Kind::MaskBlock:
        return buildMaskSubStackBlock(layer, setIndex);
    case RowPlan::Kind::EffectBlock:
        return buildEffectSubStackBlock(layer, setIndex);
    }
    return nullptr;
}

bool LayersPanel::maskCollapsed(int setIndex, std::uint32_t layerId) const
{
    return collapsedMaskLayers.count({setIndex, layerId}) != 0;
}

// ---- Row elements ---------------------------------------------------------------------------

ClickableRow* LayersPanel::rowFrame(const Layer& layer, int depth, bool selected, int setIndex)
{
    const std::uint32_t id = layer.id;
    auto* row = new ClickableRow([this, setIndex, id](QMouseEvent*) { selectContent(setIndex, id); },
                                 [this, setIndex, id](QPoint at) { openLayerMenu(setIndex, id, at); }, id);
    row->setObjectName(selected ? QStringLiteral("rowSel") : QStringLiteral("row"));
    row->setMinimumHeight(kRowHeight);
    // The theme leaves a tagged row's left border for the tag's stripe, which the row paints.
    if (layer.colorTag != 0) {
        row->setProperty("tagged", true);
        row->stripe = colorTagColour(layer.colorTag);
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kIndentPerLevel * depth + (selected ? 6 : 8), 4, 4, 4);
    layout->setSpacing(6);
    row->onDragHover = [this](QFrame* over, ClickableRow::DropZone zone) {
        showDropMarker(over, static_cast<LayerDropZone>(zone));
    };
    row->onDragLeft = [this] { hideDropMarker(); };
    row->onLayerDropped = [this, setIndex](std::uint32_t dragged, std::uint32_t target,
                                           ClickableRow::DropZone zone) {
        dropLayer(setIndex, dragged, target, static_cast<LayerDropZone>(zone));
    };
    return row;
}

QWidget* LayersPanel::eyeFor(const Layer& layer, bool ancestorHidden, bool folder, int setIndex)
{
    const std::uint32_t id = layer.id;
    auto* eye = new ClickableLabel(QString(),
                                   [this, setIndex, id, folder] { toggleVisibility(setIndex, id, folder); });
    eye->setFixedSize(14, 14);
    eye->setAlignment(Qt::AlignCenter);
    eye->setPixmap(eyePixmap(layer.visible, ancestorHidden));
    if (!folder)
        eye->onContextMenuRequested = [this, setIndex, id](QPoint at) { openLayerMenu(setIndex, id, at); };
    return eye;
}

QWidget* LayersPanel::maskThumbFor(const Layer& layer, std::uint32_t activeLayerId, EditTarget target,
                                   int setIndex)
{
    const std::uint32_t id = layer.id;
    auto* thumb = new ClickableThumb([this, setIndex, id] { selectFromThumb(setIndex, id, true); });
    thumb->setFixedSize(28, 28);
    const bool editingMask =
        layer.id == activeLayerId && (target == EditTarget::Mask || target == EditTarget::MaskEntry);
    thumb->setObjectName(QStringLiteral("maskThumb"));
    thumb->setProperty("black", layer.mask->initialBlack);
    thumb->setProperty("current", editingMask);
    thumb->setToolTip(tr(kMaskTip));
    // The mask's add menu, the selection left as it is.
    thumb->onContextMenuRequested = [this, id](QPoint at) { showAddMaskEntryMenu(id, at); };
    return thumb;
}

QWidget* LayersPanel::nameFieldFor(const Layer& layer, int setIndex)
{
    const std::uint32_t id = layer.id;
    auto* name = new EditableLabel(nameText(layer.name));
    name->setProperty("layerId", QVariant::fromValue<std::uint32_t>(id));
    name->onClicked = [this, setIndex, id] { selectContent(setIndex, id); };
    name->onContextMenuRequested = [this, setIndex, id](QPoint at) { openLayerMenu(setIndex, id, at); };
    name->onRenamed = [this, setIndex, id](const QString& now, const QString& before) {
        renameLayer(setIndex, id, now, before);
    };
    return name;
}

ClickableRow* LayersPanel::buildFolderRow(const Layer& layer, int depth, bool ancestorHidden,
                                          std::uint32_t activeLayerId, EditTarget target, int setIndex)
{
    const std::uint32_t id = layer.id;
    ClickableRow* row = rowFrame(layer, depth, id == activeLayerId, setIndex);
    row->acceptsChildren = true;
    auto* layout = static_cast<QHBoxLayout*>(row->layout());

    auto* arrow = new ClickableLabel(layer.expanded ? QStringLiteral("▼") : QStringLiteral("▶"),
                                     [this, setIndex, id] { flipExpanded(setIndex, id); });
    arrow->setObjectName(QStringLiteral("folderArrow"));
    arrow->setFixedWidth(12);
    layout->addWidget(arrow);
    layout->addWidget(eyeFor(layer, ancestorHidden, true, setIndex));

    auto* icon = new QLabel;
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(folderPixmap());
    layout->addWidget(icon);

    if (layer.mask)
        layout->addWidget(maskThumbFor(layer, activeLayerId, target, setIndex));
    layout->addWidget(nameFieldFor(layer, setIndex), 1);

    if (!layer.expanded)
        row->onHoverExpand = [this, setIndex, id] { expandByHover(setIndex, id); };
    return row;
}

ClickableRow* LayersPanel::buildLeafRow(const Layer& layer, int depth, bool ancestorHidden,
                                        std::uint32_t activeLayerId, EditTarget target, int setIndex)
{
    const std::uint32_t id = layer.id;
    ClickableRow* row = rowFrame(layer, depth, id == activeLayerId, setIndex);
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    layout->addWidget(eyeFor(layer, ancestorHidden, false, setIndex));

    auto* content = new ClickableThumb([this, setIndex, id] { selectFromThumb(setIndex, id, false); });
    content->setFixedSize(28, 28);
    content->setProperty("current", id == activeLayerId && target == EditTarget::Content);
    if (layer.kind == LayerKind::Fill) {
        content->setObjectName(QStringLiteral("fillThumb"));
        content->setSwatch(QColor(fillSwatchColor(layer)));
    } else {
        content->setObjectName(QStringLiteral("paintThumb"));
    }
    content->onContextMenuRequested = [this, setIndex, id](QPoint at) { openLayerMenu(setIndex, id, at); };
    layout->addWidget(content);

    if (layer.mask)
        layout->addWidget(maskThumbFor(layer, activeLayerId, target, setIndex));
    layout->addWidget(nameFieldFor(layer, setIndex), 1);

    auto* caption = new ClickableLabel(layer.kind == LayerKind::Paint ? tr("Paint") : tr("Fill"),
                                       [this, setIndex, id] { selectContent(setIndex, id); });
    // The theme gives it the faint grey, a lighter one on the selected row's highlight.
    caption->setObjectName(QStringLiteral("layerKind"));
    caption->onContextMenuRequested = [this, setIndex, id](QPoint at) { openLayerMenu(setIndex, id, at); };
    layout->addWidget(caption);
    return row;
}

// ---- Row actions ----------------------------------------------------------------------------

void LayersPanel::selectContent(int setIndex, std::uint32_t layerId)
{
    if (TextureSet* set = rowSet(setIndex))
        set->layerStack.setActiveLayer(layerId, EditTarget::Content);
    notifySelectionChanged();
}

// The menu opens on the rebuilt rows, with the layer already active.
void LayersPanel::openLayerMenu(int setIndex, std::uint32_t layerId, QPoint globalPos)
{
    selectContent(setIndex, layerId);
    if (rowSet(setIndex))
        showLayerContextMenu(layerId, globalPos);
}

// The content thumbnail selects the content and hides the mask block; the mask thumbnail selects the
// mask and shows its block again.
void LayersPanel::selectFromThumb(int setIndex, std::uint32_t layerId, bool mask)
{
    if (!project)
        return;
    if (TextureSet* set = rowSet(setIndex))
        set->layerStack.setActiveLayer(layerId, mask ? EditTarget::Mask : EditTarget::Content);
    if (mask)
        collapsedMaskLayers.erase({setIndex, layerId});
    else
        collapsedMaskLayers.insert({setIndex, layerId});
    notifySelectionChanged();
}

void LayersPanel::toggleVisibility(int setIndex, std::uint32_t layerId, bool folder)
{
    static constexpr FlagField<Layer> kLayerVisibility =
        tableFlagField<&Layer::visible>("Toggle Layer Visibility", lightMarks);
    static constexpr FlagField<Layer> kFolderVisibility =
        tableFlagField<&Layer::visible>("Toggle Folder Visibility", lightMarks);
    if (!context || !rowSet(setIndex))
        return;
    if (!toggleLayerFlag(*context, {setIndex, layerId}, folder ? kFolderVisibility : kLayerVisibility))
        return;
    notifySelectionChanged();
}

// Opening and closing folders is view state kept in the document: saved, never undone.
void LayersPanel::flipExpanded(int setIndex, std::uint32_t layerId)
{
    if (!activeSet())
        return;
    if (TextureSet* set = rowSet(setIndex)) {
        if (Layer* folder = set->layerStack.findLayer(layerId))
            folder->expanded = !folder->expanded;
    }
    refresh();
}

void LayersPanel::expandByHover(int setIndex, std::uint32_t layerId)
{
    TextureSet* set = rowSet(setIndex);
    Layer* folder = set ? set->layerStack.findLayer(layerId) : nullptr;
    if (!folder)
        return;
    folder->expanded = true;
    refresh();
}

void LayersPanel::renameLayer(int setIndex, std::uint32_t layerId, const QString& newName,
                              const QString& previousName)
{
    if (!rowSet(setIndex))
        return;
    if (!push(std::make_unique<RenameLayerCommand>(project, commandView(), setIndex, layerId,
                                                   previousName.toStdString(), newName.toStdString(),
                                                   fieldMergeKey(MergeRecord::Layer, {setIndex, layerId},
                                                                 paramRowIndex<&Layer::name>()))))
        return;
    notifySelectionChanged();
}

// ---- Dragging rows onto rows ----------------------------------------------------------------

void LayersPanel::showDropMarker(QFrame* row, LayerDropZone zone)
{
    if (!dropIndicator || !rowsHost || !row || row->parentWidget() != rowsHost)
        return;
    const int y = row->y();
    const int h = row->height();
    const int w = rowsHost->width();
    if (zone == LayerDropZone::Into) {
        dropIndicator->setGeometry(0, y, w, h);
        dropIndicator->setStyleSheet(QStringLiteral("background: transparent; border: 2px solid #ff9933;"));
    } else {
        dropIndicator->setGeometry(0, zone == LayerDropZone::Above ? y - 1 : y + h - 1, w, 2);
        dropIndicator->setStyleSheet(QStringLiteral("background: #ff9933;"));
    }
    dropIndicator->raise();
    dropIndicator->show();
}

void LayersPanel::hideDropMarker()
{
    if (dropIndicator)
        dropIndicator->hide();
}

// A drop the layer stack would refuse, or one that would leave the tree as it is, records nothing.
void LayersPanel::dropLayer(int setIndex, std::uint32_t draggedId, std::uint32_t targetId, LayerDropZone zone)
{
    TextureSet* set = rowSet(setIndex);
    if (!set)
        return;
    const LayerMove move = planLayerDrop(set->layerStack, draggedId, targetId, zone);
    bool pushed = false;
    switch (move.kind) {
    case LayerMove::Kind::None:
        return;
    case LayerMove::Kind::Reorder:
        pushed = push(
            std::make_unique<ReorderLayerCommand>(project, commandView(), setIndex, draggedId, move.offset));
        break;
    case LayerMove::Kind::Reparent:
        pushed = push(std::make_unique<ReparentLayerCommand>(project, commandView(), setIndex, draggedId,
                                                             move.parentId, move.index));
        break;
    }
    if (pushed)
        notifySelectionChanged();
}

} // namespace tsln
