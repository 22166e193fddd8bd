#include "DockManager.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDataStream>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace tsln {

namespace {

// A plain caption in place of the dock's own title bar, which would carry close and float buttons.
// Mouse presses pass through to the dock, so dragging the caption moves the dock and a double
// click floats or docks it as usual. Where a tab names the dock, the caption folds away to nothing,
// so the title does not show twice.
class DockCaption : public QLabel
{
public:
    explicit DockCaption(QDockWidget* dock) : QLabel(dock->windowTitle(), dock)
    {
        setObjectName(QStringLiteral("dockTitleBar"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(dock, &QDockWidget::windowTitleChanged, this, &QLabel::setText);
    }

    bool folded() const { return isFolded; }
    void setFolded(bool fold)
    {
        if (fold == isFolded)
            return;
        isFolded = fold;
        setVisible(!fold);
        updateGeometry();
    }

    QSize sizeHint() const override { return isFolded ? QSize(0, 0) : QLabel::sizeHint(); }
    QSize minimumSizeHint() const override { return isFolded ? QSize(0, 0) : QLabel::minimumSizeHint(); }

private:
    bool isFolded = false;
};

Qt::DockWidgetArea centralArea(DockManager::Placement where)
{
    switch (where) {
    case DockManager::Placement::Left: return Qt::LeftDockWidgetArea;
    case DockManager::Placement::Top: return Qt::TopDockWidgetArea;
    case DockManager::Placement::Right: return Qt::RightDockWidgetArea;
    default: return Qt::BottomDockWidgetArea;
    }
}

// The manager's own framing of a saved arrangement: what the window's state does not hold (who
// owns the four corners) and a digest of the window's state, so that damaged bytes are refused
// before anything is applied.
constexpr char kStateMagic[4] = {'T', 'S', 'D', 'K'};
constexpr quint16 kStateFormat = 1;
constexpr Qt::Corner kCorners[4] = {Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomLeftCorner, Qt::BottomRightCorner};

// The two areas that may own each corner.
bool cornerAreaValid(Qt::Corner corner, int area)
{
    const int vertical = (corner == Qt::TopLeftCorner || corner == Qt::TopRightCorner) ? Qt::TopDockWidgetArea
                                                                                       : Qt::BottomDockWidgetArea;
    const int horizontal = (corner == Qt::TopLeftCorner || corner == Qt::BottomLeftCorner) ? Qt::LeftDockWidgetArea
                                                                                          : Qt::RightDockWidgetArea;
    return area == vertical || area == horizontal;
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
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
    dock->setTitleBarWidget(new DockCaption(dock));
    dock->setWidget(content);
    dock->installEventFilter(this);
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
    foldCaptions();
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

bool DockManager::rearrange(const std::function<bool()>& change)
{
    mainWindow->setUpdatesEnabled(false);
    const bool result = change();
    mainWindow->setUpdatesEnabled(true);
    for (QDockWidget* dock : dockList) {
        if (!dock->updatesEnabled())
            dock->setUpdatesEnabled(true);
    }
    return result;
}

void DockManager::setStyleSheet(const QString& styleSheet)
{
    mainWindow->setStyleSheet(styleSheet);
}

QByteArray DockManager::saveState(int version) const
{
    const QByteArray windowState = mainWindow->saveState(version);
    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    out.writeRawData(kStateMagic, sizeof kStateMagic);
    out << kStateFormat << qint32(version);
    for (Qt::Corner corner : kCorners)
        out << quint8(mainWindow->corner(corner));
    out << digestOf(windowState) << windowState;
    return state;
}

bool DockManager::restoreState(const QByteArray& state, int version)
{
    QDataStream in(state);
    char magic[sizeof kStateMagic] = {};
    if (in.readRawData(magic, sizeof magic) != int(sizeof magic) || !std::equal(magic, magic + sizeof magic, kStateMagic))
        return false;
    quint16 format = 0;
    qint32 savedVersion = 0;
    in >> format >> savedVersion;
    if (in.status() != QDataStream::Ok || format != kStateFormat || savedVersion != version)
        return false;
    quint8 owners[4] = {};
    for (int i = 0; i < 4; ++i) {
        in >> owners[i];
        if (!cornerAreaValid(kCorners[i], owners[i]))
            return false;
    }
    QByteArray digest;
    QByteArray windowState;
    in >> digest >> windowState;
    if (in.status() != QDataStream::Ok || !in.atEnd() || windowState.isEmpty() || digest != digestOf(windowState))
        return false;

    if (!mainWindow->restoreState(windowState, version))
        return false;
    for (int i = 0; i < 4; ++i)
        mainWindow->setCorner(kCorners[i], Qt::DockWidgetArea(owners[i]));
    watchTabBars();
    foldCaptions();
    for (QDockWidget* dock : dockList) {
        if (dock->isFloating() && !dock->isHidden())
            keepOnScreen(dock);
    }
    return true;
}

void DockManager::clearArrangement()
{
    for (QDockWidget* dock : dockList) {
        dock->setFloating(false);
        mainWindow->removeDockWidget(dock);
    }
}

void DockManager::setBottomSpansWindow(bool spans)
{
    mainWindow->setCorner(Qt::BottomLeftCorner, spans ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea);
    mainWindow->setCorner(Qt::BottomRightCorner, spans ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea);
}

void DockManager::floatDock(QDockWidget* dock, const QRect& geometry)
{
    dock->setFloating(true);
    dock->setGeometry(geometry);
    keepOnScreen(dock);
}

void DockManager::keepOnScreen(QDockWidget* dock)
{
    const QRect frame = dock->frameGeometry();
    QRegion shown;
    for (QScreen* screen : QGuiApplication::screens())
        shown += screen->availableGeometry();
    if (frame.isEmpty() || QRegion(frame).subtracted(shown).isEmpty())
        return;
    QScreen* home = mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!home)
        return;
    const QRect area = home->availableGeometry();
    // The frame may be larger than the window inside it; both shrink by the same amount.
    const QSize frameExtra = frame.size() - dock->size();
    const QSize size = frame.size().boundedTo(area.size());
    if (size != frame.size())
        dock->resize(size - frameExtra);
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - size.height());
    dock->move(x, y);
}

void DockManager::foldCaptions()
{
    for (QDockWidget* dock : dockList) {
        auto* caption = dynamic_cast<DockCaption*>(dock->titleBarWidget());
        if (!caption)
            continue;
        // The window shows a tab per open dock of a group as soon as two of them are open.
        bool tabbed = false;
        if (!dock->isFloating() && !dock->isHidden()) {
            for (QDockWidget* other : mainWindow->tabifiedDockWidgets(dock))
                tabbed = tabbed || (!other->isHidden() && !other->isFloating());
        }
        caption->setFolded(tabbed);
    }
}

void DockManager::watchTabBars()
{
    // The window creates the tab bars of tabbed areas itself, as direct children.
    for (QTabBar* bar : mainWindow->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
        watchTabBar(bar);
}

void DockManager::watchTabBar(QTabBar* bar)
{
    bar->removeEventFilter(this);
    bar->installEventFilter(this);
    // The strip is the band; the window would draw a base line beside the tabs.
    bar->setDrawBase(false);
}

bool DockManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* dock = qobject_cast<QDockWidget*>(watched);
        if (dock && dock->isFloating() && dockList.contains(dock))
            keepOnScreen(dock);
        return false;
    }
    if (watched == mainWindow) {
        // Every change of the docks' arrangement, opening and closing included, asks the window
        // to lay its docks out again.
        if (event->type() == QEvent::LayoutRequest)
            foldCaptions();
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (auto* bar = qobject_cast<QTabBar*>(child))
                watchTabBar(bar);
        }
        return false;
    }
    auto* bar = qobject_cast<QTabBar*>(watched);
    const bool middleRelease = event->type() == QEvent::MouseButtonRelease &&
                               static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    const bool leftDoubleClick = event->type() == QEvent::MouseButtonDblClick &&
                                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (!bar || !(middleRelease || leftDoubleClick))
        return false;
    const int index = bar->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    // Tabs show their dock's title; titles are unique among the docks.
    QDockWidget* dock = index >= 0 ? findDock(bar->tabText(index)) : nullptr;
    if (!dock)
        return false;
    if (middleRelease)
        closeDock(dock);
    else
        // A tabbed dock has no caption to drag it by: it floats from its tab, as from a caption.
        dock->setFloating(true);
    return true;
}

} // namespace tsln
