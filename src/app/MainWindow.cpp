#include "MainWindow.h"

#include "ContextChannelTabsDocument.h"
#include "ContextUvViewDocument.h"
#include "DockManager.h"
#include "ExternalEditRoundTrip.h"
#include "Workspaces.h"

#include "model/Project.h"
#include "model/SignalCompressor.h"
#include "model/TextureSet.h"
#include "panels/LightEnvironmentPanel.h"
#include "panels/PanelContext.h"
#include "panels/PanelEdits.h"
#include "panels/TextureSetsPanel.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDockWidget>
#include <QFile>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace tsln {

namespace {

// The resource's text, or empty when it cannot be read.
QString readResourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    workspaces = new Workspaces(*this);
    connect(workspaces, &Workspaces::rearranged, this, &MainWindow::showToolOptionsForActiveTool);
    workspaces->restoreWindowGeometry();

    panelRefreshCompressor = new SignalCompressor(50, SignalCompressor::Mode::Throttle, this);
    connect(panelRefreshCompressor, &SignalCompressor::triggered, this, &MainWindow::refreshAllPanels);
    // The document's session outlives its views: the destructor makes it the window's last child.
    documentSession = new DocumentSession(this);
    panelContext = new PanelContext(this);
    panelContext->setSession(documentSession);
    panelContext->setRefreshRequest([this] { panelRefreshCompressor->start(); });
    panelContext->setNotice([this](const QString& notice) { onStrokeRefused(notice); });
    channelTabsDocument = new ContextChannelTabsDocument(*panelContext, this);
    uvViewDocument = new ContextUvViewDocument(*panelContext, this);
    files = new ProjectFiles(*this, *panelContext, *this);
    roundTrip = new ExternalEditRoundTrip(*this, *panelContext);
    project = Project::makeDefault();
    applyTheme();
    createMenus();
    createTopToolbar();
    createToolOptionsBar();
    createToolRail();

    dockManager = new DockManager(this);
    const QString dockStyle = readResourceText(QStringLiteral(":/themes/ads.qss"));
    if (!dockStyle.isEmpty())
        dockManager->setStyleSheet(dockStyle);
    dockManager->setCentralWidget(createCentralViewport(), tr("Viewport"));
    createDocks();
    createStatusBar();

    keyRouter.setTarget(viewport);
    activation.setMainWindow(this);
    qApp->installEventFilter(this);
    buildWindowMenu();
    followConsoleDock();
    connectWindowParts();
    wireProject();
    workspaces->restoreStartupLayout();
    // Again: the docks, before the layout arranged them, needed more height than a stored
    // geometry may have, and the window grew to it. The layout's shares were taken at the stored
    // width, which this keeps.
    workspaces->restoreWindowGeometry();
}

MainWindow::~MainWindow()
{
    // The views and docks reach the document session while they are destroyed, so it must be the
    // window's last child: children go in the order of the list, and raising a widget moves it to the
    // end of it, so the order they were made in does not hold.
    documentSession->setParent(nullptr);
    documentSession->setParent(this);
}

void MainWindow::applyTheme()
{
    const QString style = readResourceText(QStringLiteral(":/themes/dark.qss"));
    if (style.isEmpty())
        return;
    qApp->setStyleSheet(style);
    // Style sheets cannot colour the links of rich texts: the accent, which reads on the dark
    // backgrounds where the default blue does not.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, QColor(0xff, 0x99, 0x33));
    palette.setColor(QPalette::LinkVisited, QColor(0xcc, 0x6e, 0x1a));
    QApplication::setPalette(palette);
}

void MainWindow::createMenus()
{
    createFileMenu();
    createEditMenu();
    createViewMenu();
    createLayerMenu();
    createSelectMenu();
    createBakeMenu();
    startLiveLink();
    createLinkMenu();
    windowMenu = menuBar()->addMenu(tr("&Window"));
    workspaces->setMenu(menuBar()->addMenu(tr("Wor&kspace")));
    createHelpMenu();
}

void MainWindow::onSelectionActiveChanged(bool active)
{
    if (active)
        statusBar()->showMessage(tr("Selection active — painting is constrained (Select ▸ Deselect / Ctrl+D)"));
    else
        statusBar()->showMessage(tr("Selection cleared."), 2000);
}

void MainWindow::onSmoothIntensityChanged(const QString& msg)
{
    statusBar()->showMessage(msg, 1500);
}

void MainWindow::onLightingChanged()
{
    if (viewport)
        viewport->update();
    files->setDirty(true);
}

void MainWindow::onLightAdjustedByGesture()
{
    if (lightEnvironment)
        lightEnvironment->rebuild();
    files->setDirty(true);
}

void MainWindow::onStrokeRefused(const QString& message)
{
    statusBar()->showMessage(message, 5000);
}

void MainWindow::onSetVisibilityToggleRequested(int index)
{
    static constexpr FlagField<TextureSet> kSetVisibility =
        tableFlagField<&TextureSet::visible>("Toggle Texture Set Visibility", noticeMarks);
    // The step outlives this call: it finds the panel through a guarded pointer.
    toggleTextureSetFlag(*panelContext, index, kSetVisibility, [panel = QPointer<TextureSetsPanel>(textureSets)] {
        if (panel)
            panel->refresh();
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!files->mayCloseNow()) {
        event->ignore();
        return;
    }
    workspaces->storeLayoutAtExit();
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (keyRouter.filter(watched, event))
        return true;
    activation.filter(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tsln
