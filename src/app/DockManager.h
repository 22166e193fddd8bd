#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QDockWidget;
class QMainWindow;
class QRect;
class QTabBar;
class QWidget;

namespace tsln {

// The main window's docking: a central widget that can never be closed, moved or floated, and
// named docks around it. Every dock is created from its title, which is also its object name, so
// saved arrangements find docks by these exact texts. Docks can be closed, moved and floated, but
// their title bars and tabs carry no close or float buttons: they are closed from the Window menu
// (each dock's own show/hide action) or by a middle click on their tab. A dock shows its title once:
// on its caption, or on its tab when it shares its area with others; it floats by a double click on
// either.
class DockManager : public QObject
{
    Q_OBJECT

public:
    // Where a new dock goes, relative to the central area (no reference dock) or to the area of a
    // reference dock.
    enum class Placement { Left, Right, Top, Bottom, Tab, WindowBottom };

    explicit DockManager(QMainWindow* window);

    QMainWindow* window() const { return mainWindow; }

    // The central widget, titled and named `title`; never listed among the docks.
    void setCentralWidget(QWidget* widget, const QString& title);
    QWidget* centralWidget() const { return central; }

    // A new dock titled `title` (also its object name) holding `content`; not placed yet.
    QDockWidget* createDock(const QString& title, QWidget* content);
    // Places `dock` relative to `reference`'s area, or to the central area when `reference` is
    // null. Left and Top of a reference take the reference's area apart and put it back after
    // the new dock, so they suit building an arrangement, not rearranging a live one. WindowBottom
    // spans the whole width of the window; Tab needs a reference.
    void addDock(QDockWidget* dock, Placement where, QDockWidget* reference = nullptr);
    // Makes `dock` the visible tab of its area.
    void setCurrentTab(QDockWidget* dock);
    // Sets the widths (Qt::Horizontal) or heights (Qt::Vertical) of docks in pixels.
    void resizeDocks(const QList<QDockWidget*>& docks, const QList<int>& sizes, Qt::Orientation orientation);

    QList<QDockWidget*> docks() const { return dockList; }
    QDockWidget* findDock(const QString& title) const;
    // The dock's own checkable show/hide action, checked while the dock is open.
    QAction* toggleAction(QDockWidget* dock) const;
    void closeDock(QDockWidget* dock);

    // Takes every dock out of the arrangement (closed, not floating), to build a new one from
    // scratch with addDock.
    void clearArrangement();
    // Whether the bottom area spans the whole width of the window (it owns both bottom corners)
    // or only the width between the left and right areas.
    void setBottomSpansWindow(bool spans);
    // Floats a placed dock as its own window at `geometry`; it keeps its place to dock back to.
    void floatDock(QDockWidget* dock, const QRect& geometry);
    // Moves a floating dock whose frame is not fully shown by the screens fully onto the main
    // window's screen. Runs by itself whenever a floating dock is shown.
    void keepOnScreen(QDockWidget* dock);

    // Runs `change` with the window's painting paused, so that a rearrangement shows in one go, and
    // returns its result. A dock that turns into a floating window meanwhile does not follow the
    // window's painting back on (a window keeps its own), so every dock gets its painting back too.
    bool rearrange(const std::function<bool()>& change);

    // The docking style sheet; it applies to the docks and their tab bars.
    void setStyleSheet(const QString& styleSheet);

    // The arrangement of every dock (areas, tabs, sizes, floating, open or closed) as bytes, and its
    // restoration; false when the bytes are not an arrangement of this `version`. The bytes are
    // checked completely (header, corners, length, digest) before anything is applied, so bytes
    // that are damaged, truncated or of another program change nothing.
    QByteArray saveState(int version) const;
    bool restoreState(const QByteArray& state, int version);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTabBars();
    void watchTabBar(QTabBar* bar);
    // Folds away the captions of docks that a tab names, and brings back the others.
    void foldCaptions();

    QMainWindow* mainWindow;
    QWidget* central = nullptr;
    QList<QDockWidget*> dockList;
};

} // namespace tsln
