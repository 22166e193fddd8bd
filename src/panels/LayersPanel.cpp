// The layers panel: construction, the header of the active layer, the toolbar and its actions, and
// the fill-layer template drop. The rows are built in LayersPanelRows.cpp.
#include "panels/LayersPanel.h"

#include "commands/CommandViewport.h"
#include "commands/FolderCommands.h"
#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MergeDownCommand.h"
#include "model/BlendMode.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/PropertiesPanel.h"
#include "panels/PanelEdits.h"
#include "panels/ParamRows.h"
#include "panels/kit/ColumnScrollArea.h"
#include "panels/kit/LayerRowWidgets.h"
#include "panels/kit/ParamSlider.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

const char kHeaderStyle[] = "background: #252525; border-bottom: 1px solid #0f0f0f;";
const char kToolButtonStyle[] =
    "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px; }"
    "QToolButton:hover:enabled { background: #383838; border-color: #505050; }"
    "QToolButton:pressed:enabled { background: #2a2a2a; }"
    "QToolButton:disabled { background: transparent; }";
const char kPassThroughTip[] =
    QT_TRANSLATE_NOOP("LayersPanel", "Pass-through folders have implicit 100% opacity. Switch to Normal "
                                     "(or another blend mode) to enable folder opacity.");

// The blend modes in the order the combo offers them; each group ends in a separator. Pass
// Through, the last group, is for folders only.
const BlendMode kBlendGroups[][6] = {
    {BlendMode::Normal, BlendMode::Replace},
    {BlendMode::Darken, BlendMode::Multiply, BlendMode::LinearBurn, BlendMode::ColorBurn},
    {BlendMode::Lighten, BlendMode::Screen, BlendMode::LinearDodge, BlendMode::ColorDodge},
    {BlendMode::Overlay, BlendMode::SoftLight, BlendMode::HardLight, BlendMode::VividLight,
     BlendMode::LinearLight, BlendMode::PinLight},
    {BlendMode::Difference, BlendMode::Exclusion, BlendMode::Subtract, BlendMode::Divide},
    {BlendMode::Hue, BlendMode::Saturation, BlendMode::Color, BlendMode::Luminosity},
};
const int kBlendGroupSizes[] = {2, 4, 4, 6, 4, 4};

void populateBlendCombo(QComboBox* combo, bool forFolder)
{
    for (size_t g = 0; g < std::size(kBlendGroups); ++g) {
        if (g > 0)
            combo->insertSeparator(combo->count());
        for (int i = 0; i < kBlendGroupSizes[g]; ++i) {
            const BlendMode mode = kBlendGroups[g][i];
            combo->addItem(QString::fromLatin1(blendModeLabel(mode)), static_cast<int>(mode));
        }
    }
    if (forFolder) {
        combo->insertSeparator(combo->count());
        combo->addItem(QString::fromLatin1(blendModeLabel(BlendMode::PassThrough)),
                       static_cast<int>(BlendMode::PassThrough));
    }
}

QToolButton* toolButton(const char* iconPath, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setFixedSize(22, 22);
    button->setIconSize(QSize(18, 18));
    button->setIcon(makeFadedDisabledIcon(QString::fromLatin1(iconPath)));
    button->setToolTip(tip);
    button->setStyleSheet(QLatin1String(kToolButtonStyle));
    // A click leaves the keyboard focus where it was, so tool keys keep reaching the viewport.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

QIcon makeFadedDisabledIcon(const QString& path)
{
    QImage image(path);
    if (image.isNull())
        return QIcon();
    image = image.convertToFormat(QImage::Format_ARGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 8) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right >= 0)
        image = image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));

    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    {
        QPainter painter(&faded);
        painter.setOpacity(0.3);
        painter.drawImage(0, 0, image);
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(faded), QIcon::Disabled);
    return icon;
}

LayersPanel::LayersPanel(PanelContext& panelContext, QWidget* parent)
    : QWidget(parent), context(&panelContext)
{
    setObjectName(QStringLiteral("layersDock"));
    setWindowTitle(tr("Layers"));
    setAcceptDrops(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("panelBg"));
    outer->addWidget(root);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    QWidget* toolbar = buildToolbar();
    column->addWidget(toolbar);

    auto* scroll = new ColumnScrollArea(root);
    scroll->setFocusPolicy(Qt::NoFocus);
    rowsHost = new QWidget;
    rowsHost->setObjectName(QStringLiteral("panelBg"));
    // A click on a row takes the keyboard into the panel, so that its keys (Ctrl+G) work; the rows'
    // parts take none themselves, and a name being edited, which does, keeps it when clicked. Tool
    // keys reach the viewport from here all the same (the window routes them).
    rowsHost->setFocusPolicy(Qt::ClickFocus);
    rowsLayout = new QVBoxLayout(rowsHost);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    scroll->setWidget(rowsHost);
    column->addWidget(scroll, 1);

    dropIndicator = new QWidget(rowsHost);
    dropIndicator->setStyleSheet(QStringLiteral("background: #ff9933;"));
    dropIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropIndicator->hide();

    // No minimum width of its own: the layout's holds the toolbar and the widest row, mask blocks
    // included, and the rows' scroll area passes the rows' width on to the dock.

    auto* group = new QShortcut(QKeySequence(tr("Ctrl+G")), this, this, &LayersPanel::onAddFolder);
    group->setContext(Qt::WidgetWithChildrenShortcut);
    auto* ungroup =
        new QShortcut(QKeySequence(tr("Ctrl+Shift+G")), this, this, &LayersPanel::onUngroupActiveFolder);
    ungroup->setContext(Qt::WidgetWithChildrenShortcut);

    refresh();
    panelContext.addObserver(this);
}

// A name being edited commits when it loses the focus, and the panel's own closing takes the focus
// from it after this part of the panel is gone: the rows' names stop reporting first.
LayersPanel::~LayersPanel()
{
    for (EditableLabel* name : findChildren<EditableLabel*>())
        name->onRenamed = nullptr;
}

QWidget* LayersPanel::buildHeader()
{
    auto* header = new QWidget;
    header->setStyleSheet(QLatin1String(kHeaderStyle));
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setSpacing(4);

    auto* blendRow = new QHBoxLayout;
    blendRow->setContentsMargins(0, 0, 0, 0);
    blendRow->setSpacing(6);
    blendCombo = new QComboBox(header);
    // Tab focus only: a clicked combo would take typed tool keys as a search ("E": Exclusion).
    blendCombo->setFocusPolicy(Qt::TabFocus);
    populateBlendCombo(blendCombo, false);
    blendRow->addWidget(blendCombo, 1);
    rows->addLayout(blendRow);

    auto* opacityRow = new QHBoxLayout;
    opacityRow->setContentsMargins(0, 0, 0, 0);
    opacityRow->setSpacing(6);
    const ParamField<Layer>& opacityField = tableRow<&Layer::opacity>();
    auto* label = new QLabel(paramLabel(opacityField.label), header);
    label->setMinimumWidth(56);
    opacitySlider = new ParamSlider(header);
    opacitySlider->setRange(opacityField.range.minimum, opacityField.range.maximum);
    opacitySlider->setValue(opacityField.initial.v[0]);
    opacitySlider->setFormat(paramFormat(opacityField.range));
    opacityRow->addWidget(label);
    opacityRow->addWidget(opacitySlider, 1);
    rows->addLayout(opacityRow);

    connect(blendCombo, &QComboBox::currentIndexChanged, this, &LayersPanel::onBlendIndexChanged);
    connect(opacitySlider, &ParamSlider::valueChanged, this, &LayersPanel::onOpacityChanged);
    connect(opacitySlider, &ParamSlider::editingFinished, this, &LayersPanel::onOpacityEditingFinished);
    return header;
}

QWidget* LayersPanel::buildToolbar()
{
    auto* bar = new QWidget;
    bar->setStyleSheet(QLatin1String(kHeaderStyle));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);

    auto add = [&](const char* icon, const QString& tip, void (LayersPanel::*slot)()) {
        QToolButton* button = toolButton(icon, tip, bar);
        if (slot)
            connect(button, &QToolButton::clicked, this, slot);
        layout->addWidget(button);
        return button;
    };
    add(":/icons/paint_layer_toolbar.png", tr("Add Paint layer"), &LayersPanel::onAddPaintLayer);
    add(":/icons/fill_layer_toolbar.png", tr("Add Fill layer"), &LayersPanel::onAddFillLayer);
    add(":/icons/folder_toolbar.png", tr("New Folder (Ctrl+G)"), &LayersPanel::onAddFolder);
    addMaskButton = add(":/icons/black_mask_toolbar.png", tr("Add mask to selected…"), nullptr);
    auto* maskMenu = new QMenu(addMaskButton);
    maskMenu->addAction(makeFadedDisabledIcon(QStringLiteral(":/icons/black_mask_toolbar.png")),
                        tr("Black Mask (hide all)"), this, &LayersPanel::onAddBlackMask);
    maskMenu->addAction(makeFadedDisabledIcon(QStringLiteral(":/icons/white_mask_toolbar.png")),
                        tr("White Mask (reveal all)"), this, &LayersPanel::onAddWhiteMask);
    addMaskButton->setMenu(maskMenu);
    addMaskButton->setPopupMode(QToolButton::InstantPopup);
    duplicateButton =
        add(":/icons/duplicate_toolbar.png", tr("Duplicate selected layer"), &LayersPanel::onDuplicateLayer);
    mergeDownButton = add(":/icons/merge_down_toolbar.png", tr("Merge Down (Paint onto Paint only)"),
                          &LayersPanel::onMergeDownLayer);
    moveUpButton =
        add(":/icons/reorder_UP_toolbar.png", tr("Move selected layer up"), &LayersPanel::onMoveLayerUp);
    moveDownButton = add(":/icons/reorder_DOWN_toolbar.png", tr("Move selected layer down"),
                         &LayersPanel::onMoveLayerDown);
    deleteButton = add(":/icons/delete_toolbar.png", tr("Delete selected"), &LayersPanel::onDeleteLayer);
    layout->addStretch(1);
    return bar;
}

void LayersPanel::setProject(Project* newProject)
{
    project = newProject;
    collapsedMaskLayers.clear();
    refresh();
}

void LayersPanel::notifySelectionChanged()
{
    if (CommandViewport* view = commandView())
        view->requestRepaint();
    refresh();
    if (propertiesPanel)
        propertiesPanel->refresh();
}

void LayersPanel::setPropertiesPanel(PropertiesPanel* panel)
{
    propertiesPanel = panel;
}

TextureSet* LayersPanel::activeSet() const
{
    return project ? project->activeTextureSet() : nullptr;
}

int LayersPanel::activeSetIndex() const
{
    return project ? project->activeTextureSetIndex : -1;
}

TextureSet* LayersPanel::rowSet(int setIndex) const
{
    return setIndex == activeSetIndex() ? activeSet() : nullptr;
}

CommandViewport* LayersPanel::commandView() const
{
    return context ? context->commandView() : nullptr;
}

bool LayersPanel::push(std::unique_ptr<Command> command)
{
    if (!project || !context || !context->admitEdit())
        return false;
    project->undoStack.push(std::move(command));
    return true;
}

// ---- Toolbar --------------------------------------------------------------------------------

void LayersPanel::updateToolbarState()
{
    TextureSet* set = activeSet();
    const LayerActions actions = layerActionsFor(set ? &set->layerStack : nullptr);
    addMaskButton->setEnabled(actions.addMask);
    duplicateButton->setEnabled(actions.duplicate);
    deleteButton->setEnabled(actions.remove);
    mergeDownButton->setEnabled(actions.mergeDown);
    moveUpButton->setEnabled(actions.moveUp);
    moveDownButton->setEnabled(actions.moveDown);
}

void LayersPanel::onAddPaintLayer()
{
    addLayer(LayerKind::Paint, false);
}

void LayersPanel::onAddFillLayer()
{
    addLayer(LayerKind::Fill, false);
}

void LayersPanel::onAddPreLitDiffuseLayer()
{
    addLayer(LayerKind::Fill, true);
}

void LayersPanel::whenFree(std::function<void()> edit)
{
    if (context)
        context->editWhenFree(this, std::move(edit));
}

// Adding a layer needs a texture set to add it to: without one the command would change nothing
// and still become an undo step. An add asked for while the layers are rebuilt is made after.
void LayersPanel::addLayer(LayerKind kind, bool preLit)
{
    if (!activeSet())
        return;
    whenFree([this, kind, preLit] {
        if (!activeSet())
            return;
        if (!push(std::make_unique<AddLayerCommand>(project, commandView(), activeSetIndex(), kind, preLit)))
            return;
        notifySelectionChanged();
    });
}

void LayersPanel::onAddFolder()
{
    if (!activeSet())
        return;
    whenFree([this] {
        TextureSet* set = activeSet();
        if (!set)
            return;
        const Layer* active = set->layerStack.activeLayer();
        const std::uint32_t parentId = active && active->isFolder() ? active->id : 0;
        if (!push(std::make_unique<AddFolderCommand>(project, commandView(), activeSetIndex(), parentId,
                                                     "Folder")))
            return;
        notifySelectionChanged();
    });
}

void LayersPanel::onUngroupActiveFolder()
{
    TextureSet* set = activeSet();
    const Layer* active = set ? set->layerStack.activeLayer() : nullptr;
    if (!active || !active->isFolder())
        return;
    if (!push(std::make_unique<UngroupFolderCommand>(project, commandView(), activeSetIndex(), active->id)))
        return;
    notifySelectionChanged();
}

void LayersPanel::onAddBlackMask()
{
    addMask(true);
}

void LayersPanel::onAddWhiteMask()
{
    addMask(false);
}

// A layer that has a mask already keeps it: nothing is pushed, whoever asks. A mask asked for
// while the layers are rebuilt goes to the layer it was asked for, if that is still the active one.
void LayersPanel::addMask(bool black)
{
    TextureSet* set = activeSet();
    if (!set || !layerActionsFor(&set->layerStack).addMask)
        return;
    const int setIndex = activeSetIndex();
    const std::uint32_t layerId = set->layerStack.activeLayerId;
    whenFree([this, black, setIndex, layerId] {
        TextureSet* set = rowSet(setIndex);
        if (!set || set->layerStack.activeLayerId != layerId || !layerActionsFor(&set->layerStack).addMask)
            return;
        if (!push(std::make_unique<AddMaskCommand>(project, commandView(), setIndex, layerId, black)))
            return;
        notifySelectionChanged();
    });
}

void LayersPanel::onDeleteLayer()
{
    pushOnActiveLayer([this](int setIndex, std::uint32_t layerId) {
        return std::make_unique<RemoveLayerCommand>(project, commandView(), setIndex, layerId);
    });
}

void LayersPanel::onDuplicateLayer()
{
    pushOnActiveLayer([this](int setIndex, std::uint32_t layerId) {
        return std::make_unique<DuplicateLayerCommand>(project, commandView(), setIndex, layerId);
    });
}

void LayersPanel::pushOnActiveLayer(const std::function<std::unique_ptr<Command>(int, std::uint32_t)>& make)
{
    TextureSet* set = activeSet();
    if (!set || set->layerStack.activeLayerId == 0)
        return;
    if (!push(make(activeSetIndex(), set->layerStack.activeLayerId)))
        return;
    notifySelectionChanged();
}

void LayersPanel::onMergeDownLayer()
{
    if (TextureSet* set = activeSet())
        mergeDown(activeSetIndex(), set->layerStack.activeLayerId);
}

// The toolbar's and the layer menu's merge, on a paint layer directly above a paint layer.
void LayersPanel::mergeDown(int setIndex, std::uint32_t layerId)
{
    TextureSet* set = rowSet(setIndex);
    if (!set || mergeDownBlock(set->layerStack, layerId) != MergeDownBlock::None)
        return;
    // The layers are merged on the GPU: without a renderer the command would change nothing and
    // still be recorded as a step.
    CommandViewport* view = commandView();
    if (!view || !view->hasRenderer() || !context->admitEdit())
        return;
    // The upper layer's queued dabs belong in the merged pixels.
    if (ViewControls* view = context->view())
        view->flushPendingPaint();
    if (!push(std::make_unique<MergeDownCommand>(project, commandView(), setIndex, layerId)))
        return;
    notifySelectionChanged();
}

void LayersPanel::onMoveLayerUp()
{
    moveActiveLayer(+1);
}

void LayersPanel::onMoveLayerDown()
{
    moveActiveLayer(-1);
}

// A layer already at that end of its siblings does not move, and no step is recorded for it.
void LayersPanel::moveActiveLayer(int offset)
{
    TextureSet* set = activeSet();
    if (!set)
        return;
    const LayerActions actions = layerActionsFor(&set->layerStack);
    if (!(offset > 0 ? actions.moveUp : actions.moveDown))
        return;
    if (push(std::make_unique<ReorderLayerCommand>(project, commandView(), activeSetIndex(),
                                                   set->layerStack.activeLayerId, offset)))
        refresh();
}

// ---- Header ---------------------------------------------------------------------------------

void LayersPanel::syncHeader(const Layer& layer)
{
    const bool sliderBlocked = opacitySlider->blockSignals(true);
    const bool comboBlocked = blendCombo->blockSignals(true);
    opacitySlider->setValue(layer.opacity);
    blendCombo->clear();
    populateBlendCombo(blendCombo, layer.isFolder());
    const int current = blendCombo->findData(static_cast<int>(layer.blendMode));
    blendCombo->setCurrentIndex(std::max(current, 0));
    const bool passThrough = layer.isFolder() && layer.blendMode == BlendMode::PassThrough;
    opacitySlider->setEnabled(!passThrough);
    opacitySlider->setToolTip(passThrough ? tr(kPassThroughTip) : QString());
    blendCombo->setToolTip(QString());
    blendCombo->setEnabled(true);
    blendCombo->blockSignals(comboBlocked);
    opacitySlider->blockSignals(sliderBlocked);
}

void LayersPanel::clearHeader()
{
    const QSignalBlocker sliderBlocked(opacitySlider);
    const QSignalBlocker comboBlocked(blendCombo);
    opacitySlider->setValue(1.0);
    opacitySlider->setEnabled(false);
    opacitySlider->setToolTip(QString());
    blendCombo->clear();
    populateBlendCombo(blendCombo, false);
    blendCombo->setCurrentIndex(std::max(blendCombo->findData(static_cast<int>(BlendMode::Normal)), 0));
    blendCombo->setToolTip(QString());
    blendCombo->setEnabled(false);
}

void LayersPanel::onBlendIndexChanged(int index)
{
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.activeLayer() : nullptr;
    const QVariant data = blendCombo->itemData(index);
    if (!layer || !data.isValid())
        return;
    const auto mode = static_cast<BlendMode>(data.toInt());
    if (mode == layer->blendMode)
        return;
    push(std::make_unique<SetBlendModeCommand>(project, commandView(), activeSetIndex(), layer->id,
                                               layer->blendMode, mode));
    // Also after a refused edit: the header shows the layer's mode again.
    notifySelectionChanged();
}

void LayersPanel::onOpacityChanged(double value)
{
    // The key names the set as well as the layer: layer ids repeat across sets, and an edit merged
    // into another set's step would be undone with it and redone through that set's setter.
    static const NumberField<Layer> kOpacity = tableNumberField<&Layer::opacity>("Edit Layer Opacity", lightMarks);
    TextureSet* set = activeSet();
    const Layer* layer = set ? set->layerStack.activeLayer() : nullptr;
    if (!context || !layer)
        return;
    if (!context->admitEdit()) {
        syncHeader(*layer); // the slider shows the layer's opacity again
        return;
    }
    editLayerNumber(*context, {activeSetIndex(), layer->id}, kOpacity, static_cast<float>(value));
}

// The next drag of the slider is a step of its own.
void LayersPanel::onOpacityEditingFinished()
{
    if (project)
        project->undoStack.mergeOpen = false;
}

// ---- Fill-layer templates dropped on the panel ------------------------------------------------

void LayersPanel::addFillLayerFromTemplate(const QString& templateId)
{
    if (templateId == QLatin1String("prelit"))
        onAddPreLitDiffuseLayer();
}

void LayersPanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(QLatin1String(kFillLayerMime))) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void LayersPanel::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(QLatin1String(kFillLayerMime))) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragMoveEvent(event);
}

void LayersPanel::dropEvent(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasFormat(QLatin1String(kFillLayerMime))) {
        QWidget::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    addFillLayerFromTemplate(QString::fromUtf8(event->mimeData()->data(QLatin1String(kFillLayerMime))));
}

} // namespace tsln
