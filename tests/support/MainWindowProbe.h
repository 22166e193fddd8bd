#pragma once

#include "app/ExternalEditRoundTrip.h"
#include "app/MainWindow.h"
#include "app/ProjectFiles.h"
#include "app/Workspaces.h"
#include "panels/PropertiesPanel.h"

#include <memory>

namespace tsln::test {

// The door of tests and benches to the main window's parts, which the window keeps to itself: its
// project files, dock layouts and external-edit round trip, its widgets and actions, and the steps
// its menus and signals run. What the user does goes through the window's menus, keys and panels;
// this reaches the same parts directly.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow& window) : w(window) {}

    ProjectFiles& files() const { return *w.files; }
    Workspaces& workspaces() const { return *w.workspaces; }
    ExternalEditRoundTrip& roundTrip() const { return *w.roundTrip; }
    // The round trip's files and watch once the first capture made them, else null.
    ExternalEditSession* externalEdit() const { return w.roundTrip->m_session; }
    // Where captures go instead of the per-user data folder.
    void setCaptureFolder(const QString& folder) const { w.roundTrip->m_captureFolder = folder; }

    Project* currentProject() const { return w.project.get(); }
    DockManager* docks() const { return w.dockManager; }
    Viewport3D* view3d() const { return w.viewport; }
    ChannelTabsOverlay* viewModeTabs() const { return w.channelTabs; }
    UvViewport2D* uvView() const { return w.uvViewport; }
    DevConsole* console() const { return w.devConsole; }
    ShelfPanel* shelf() const { return w.shelfPanel; }
    LayersPanel* layersPanelWidget() const { return w.layersPanel; }
    TextureSetsPanel* textureSetsPanel() const { return w.textureSets; }
    TextureSetSettingsPanel* textureSetSettingsPanel() const { return w.textureSetSettings; }
    PropertiesPanel* properties() const { return w.propertiesPanel; }
    // The brush editor the Properties dock shows while a paint layer's content is the target.
    BrushSettingsWidget* brushEditor() const { return w.propertiesPanel ? w.propertiesPanel->brushSettings() : nullptr; }
    StrokeFeelPanel* strokeFeelPanel() const { return w.strokeFeel; }
    LightEnvironmentPanel* lightPanel() const { return w.lightEnvironment; }
    // The symmetry settings window once the toolbar's gear first opened it, else null.
    SymmetryPanel* symmetryWindow() const { return w.symmetryPopup; }
    // The bake and export windows once first opened, else null.
    BakeDialog* bakeWindow() const { return w.bakeDialog; }
    ExportDialog* exportWindow() const { return w.exportDialog; }
    ToolRail* toolRail() const { return w.toolRailBar; }
    ToolOptionsBar* toolOptionsBar() const { return w.toolOptions; }
    QLabel* frameRateLabel() const { return w.fpsLabel; }
    QTimer* frameRateTimer() const { return w.fpsTimer; }
    // How many times the model panels were refreshed.
    int panelRefreshes() const { return w.panelRefreshCount; }

    QMenu* windowMenuWidget() const { return w.windowMenu; }
    QAction* symmetryToggle() const { return w.symmetryAction; }
    QAction* stencilToggle() const { return w.stencilAction; }
    QAction* projectionToggle() const { return w.projectionAction; }
    QAction* undoMenuAction() const { return w.undoAction; }
    QAction* redoMenuAction() const { return w.redoAction; }
    QAction* exportMenuAction() const { return w.exportAction; }
    QAction* autoApplyMenuAction() const { return w.roundTrip->m_autoApplyAction; }

    // What the window's menus and signals run.
    void wireProject() const { w.wireProject(); }
    void setViewportMesh(std::shared_ptr<const Mesh> mesh) const { w.setViewportMesh(std::move(mesh)); }
    void refreshAllPanels() const { w.refreshAllPanels(); }
    void applyUndoPrefs() const { w.applyUndoPrefs(); }
    void updateFps() const { w.updateFps(); }
    void onActiveSetChangeRequested(int index) const { w.onActiveSetChangeRequested(index); }
    void onSetVisibilityToggleRequested(int index) const { w.onSetVisibilityToggleRequested(index); }
    void onGuardedUndo() const { w.onGuardedUndo(); }
    void onEditPreferences() const { w.onEditPreferences(); }
    void onImportMesh() const { w.onImportMesh(); }
    void onOpenExportDialog() const { w.onOpenExportDialog(); }
    void onOpenBakeDialog() const { w.onOpenBakeDialog(); }

private:
    MainWindow& w;
};

} // namespace tsln::test

namespace tsln {

// `windowProbe(window)` wherever a test holds the window, found through the window's namespace.
inline test::MainWindowProbe windowProbe(MainWindow& window)
{
    return test::MainWindowProbe(window);
}
// Benches check a window they hold as const.
inline test::MainWindowProbe windowProbe(const MainWindow& window)
{
    return test::MainWindowProbe(const_cast<MainWindow&>(window));
}
inline test::MainWindowProbe windowProbe(MainWindow* window)
{
    return test::MainWindowProbe(*window);
}
inline test::MainWindowProbe windowProbe(const std::unique_ptr<MainWindow>& window)
{
    return test::MainWindowProbe(*window);
}

} // namespace tsln
