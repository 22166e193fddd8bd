/*
 * Shows the one editor page that fits what is being edited in the active texture set's active
 * layer. All pages are built once and stay in a stack; refresh reads the edit target and the layer
 * kind, hands the matching editor its target or rebuilds the brush page, and then switches to it
 * through showPage. While a drag runs in the fill or entry editor, a refresh is only noted in
 * refreshHeld and made up for when the drag ends. setProject must drop the editors' old targets
 * before the new project is shown.
 */
#include "panels/PropertiesPanel.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/FillLayerEditor.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/kit/ColumnScrollArea.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tsln {

PropertiesPanel::PropertiesPanel(PanelContext& panelContext, QWidget* parent)
    : QWidget(parent), context(&panelContext)
{
    setObjectName(QStringLiteral("propertiesDock"));
    setWindowTitle(tr("Properties"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("panelBg"));
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    stack = new QStackedWidget(background);
    column->addWidget(stack, 1);

    // The order of the addWidget calls fixes the page indices: hint 0, brush 1, fill 2, mask brush
    // 3, entry 4. showPage and currentPage convert between Page and these indices directly, so a
    // new page must be added at the same position in both.
    auto* hint = new QWidget;
    auto* hintLayout = new QVBoxLayout(hint);
    hintLayout->setContentsMargins(20, 30, 20, 20);
    auto* text = new QLabel(tr("Nothing selected.\n\nSelect a layer, its mask, or a tool to see its properties here."),
                            hint);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    text->setObjectName(QStringLiteral("propertiesHint"));
    hintLayout->addWidget(text);
    hintLayout->addStretch(1);
    stack->addWidget(hint);

    brushPage = new BrushSettingsWidget(panelContext);
    brushPage->setPaintingMask(false);
    stack->addWidget(scrolled(brushPage));
    fillEditor = new FillLayerEditor(panelContext);
    stack->addWidget(scrolled(fillEditor));
    maskBrushPage = new BrushSettingsWidget(panelContext);
    maskBrushPage->setPaintingMask(true);
    stack->addWidget(scrolled(maskBrushPage));
    entryEditor = new MaskEntryEditor(panelContext);
    // One cache of image thumbnails for the dock, cleared with the fill editor's at a project change.
    entryEditor->thumbnailProvider = fillEditor->thumbnailProvider();
    stack->addWidget(scrolled(entryEditor));
    stack->setCurrentIndex(kHintPage);

    // The flag test keeps a drag that held nothing back from causing a refresh when it ends.
    const auto heldRefresh = [this] {
        if (refreshHeld)
            refresh();
    };
    connect(fillEditor, &FillLayerEditor::dragFinished, this, heldRefresh);
    connect(entryEditor, &MaskEntryEditor::dragFinished, this, heldRefresh);
    panelContext.addObserver(this);
}

QScrollArea* PropertiesPanel::scrolled(QWidget* editor)
{
    // Created without a parent: the stack takes ownership of the area when it is added, and the
    // area takes the editor.
    auto* area = new ColumnScrollArea;
    area->setObjectName(QStringLiteral("propertiesScroll"));
    area->setWidget(editor);
    return area;
}

void PropertiesPanel::setProject(Project* newProject)
{
    // Setting the same project again keeps the editors' targets and just refreshes. On a real
    // change they are cleared first, so that no editor goes on pointing at ids of the old project.
    if (newProject != project) {
        fillEditor->forgetProject();
        entryEditor->setTarget({});
    }
    project = newProject;
    refreshHeld = false;
    brushPage->setProject(project);
    maskBrushPage->setProject(project);
    refresh();
}

PropertiesPanel::Page PropertiesPanel::currentPage() const
{
    return Page(stack->currentIndex());
}

void PropertiesPanel::showPage(Page page)
{
    // A pick started on the entry page would otherwise keep the 3D view in its ID view.
    if (page != kMaskEntryPage)
        entryEditor->stopIdPick();
    stack->setCurrentIndex(page);
}

void PropertiesPanel::refresh()
{
    // Switching pages or targets now would pull the control from under the pointer. Several calls
    // during one drag collapse into a single refresh at its end.
    if (fillEditor->dragging() || entryEditor->dragging()) {
        refreshHeld = true;
        return;
    }
    refreshHeld = false;
    TextureSet* set = project ? project->activeTextureSet() : nullptr;
    Layer* layer = set ? set->layerStack.activeLayer() : nullptr;
    if (!layer) {
        showPage(kHintPage);
        return;
    }
    const LayerStack::EditTarget target = set->layerStack.activeEditTarget;
    if (target == LayerStack::EditTarget::MaskEntry || target == LayerStack::EditTarget::LayerEffect) {
        const bool effect = target == LayerStack::EditTarget::LayerEffect;
        const std::uint32_t entryId = effect ? (layer->effects ? layer->effects->activeEntryId : 0)
                                             : (layer->mask ? layer->mask->activeEntryId : 0);
        const EntryRef ref{project->activeTextureSetIndex, layer->id, effect ? EntryStack::Effect : EntryStack::Mask,
                           entryId};
        // The entry is resolved before the editor gets it. For a fill layer without a mask, a
        // MaskEntry target gives entry id 0; when that finds nothing, control runs on to the fill
        // page below.
        if (findEntry(project, ref)) {
            entryEditor->setTarget(ref);
            showPage(kMaskEntryPage);
            return;
        }
    }
    // An entry target whose stack has no active entry falls back to the content rule.
    if (target == LayerStack::EditTarget::Mask) {
        maskBrushPage->rebuild();
        showPage(kMaskBrushPage);
        return;
    }
    if (layer->kind == LayerKind::Fill) {
        fillEditor->setTarget(project->activeTextureSetIndex, layer->id);
        showPage(kFillPage);
        return;
    }
    // Every layer kind other than Fill ends here. The brush page is given no layer or entry, so it
    // is rebuilt instead of retargeted.
    brushPage->rebuild();
    showPage(kBrushPage);
}

} // namespace tsln
