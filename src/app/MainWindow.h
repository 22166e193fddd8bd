#pragma once

#include "ToolKeyRouter.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;

namespace tsln {

class ChannelTabsOverlay;
class DevConsole;
class DockManager;
class Project;
class SignalCompressor;
class Viewport3D;

// The one top-level window: owns the open project and builds, in a fixed order, the style, the
// menus, the toolbars, the docks around the central viewport and the status bar; routes the tool
// keys to the viewport wherever the focus is.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void applyTheme();

    // The widgets of the window, for the shell's own code and its tests.
    Project* currentProject() const { return project.get(); }
    DockManager* docks() const { return dockManager; }
    Viewport3D* view3d() const { return viewport; }
    ChannelTabsOverlay* viewModeTabs() const { return channelTabs; }
    QMenu* windowMenuWidget() const { return windowMenu; }
    QLabel* frameRateLabel() const { return fpsLabel; }
    QTimer* frameRateTimer() const { return fpsTimer; }
    DevConsole* console() const { return devConsole; }
    QAction* symmetryToggle() const { return symmetryAction; }
    QAction* stencilToggle() const { return stencilAction; }
    QAction* projectionToggle() const { return projectionAction; }
    const QList<QDockWidget*>& docksClosedAtStart() const { return defaultClosedDocks; }

    // Status-bar notice of the active texture set's selection appearing (kept until replaced) or
    // going (2 s).
    void onSelectionActiveChanged(bool active);

    // The frame-rate readout for `frames` painted in `elapsedMs`: "%.1f fps · %.2f ms".
    static QString frameRateText(int frames, qint64 elapsedMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // A readout of the viewport (smoothing, light rotation), shown for 1.5 s.
    void onSmoothIntensityChanged(const QString& msg);
    // Shows or hides texture set `index` as one undo step; out-of-range indices do nothing.
    void onSetVisibilityToggleRequested(int index);
    void updateFps();

private:
    void createMenus();
    void createTopToolbar();
    QWidget* createCentralViewport();
    void createDocks();
    void createStatusBar();
    void buildWindowMenu();
    void scheduleFirstStartDockSizes();

    void onSymmetryToggled(bool checked);
    void onProjectionToggled(bool checked);

    // Declaration order matters: the project goes first, so it is destroyed before the child
    // widgets that hold non-owning pointers to it.
    std::unique_ptr<Project> project;
    DockManager* dockManager = nullptr;
    QList<QDockWidget*> defaultClosedDocks;
    Viewport3D* viewport = nullptr;
    ChannelTabsOverlay* channelTabs = nullptr;
    QLabel* meshLabel = nullptr;
    QLabel* cameraLabel = nullptr;
    QLabel* fpsLabel = nullptr;
    QTimer* fpsTimer = nullptr;
    QElapsedTimer fpsClock;
    std::uint32_t fpsFrameMark = 0; // the viewport's frame counter at the previous readout
    DevConsole* devConsole = nullptr;
    QMenu* windowMenu = nullptr;
    QAction* symmetryAction = nullptr;
    QAction* symmetrySettingsAction = nullptr;
    QAction* stencilAction = nullptr;
    QAction* stencilOptionsAction = nullptr;
    QAction* projectionAction = nullptr;
    SignalCompressor* panelRefreshCompressor = nullptr;
    ToolKeyRouter keyRouter;
};

} // namespace tsln
