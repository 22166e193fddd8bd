#pragma once

#include "LiveLinkShell.h"
#include "ProjectFiles.h"
#include "ToolKeyRouter.h"
#include "WindowActivation.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QCloseEvent;
class QTimer;

namespace tsln::test {
class MainWindowProbe;
}

namespace tsln {

namespace link {
class LiveLinkManager;
class TessalinkWindow;
}

class BakeDialog;
class ChannelTabsOverlay;
class ContextChannelTabsDocument;
class ContextUvViewDocument;
class ExternalEditRoundTrip;
class DevConsole;
class DockManager;
class DocumentSession;
class ExportDialog;
class LayersPanel;
class LightEnvironmentPanel;
class Mesh;
class PanelContext;
class Project;
class PropertiesPanel;
class ShelfPanel;
class SignalCompressor;
class StrokeFeelPanel;
class SymmetryPanel;
class TextureSetSettingsPanel;
class TextureSetsPanel;
class ToolOptionsBar;
class ToolRail;
class UvViewport2D;
class Viewport3D;
class Workspaces;

// The one top-level window: owns the open project and builds, in a fixed order, the style, the
// menus, the toolbars, the docks around the central viewport and the status bar; routes the tool
// keys to the viewport wherever the focus is.
class MainWindow : public QMainWindow, private ProjectShell
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // What every panel and window plugs into: the project, the ports, the observers, the edit gate.
    PanelContext* panels() const { return panelContext; }

    // The frame-rate readout for `frames` painted in `elapsedMs`: "%.1f fps · %.2f ms".
    static QString frameRateText(int frames, qint64 elapsedMs);

    link::LiveLinkManager* liveLink() const { return liveLinkShell->manager(); }
    // The live-link window once it was first opened, else null.
    link::TessalinkWindow* tessalinkWindow() const { return liveLinkShell->window(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    // A document edit: the project is unsaved, and the live-link window hears of it.
    void onProjectMutated();
    // A mesh sent by an add-on over the live link.
    void onLinkMeshReceived(const QString& path, int resolution);
    // Link › Tessalink…: the live-link window (MainWindowLink.cpp).
    void onOpenTessalink();

private:
    friend class test::MainWindowProbe;

    // The project's files reach the open project and the views through these.
    Project* openProject() const override { return project.get(); }
    void adoptProject(std::unique_ptr<Project> fresh) override;
    void resetViews() override;
    void endExternalEdit() override;
    void showMesh(std::shared_ptr<const Mesh> mesh) override { setViewportMesh(std::move(mesh)); }
    void paintQueuedDabs() override;
    // Project wiring: the open project to the viewport, the views and every registered panel.
    void wireProject() override;

    void applyTheme();
    void setViewportMesh(std::shared_ptr<const Mesh> mesh);
    void refreshAllPanels();
    void onActiveSetChangeRequested(int index);
    // Shows or hides texture set `index` as one undo step; out-of-range indices do nothing.
    void onSetVisibilityToggleRequested(int index);

    // Status-bar notice of the active texture set's selection appearing (kept until replaced) or
    // going (2 s).
    void onSelectionActiveChanged(bool active);
    // A tool key pressed in the viewport: the rail chooses the tool, and the viewport and the tool
    // options follow it.
    void onToolShortcut(int tool);
    // A readout of the viewport (smoothing, light rotation), shown for 1.5 s.
    void onSmoothIntensityChanged(const QString& msg);
    // A lighting edit of the light panel: repaint, and the project is unsaved.
    void onLightingChanged();
    // The key light turned in the viewport: the light panel shows it, and the project is unsaved.
    void onLightAdjustedByGesture();
    // Why the viewport refused a press that would have painted, shown for 5 s.
    void onStrokeRefused(const QString& message);
    void updateFps();

    // Menus and the undo history (MainWindowMenus.cpp).
    void updateActionsEnabled();
    void applyUndoPrefs();
    void refreshUndoMenu();
    // Undo and Redo of the Edit menu: nothing while the panel context's undo gate is shut (a save or
    // an open, every layer being rebuilt, a running stroke).
    void onGuardedUndo();
    void onGuardedRedo();
    void onEditPreferences();
    // Mesh import into the open project.
    void onImportMesh();
    // File › Export Textures…: the export window over the open project (MainWindowExport.cpp).
    void onOpenExportDialog();
    // Opens the bake window on the current project (MainWindowBake.cpp).
    void onOpenBakeDialog();

    void createMenus();
    void createFileMenu();
    void createEditMenu();
    void createViewMenu();
    QDockWidget* consoleDock() const;
    // Keeps View › Dev Console checked while the console's dock is open.
    void followConsoleDock();
    void createLayerMenu();
    void createSelectMenu();
    void createBakeMenu();
    // Installs the viewport's high-poly mesh hook: the mesh (or none) goes to its renderer.
    void installHighPolyHook();
    void startLiveLink();
    void createLinkMenu();
    void createHelpMenu();
    // Loads a mesh file on a worker behind a progress indicator; null with `error` on failure.
    std::shared_ptr<const Mesh> loadMeshFileOnWorker(const QString& path, QString& error);
    // True, after a box that says so, when the mesh's sets at `resolution` would not fit in memory.
    bool refuseMeshBeyondMemory(const Mesh& mesh, const QString& fileName, int resolution);
    void createTopToolbar();
    void createToolOptionsBar();
    void createToolRail();
    // Shows the tool options bar exactly for tools with options: saved layouts carry the
    // visibility it had when they were stored.
    void showToolOptionsForActiveTool();
    QWidget* createCentralViewport();
    void createDocks();
    // Once, when the viewport and the panels exist: connects them to one another and to the window.
    void connectWindowParts();
    void createStatusBar();
    void buildWindowMenu();

    void onSymmetryToggled(bool checked);
    // The toolbar's gear: shows the symmetry window at the cursor, or hides it.
    void onSymmetrySettings();
    void onProjectionToggled(bool checked);
    // The toolbar's stencil gear: a menu at the cursor to load the stencil image or restore its size.
    void onStencilOptions();

    // Declaration order matters: the project goes first, so it is destroyed before the child
    // widgets that hold non-owning pointers to it.
    std::unique_ptr<Project> project;
    // The document's GPU side, made by the window before its views and panels and handed to them
    // through the panel context; a child that the destructor makes the last to go.
    DocumentSession* documentSession = nullptr;
    // What the view-mode tabs and the UV view see of the document, made from the panel context
    // before any panel, so that they follow a project first; the widgets keep going without them.
    ContextChannelTabsDocument* channelTabsDocument = nullptr;
    ContextUvViewDocument* uvViewDocument = nullptr;
    DockManager* dockManager = nullptr;
    Workspaces* workspaces = nullptr; // child object; created first
    ToolRail* toolRailBar = nullptr;
    ToolOptionsBar* toolOptions = nullptr;
    Viewport3D* viewport = nullptr;
    ChannelTabsOverlay* channelTabs = nullptr;
    QLabel* meshLabel = nullptr;
    QLabel* cameraLabel = nullptr;
    QLabel* fpsLabel = nullptr;
    QTimer* fpsTimer = nullptr;
    QElapsedTimer fpsClock;
    std::uint32_t fpsFrameMark = 0; // the viewport's frame counter at the previous readout
    DevConsole* devConsole = nullptr;
    UvViewport2D* uvViewport = nullptr;
    ShelfPanel* shelfPanel = nullptr; // registered with the panel context
    TextureSetsPanel* textureSets = nullptr;               // registered with the panel context
    TextureSetSettingsPanel* textureSetSettings = nullptr; // registered with the panel context
    LayersPanel* layersPanel = nullptr;
    PropertiesPanel* propertiesPanel = nullptr; // registered with the panel context
    StrokeFeelPanel* strokeFeel = nullptr;               // registered with the panel context
    LightEnvironmentPanel* lightEnvironment = nullptr;   // registered with the panel context
    SymmetryPanel* symmetryPopup = nullptr; // created on first use, then registered and kept
    QMenu* windowMenu = nullptr;
    QAction* symmetryAction = nullptr;
    QAction* symmetrySettingsAction = nullptr;
    QAction* stencilAction = nullptr;
    QAction* stencilOptionsAction = nullptr;
    QAction* projectionAction = nullptr;
    SignalCompressor* panelRefreshCompressor = nullptr;
    PanelContext* panelContext = nullptr; // child object; created before the menus and docks
    ProjectFiles* files = nullptr;        // child object; created with the panel context
    ExportDialog* exportDialog = nullptr; // created on first use, kept for the window's life
    const QObject* wiredNotifier = nullptr; // compared, never dereferenced
    // A mesh from the live link is loading or waiting on a box: another one is refused meanwhile.
    bool linkMeshPending = false;
    int panelRefreshCount = 0;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QAction* exportAction = nullptr; // joins with the export window
    QAction* bakeAction = nullptr;   // joins with the bake window
    QAction* consoleAction = nullptr; // View › Dev Console, checked while the console's dock is open
    LiveLinkShell* liveLinkShell = nullptr; // created with the menus, in the constructor
    BakeDialog* bakeDialog = nullptr; // created at the first opening, kept for the window's life
    ExternalEditRoundTrip* roundTrip = nullptr; // child object; created with the panel context
    ToolKeyRouter keyRouter;
    WindowActivation activation;
};

} // namespace tsln
