#pragma once

#include "panels/kit/ProjectObserver.h"
#include "shelf/ThumbnailCache.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QFileSystemWatcher;
class QMimeData;
class QTabWidget;
class QTimer;

namespace tsln {

class FillLayerTile;
class Project;
class Viewport3D;

// The shelf dock: a strip of tabs over the asset library and the open project. Tabs are inserted
// in the order Alphas, Fill Layers, Smart Materials, Images, Bakes as their files register them;
// the frame hands them the project, rebuilds them and watches their library folders.
//
// Rebuilds replace tiles, so they never run while a shelf menu, dialog or drag is open (each runs
// a nested event loop with a tile's handler still on the stack): a rebuild asked for meanwhile is
// held and runs once, from the event loop, after the last of them closes.
class ShelfPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // Where a tab sits among the shelf's tabs.
    enum class TabSlot { Alphas, FillLayers, SmartMaterials, Images, Bakes };

    struct TabSpec
    {
        TabSlot slot = TabSlot::Alphas;
        QString title;
        QWidget* page = nullptr;
        std::function<void()> rebuild; // empty: the page is never rebuilt
        bool followsProject = false;   // rebuilt by setProject
        QStringList categories;        // library category folders whose changes rebuild it
    };

    // Runs a drag: owns `data`, returns the drop action. Tests replace it to capture the data.
    using DragRunner = std::function<Qt::DropAction(QMimeData* data, const QPixmap& picture, const QPoint& hotSpot)>;

    explicit ShelfPanel(QWidget* parent = nullptr);
    ~ShelfPanel() override;

    // ProjectObserver
    void setProject(Project* project) override;
    void refresh() override;

    // The 3D view; the window may destroy it before the shelf.
    void setViewport(Viewport3D* viewport);
    Viewport3D* viewport() const;
    Project* project() const { return m_project; }

    // The library settings changed: watch the new folders and rebuild the current tab now.
    void libraryChanged();

    QTabWidget* tabs() const { return m_tabs; }
    ThumbnailCache& thumbnails() { return m_thumbnails; }

    // ---- The frame for the tab files.

    // Inserts a tab at its slot's place.
    void addTab(TabSpec spec);
    // Rebuilds `page` now, or once the open shelf menus, dialogs and drags have closed.
    void requestRebuild(QWidget* page);

    // Keeps rebuilds waiting while it lives: hold one around every menu, dialog and drag started
    // from a tile (their nested event loops run with the tile's handler on the stack).
    class RebuildHold
    {
    public:
        explicit RebuildHold(ShelfPanel& panel);
        ~RebuildHold();
        RebuildHold(const RebuildHold&) = delete;
        RebuildHold& operator=(const RebuildHold&) = delete;

    private:
        QPointer<ShelfPanel> m_panel;
    };
    bool rebuildsHeld() const { return m_holdDepth > 0; }

    // Runs a tile's drag with the copy action under a RebuildHold; the panel owns the drag.
    Qt::DropAction runDrag(QMimeData* data, const QPixmap& picture, const QPoint& hotSpot);
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

    // Quiet time after the last change in a watched folder before the current tab rebuilds.
    static constexpr int kLibraryChangeDelayMs = 250;

    // ---- Fill Layers tab (ShelfFillLayersTab.cpp).
    const QString& selectedFillLayerKey() const { return m_selectedFillLayerKey; }

private:
    struct Tab
    {
        TabSpec spec;
        bool rebuildPending = false;
    };

    Tab* tabFor(QWidget* page);
    void runHeldRebuilds();
    void onCurrentTabOrLibraryChanged();
    void watchLibraryFolders();

    QWidget* buildFillLayersTab();
    void selectFillLayerTile(const QString& key);

    Project* m_project = nullptr;
    QPointer<Viewport3D> m_viewport;
    QTabWidget* m_tabs = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_libraryChange = nullptr;
    std::vector<Tab> m_tabList;
    int m_holdDepth = 0;
    bool m_flushQueued = false;
    DragRunner m_dragRunner;

    QList<QPointer<FillLayerTile>> m_fillLayerTiles;
    QString m_selectedFillLayerKey;

    // Last: destroyed first, so no thumbnail reaches a tile while the panel goes.
    ThumbnailCache m_thumbnails;
};

} // namespace tsln
