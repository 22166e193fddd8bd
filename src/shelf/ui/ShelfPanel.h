#pragma once

#include "panels/kit/ProjectObserver.h"
#include "shelf/ImageImport.h"
#include "shelf/ThumbnailCache.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QFrame;
class QMimeData;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace tsln {

class Project;
class ShelfAlphasTab;
class ShelfBakesTab;
class ShelfFillLayersTab;
class ShelfImagesTab;
class ShelfSmartMaterialsTab;
class WindowContext;

// The shelf dock: a strip of tabs over the asset library and the open project, one class per tab
// (ShelfAlphasTab, ShelfFillLayersTab, ShelfSmartMaterialsTab, ShelfImagesTab, ShelfBakesTab).
// Tabs are inserted in the order Alphas, Fill Layers, Smart Materials, Images, Bakes; the frame
// hands them the project, rebuilds them, watches their library folders and holds what they share:
// the modal steps, the drags, the thumbnail cache and the window context, the tabs' one door to
// the document (its session's operations, read-backs and bake signals, and the edit gate).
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

    // Every modal step of the shelf's actions, each defaulting to the real dialog with the panel as
    // parent. Tests replace them. After each step an action finds its data again by id or path and
    // stops when the project was replaced meanwhile.
    struct Modals
    {
        std::function<QStringList(QWidget* parent, const QString& caption, const QString& filter)> chooseFiles;
        std::function<std::optional<ImportChoice>(QWidget* parent, int fileCount, AssetKind proposed)> askImport;
        // The confirmed text, nothing on Cancel.
        std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                             const QString& text)>
            askText;
        // True only for Yes.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
        // "Replace" or "Cancel"; true only for Replace.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> askReplace;
        // The files a batch refused, with their reasons.
        std::function<void(QWidget* parent, const QString& text)> reportRefused;
        // Hands a folder's URL to the desktop (Reveal in folder).
        std::function<void(const QUrl& url)> openUrl;
    };

    // Registers with `context` as a project observer; the bake tab follows the context's session
    // from here on.
    explicit ShelfPanel(WindowContext& context, QWidget* parent = nullptr);
    ~ShelfPanel() override;

    // ProjectObserver
    void setProject(Project* project) override;
    void refresh() override;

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

    Modals& modals() { return m_modals; }

    // ---- The tabs, one class each. The frame hands the project to the tabs that hold some of it
    // (Images, Bakes) and passes its refresh on to the tabs that follow the document (Bakes, Alphas).
    ShelfAlphasTab& alphas() const { return *m_alphas; }
    ShelfFillLayersTab& fillLayers() const { return *m_fillLayers; }
    ShelfSmartMaterialsTab& smartMaterials() const { return *m_smartMaterials; }
    ShelfImagesTab& images() const { return *m_images; }
    ShelfBakesTab& bakes() const { return *m_bakes; }

    // ---- What the tabs share.

    // The door to the document: the session's operations, read-backs and signals.
    WindowContext& context() const { return m_context; }
    // Asks the context's gate before a tab changes the document (imports into the project, image
    // renames and removals, the stamp's import, the mesh-map slots).
    bool mayEdit() const;
    // Counts replacements of the project: thumbnails and actions of an old one must not reach the new.
    std::uint64_t projectGeneration() const { return m_projectGeneration; }
    // Whether the project is still the one an action began with.
    bool sameProject(Project* project, std::uint64_t generation) const
    {
        return m_project == project && m_projectGeneration == generation;
    }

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

    WindowContext& m_context;
    Project* m_project = nullptr;
    QTabWidget* m_tabs = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_libraryChange = nullptr;
    std::vector<Tab> m_tabList;
    int m_holdDepth = 0;
    bool m_flushQueued = false;
    DragRunner m_dragRunner;
    Modals m_modals;
    std::uint64_t m_projectGeneration = 0;

    std::unique_ptr<ShelfAlphasTab> m_alphas;
    std::unique_ptr<ShelfFillLayersTab> m_fillLayers;
    std::unique_ptr<ShelfSmartMaterialsTab> m_smartMaterials;
    std::unique_ptr<ShelfImagesTab> m_images;
    std::unique_ptr<ShelfBakesTab> m_bakes;

    // Last: destroyed first, so no thumbnail reaches a tile while the panel goes.
    ThumbnailCache m_thumbnails;
};

} // namespace tsln
