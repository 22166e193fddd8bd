#include "DockManager.h"

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

namespace tsln {

namespace {

// A plain caption in place of the dock's own title bar, which would carry close and float buttons.
// Mouse presses pass through to the dock, so dragging the caption moves the dock and a double
// click floats or docks it as usual.
QLabel* makeTitleBar(QDockWidget* dock)
{
    auto* caption = new QLabel(dock->windowTitle(), dock);
    caption->setObjectName(QStringLiteral("dockTitleBar"));
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(dock, &QDockWidget::windowTitleChanged, caption, &QLabel::setText);
    return caption;
}

Qt::DockWidgetArea centralArea(DockManager::Placement where)
{
    switch (where) {
    case DockManager::Placement::Left: return Qt::LeftDockWidgetArea;
    case DockManager::Placement::Top: return Qt::TopDockWidgetArea;
    case DockManager::Placement::Right: return Qt::RightDockWidgetArea;
    default: return Qt::BottomDockWidgetArea;
    }
}

} // namespace

DockManager::DockManager(QMainWindow* window) : QObject(window), mainWindow(window)
{
    mainWindow->setDockNestingEnabled(true);
    // Folder tabs: a tabbed area shows its tab strip above the docks.
    mainWindow->setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    mainWindow->installEventFilter(this);
}

void DockManager::setCentralWidget(QWidget* widget, const QString& title)
{
    central = widget;
    widget->setObjectName(title);
    widget->setWindowTitle(title);
    mainWindow->setCentralWidget(widget);
}

QDockWidget* DockManager::createDock(const QString& title, QWidget* content)
{
    auto* dock = new QDockWidget(title, mainWindow);
    dock->setObjectName(title);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    dock->setTitleBarWidget(makeTitleBar(dock));
    dock->setWidget(content);
    dockList.append(dock);
    return dock;
}

void DockManager::addDock(QDockWidget* dock, Placement where, QDockWidget* reference)
{
    if (where == Placement::WindowBottom) {
        mainWindow->setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
        mainWindow->setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
        mainWindow->addDockWidget(Qt::BottomDockWidgetArea, dock);
    } else if (!reference) {
        mainWindow->addDockWidget(centralArea(where), dock);
    } else if (where == Placement::Tab) {
        mainWindow->tabifyDockWidget(reference, dock);
    } else if (where == Placement::Right || where == Placement::Bottom) {
        mainWindow->splitDockWidget(reference, dock, where == Placement::Right ? Qt::Horizontal : Qt::Vertical);
    } else {
        // The layout can only split after an item: take the reference's area out, put the new dock
        // in its place and the reference back after it, with its tabs.
        const Qt::DockWidgetArea area = mainWindow->dockWidgetArea(reference);
        const QList<QDockWidget*> tabs = mainWindow->tabifiedDockWidgets(reference);
        const bool referenceOpen = !reference->isHidden();
        mainWindow->removeDockWidget(reference);
        mainWindow->addDockWidget(area, dock);
        mainWindow->splitDockWidget(dock, reference, where == Placement::Left ? Qt::Horizontal : Qt::Vertical);
        reference->setVisible(referenceOpen);
        for (QDockWidget* tab : tabs)
            mainWindow->tabifyDockWidget(reference, tab);
    }
    watchTabBars();
}

void DockManager::setCurrentTab(QDockWidget* dock)
{
    dock->raise();
}

void DockManager::resizeDocks(const QList<QDockWidget*>& docks, const QList<int>& sizes,
                              Qt::Orientation orientation)
{
    mainWindow->resizeDocks(docks, sizes, orientation);
}

QDockWidget* DockManager::findDock(const QString& title) const
{
    for (QDockWidget* dock : dockList) {
        if (dock->objectName() == title)
            return dock;
    }
    return nullptr;
}

QAction* DockManager::toggleAction(QDockWidget* dock) const
{
    return dock->toggleViewAction();
}

void DockManager::closeDock(QDockWidget* dock)
{
    dock->close();
    // A dock closed before the window was first shown gets no hide event to uncheck its action.
    dock->toggleViewAction()->setChecked(false);
}

void DockManager::setStyleSheet(const QString& styleSheet)
{
    mainWindow->setStyleSheet(styleSheet);
}

QByteArray DockManager::saveState(int version) const
{
    return mainWindow->saveState(version);
}

bool DockManager::restoreState(const QByteArray& state, int version)
{
    const bool restored = mainWindow->restoreState(state, version);
    watchTabBars();
    return restored;
}

void DockManager::watchTabBars()
{
    // The window creates the tab bars of tabbed areas itself, as direct children.
    for (QTabBar* bar : mainWindow->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        bar->removeEventFilter(this);
        bar->installEventFilter(this);
    }
}

bool DockManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainWindow) {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (auto* bar = qobject_cast<QTabBar*>(child)) {
                bar->removeEventFilter(this);
                bar->installEventFilter(this);
            }
        }
        return false;
    }
    auto* bar = qobject_cast<QTabBar*>(watched);
    if (bar && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton) {
            const int index = bar->tabAt(mouse->position().toPoint());
            // Tabs show their dock's title; titles are unique among the docks.
            if (QDockWidget* dock = index >= 0 ? findDock(bar->tabText(index)) : nullptr) {
                closeDock(dock);
                return true;
            }
        }
    }
    return false;
}

} // namespace tsln
