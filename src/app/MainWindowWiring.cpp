// Binding the open project to the session, the panel context's observers (the view-mode tabs' and
// the UV view's documents among them) and the panel refresh, and handing the current mesh to the
// viewport.
#include "MainWindow.h"
#include "LongWorkStatus.h"

#include "ExternalEditRoundTrip.h"

#include "export/ui/ExportDialog.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "model/SignalCompressor.h"
#include "panels/FillLayerEditor.h"
#include "panels/LayersPanel.h"
#include "panels/LightEnvironmentPanel.h"
#include "panels/PanelContext.h"
#include "panels/PropertiesPanel.h"
#include "panels/StrokeFeelPanel.h"
#include "panels/SymmetryPanel.h"
#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "panels/ToolOptionsBar.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/ui/ShelfPanel.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/Viewport3D.h"

#include <QFileInfo>
#include <QLabel>

namespace tsln {

void MainWindow::connectWindowParts()
{
    // The view and the panels live as long as the window: they meet the session once, here (the
    // context has it from the constructor), and projects come and go through wireProject. Panels
    // reach the document through the context's session and the view's tools through its controls.
    DocumentSession* session = documentSession;
    panelContext->setView(viewport);
    roundTrip->setView(viewport);
    // An export turns the event loop between its reads: the layers must not change under it.
    roundTrip->setExportRunning([this] { return exportDialog && exportDialog->isExporting(); });
    // Smart materials are saved into, and applied from, the asset library.
    if (layersPanel)
        layersPanel->menuSeams().libraryRoot = &AssetLibrary::primaryRoot;
    if (propertiesPanel && layersPanel) {
        layersPanel->setPropertiesPanel(propertiesPanel);
        connect(propertiesPanel->fillLayerEditor(), &FillLayerEditor::layerVisualChanged, layersPanel,
                &LayersPanel::refresh);
    }
    if (lightEnvironment)
        connect(lightEnvironment, &LightEnvironmentPanel::lightingChanged, this, &MainWindow::onLightingChanged);
    if (textureSets) {
        connect(textureSets, &TextureSetsPanel::activeSetChangeRequested, this, &MainWindow::onActiveSetChangeRequested);
        connect(textureSets, &TextureSetsPanel::visibilityToggleRequested, this,
                &MainWindow::onSetVisibilityToggleRequested);
    }
    if (textureSetSettings)
        connect(textureSetSettings, &TextureSetSettingsPanel::bakeRequested, this, &MainWindow::onOpenBakeDialog);

    if (toolOptions) {
        // The gradient ramp and settings live in the bar and outlast projects; the view's gradient
        // tool, which keeps them for a renderer made later, gets them once.
        toolOptions->pushGradientRamp();
        toolOptions->pushGradientSettings();
    }

    connect(session, &DocumentSession::projectMutated, this, &MainWindow::onProjectMutated);
    connect(session, &DocumentSession::loadDrainCompleted, files, &ProjectFiles::onLoadDrainCompleted);
    // The rebuild after Create or Open, and other long work, say how far they are.
    new LongWorkStatus(statusBar(), *panelContext, this);
    if (!viewport)
        return;
    // What the view's gestures change in the panels arrives through the context, like every panel's.
    connect(panelContext, &PanelContext::brushColorPicked, this, &MainWindow::refreshAllPanels);
    connect(panelContext, &PanelContext::brushAdjustedByGesture, this, &MainWindow::refreshAllPanels);
    connect(panelContext, &PanelContext::lightAdjustedByGesture, this, &MainWindow::onLightAdjustedByGesture);
    connect(panelContext, &PanelContext::selectionActiveChanged, this, &MainWindow::onSelectionActiveChanged);
    // The shell's own, nothing of the document: the view's messages and readouts for the status
    // bar, and its tool keys for the tool rail.
    connect(viewport, &Viewport3D::strokeRefused, this, &MainWindow::onStrokeRefused);
    connect(viewport, &Viewport3D::toolShortcut, this, &MainWindow::onToolShortcut);
    connect(viewport, &Viewport3D::lightRotationReadout, this, &MainWindow::onSmoothIntensityChanged);
    connect(viewport, &Viewport3D::smoothIntensityChanged, this, &MainWindow::onSmoothIntensityChanged);
}

void MainWindow::wireProject()
{
    documentSession->setProject(project.get());
    // Then every registered observer, in the order they registered: the documents of the view-mode
    // tabs and the UV view, then the panels and windows.
    panelContext->setProject(project.get());

    if (symmetryAction) {
        const bool blocked = symmetryAction->blockSignals(true);
        symmetryAction->setChecked(project && project->symmetry.enabled);
        symmetryAction->blockSignals(blocked);
    }

    updateActionsEnabled();
    if (!project) {
        refreshUndoMenu();
        return;
    }
    project->undoStack.onChanged = [this] { refreshUndoMenu(); };
    project->undoStack.onUndoRedo = [this] {
        if (project && project->isReady())
            emit project->notifier->documentChanged();
    };
    DocumentNotifier* notifier = project->notifier.get();
    if (notifier && notifier != wiredNotifier) {
        wiredNotifier = notifier;
        SignalCompressor* compressor = panelRefreshCompressor;
        auto refresh = [compressor] { compressor->start(); };
        // The connections go with the notifier, which goes with its project.
        connect(notifier, &DocumentNotifier::documentChanged, this, refresh);
        connect(notifier, &DocumentNotifier::layerStructureChanged, this, refresh);
        connect(notifier, &DocumentNotifier::layerDataChanged, this, refresh);
        connect(notifier, &DocumentNotifier::maskStructureChanged, this, refresh);
        connect(notifier, &DocumentNotifier::maskEntryDataChanged, this, refresh);
        connect(notifier, &DocumentNotifier::channelStructureChanged, this, refresh);
        connect(notifier, &DocumentNotifier::channelDataChanged, this, refresh);
        connect(notifier, &DocumentNotifier::textureSetStructureChanged, this, refresh);
        connect(notifier, &DocumentNotifier::activeSetChanged, this, [this, refresh] {
            refresh();
            if (viewport)
                viewport->refreshSelectionCue();
        });
        connect(notifier, &DocumentNotifier::bakeStateChanged, this, refresh);
        connect(notifier, &DocumentNotifier::paintStrokeCommitted, this, refresh);
    }
    applyUndoPrefs();
    refreshUndoMenu();
}

void MainWindow::refreshAllPanels()
{
    ++panelRefreshCount;
    panelContext->refreshAll();
}

void MainWindow::onActiveSetChangeRequested(int index)
{
    if (!project)
        return;
    project->setActiveTextureSetIndex(index);
    refreshAllPanels();
    if (project->isReady())
        emit project->notifier->activeSetChanged(index);
    if (viewport)
        viewport->update();
}

void MainWindow::setViewportMesh(std::shared_ptr<const Mesh> mesh)
{
    if (viewport)
        viewport->setMesh(mesh);
    if (project)
        project->mesh = std::move(mesh);
    // The view handed the mesh to the session, which holds the one the window shows.
    const Mesh* const shown = documentSession->mesh().get();
    if (symmetryPopup && shown)
        symmetryPopup->setSceneExtent(symmetrySceneExtent(*shown));
    updateActionsEnabled();
    if (!meshLabel)
        return;
    if (!shown) {
        meshLabel->setText(tr("no mesh loaded"));
        return;
    }
    meshLabel->setText(tr("%1 · %2 tris · %3 subs")
                           .arg(QFileInfo(QString::fromStdString(shown->sourcePath)).fileName())
                           .arg(shown->indices.size() / 3)
                           .arg(shown->subMeshes.size()));
}

void MainWindow::onProjectMutated()
{
    files->setDirty(true);
    liveLinkShell->notifyDocumentMutated();
}

void MainWindow::adoptProject(std::unique_ptr<Project> fresh)
{
    // Every view and panel lets go of the old project before it goes.
    documentSession->setProject(nullptr);
    panelContext->setProject(nullptr);
    project = std::move(fresh);
}

void MainWindow::resetViews()
{
    if (viewport)
        viewport->cancelInteraction();
    panelContext->announceReplacement();
    roundTrip->clear();
    // Shaded through the tabs first, so the highlighted tab and a click on the old one keep up.
    if (channelTabs)
        channelTabs->selectMode(0);
    if (viewport)
        viewport->setViewMode(0);
}

void MainWindow::endExternalEdit()
{
    roundTrip->clear();
}

void MainWindow::paintQueuedDabs()
{
    if (viewport && viewport->isGlInitialised())
        viewport->grabFramebuffer();
}

} // namespace tsln
