// The main window's central viewport area, the panel docks around it and the Window menu.
#include "MainWindow.h"

#include "ContextChannelTabsDocument.h"
#include "ContextUvViewDocument.h"
#include "DevConsole.h"
#include "DockManager.h"
#include "Workspaces.h"

#include "panels/LayersPanel.h"
#include "panels/LightEnvironmentPanel.h"
#include "panels/PropertiesPanel.h"
#include "panels/PanelContext.h"
#include "panels/StrokeFeelPanel.h"
#include "panels/TextureSetSettingsPanel.h"
#include "panels/TextureSetsPanel.h"
#include "shelf/ui/ShelfPanel.h"
#include "viewport/ChannelTabsOverlay.h"
#include "viewport/UvViewport2D.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

QLabel* bottomBarLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment);
    label->setStyleSheet(QStringLiteral("color: #999;padding: 0 8px;font-size: 10px;"));
    return label;
}

// A frameless, resizable scroll area: the four curve graphs of the stroke feel panel and the three
// lights do not fit a small dock.
QScrollArea* scrolled(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

} // namespace

QWidget* MainWindow::createCentralViewport()
{
    auto* container = new QWidget(this);
    container->setStyleSheet(
        QStringLiteral("QFrame#viewportTopBar, QFrame#viewportBottomBar {  background: #1e1e1e;  "
                       "border-top: 1px solid #2a2a2a;  border-bottom: 1px solid #2a2a2a;}"));

    viewport = new Viewport3D(*documentSession, container);
    viewport->setMinimumSize(400, 300);
    viewport->setFocusPolicy(Qt::StrongFocus);
    // The toolbar's stencil switch follows the view, whoever turned the stencil on or off.
    connect(viewport, &Viewport3D::stencilEnabledChanged, this, [this](bool on) {
        const bool blocked = stencilAction->blockSignals(true);
        stencilAction->setChecked(on);
        stencilAction->blockSignals(blocked);
    });
    installHighPolyHook();

    auto* topBar = new QFrame(container);
    topBar->setObjectName(QStringLiteral("viewportTopBar"));
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(8, 4, 8, 4);
    topLayout->setSpacing(0);
    channelTabs = new ChannelTabsOverlay(*channelTabsDocument, topBar);
    topLayout->addWidget(channelTabs, 1);
    connect(channelTabs, &ChannelTabsOverlay::viewModeChanged, viewport, &Viewport3D::setViewMode);

    auto* bottomBar = new QFrame(container);
    bottomBar->setObjectName(QStringLiteral("viewportBottomBar"));
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(8, 2, 8, 2);
    bottomLayout->setSpacing(0);
    meshLabel = bottomBarLabel(tr("no mesh loaded"), Qt::AlignLeft | Qt::AlignVCenter, bottomBar);
    cameraLabel = bottomBarLabel(tr("⊕ Persp · 35mm"), Qt::AlignCenter, bottomBar);
    fpsLabel = bottomBarLabel(tr("— fps · — ms"), Qt::AlignRight | Qt::AlignVCenter, bottomBar);
    bottomLayout->addWidget(meshLabel);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(cameraLabel);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(fpsLabel);

    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(viewport, 1);
    layout->addWidget(bottomBar);

    fpsTimer = new QTimer(this);
    connect(fpsTimer, &QTimer::timeout, this, &MainWindow::updateFps);
    fpsTimer->start(500);
    fpsClock.start();
    fpsFrameMark = viewport->frameCounter();
    return container;
}

void MainWindow::createDocks()
{
    // Panels in their creation order; the docks take their titles, which saved arrangements use
    // to find them.
    textureSets = new TextureSetsPanel(*panelContext, this); // observers of the context from here on
    textureSetSettings = new TextureSetSettingsPanel(*panelContext, this);
    layersPanel = new LayersPanel(*panelContext, this); // an observer of the context from here on
    QWidget* layers = layersPanel;
    propertiesPanel = new PropertiesPanel(*panelContext, this); // an observer of the context from here on
    QWidget* properties = propertiesPanel;
    shelfPanel = new ShelfPanel(*panelContext, this); // an observer of the context from here on
    QWidget* shelf = shelfPanel;
    strokeFeel = new StrokeFeelPanel(*panelContext); // an observer of the context from here on
    QWidget* strokeFeelArea = scrolled(strokeFeel, this);
    lightEnvironment = new LightEnvironmentPanel(*panelContext); // an observer of the context from here on
    QWidget* light = scrolled(lightEnvironment, this);
    devConsole = new DevConsole(this);
    uvViewport = new UvViewport2D(*uvViewDocument, this);
    QWidget* uvView = uvViewport;

    // Placed in this order, each relative to the central area or to a dock placed before it.
    using P = DockManager::Placement;
    struct Step
    {
        QString title;
        QWidget* content;
        P where;
        int reference; // index of an earlier step, or -1 for the central area or the whole window
    };
    const Step steps[] = {
        {tr("Layers"), layers, P::Right, -1},
        {tr("Properties"), properties, P::Top, 0},
        {tr("Texture Sets"), textureSets, P::Right, 1},
        {tr("Texture Set Settings"), textureSetSettings, P::Tab, 2},
        {tr("Shelf"), shelf, P::WindowBottom, -1},
        {tr("Dev Console"), devConsole, P::Tab, 4},
        {tr("UV View"), uvView, P::Tab, 1},
        {tr("Stroke Feel"), strokeFeelArea, P::Tab, 1},
        {tr("Light / Environment"), light, P::Tab, 1},
    };
    QList<QDockWidget*> placed;
    for (const Step& step : steps) {
        QDockWidget* dock = dockManager->createDock(step.title, step.content);
        dockManager->addDock(dock, step.where, step.reference >= 0 ? placed[step.reference] : nullptr);
        placed.append(dock);
    }
    QDockWidget* propertiesDock = placed[1];
    QDockWidget* textureSetsDock = placed[2];
    QDockWidget* shelfDock = placed[4];

    dockManager->setCurrentTab(propertiesDock);
    dockManager->setCurrentTab(textureSetsDock);
    dockManager->setCurrentTab(shelfDock);

    const QList<QDockWidget*> closedAtStart = {shelfDock, placed[5], placed[6], placed[7], placed[8]};
    workspaces->setDocks(dockManager, closedAtStart);
    for (QDockWidget* dock : closedAtStart)
        dockManager->closeDock(dock);
}

void MainWindow::buildWindowMenu()
{
    if (!windowMenu || !dockManager)
        return;
    windowMenu->clear();
    QList<QDockWidget*> listed;
    for (QDockWidget* dock : dockManager->docks()) {
        if (dock->features().testFlag(QDockWidget::DockWidgetClosable))
            listed.append(dock);
    }
    std::sort(listed.begin(), listed.end(), [](const QDockWidget* a, const QDockWidget* b) {
        return QString::localeAwareCompare(a->windowTitle(), b->windowTitle()) < 0;
    });
    for (QDockWidget* dock : listed)
        windowMenu->addAction(dockManager->toggleAction(dock));
    windowMenu->addSeparator();
    windowMenu->addAction(tr("Reset Layout (restart required)"), workspaces, &Workspaces::resetLayout);
}

} // namespace tsln
