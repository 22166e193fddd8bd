#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QDockWidget;
class QMainWindow;
class QMenu;

namespace tsln {

class DockManager;

// The main window's dock layouts and its geometry: the layout stored at exit and restored at start,
// the built-in workspaces, the ones the user saves by name (the Workspace menu) and Window › Reset
// Layout. Each apply and restore returns whether a layout was applied.
class Workspaces : public QObject
{
    Q_OBJECT

public:
    explicit Workspaces(QMainWindow& window);

    // The Workspace menu, filled now and again after every save or delete.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }
    // The window's docks once they exist, and those its first arrangement closes.
    void setDocks(DockManager* docks, const QList<QDockWidget*>& closedAtStart);
    const QList<QDockWidget*>& docksClosedAtStart() const { return m_closedAtStart; }

    // The geometry stored at the last exit, else the first size.
    void restoreWindowGeometry();
    // The start-up layout: the stored one, else the default one, else the first arrangement with
    // its closed docks and, when no layout is stored, the first-start share of the width.
    void restoreStartupLayout();
    bool applyDefaultWorkspace();
    // `row` of the named built-in workspaces.
    bool applyBuiltinWorkspace(int row);
    bool applyCustomWorkspace(const QString& name);
    void saveCurrentWorkspace();
    // Forgets the stored layout, so that the next start uses the default one.
    void resetLayout();
    // At a normal exit: the layout (unless it was reset in this run) and the window's geometry.
    void storeLayoutAtExit();

signals:
    // A layout was restored or applied (saved layouts carry the tool options bar's visibility of
    // when they were stored).
    void rearranged();

private:
    bool restoreDockLayout();
    void saveDockLayout();
    bool restoreWorkspaceBlob(const QByteArray& blob);
    void applyDefaultClosedDocks();
    void deleteCustomWorkspace();
    void rebuildMenu();
    void showNotice(const QString& text) const;
    void scheduleFirstStartDockSizes();

    QMainWindow& m_window;
    DockManager* m_docks = nullptr;
    QList<QDockWidget*> m_closedAtStart;
    QMenu* m_menu = nullptr;
    bool m_resetRequested = false; // no layout is stored at exit for the rest of the run
};

} // namespace tsln
