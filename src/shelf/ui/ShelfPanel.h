#pragma once

#include "panels/kit/ProjectObserver.h"
#include "shelf/ImageImport.h"
#include "shelf/ThumbnailCache.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QFileSystemWatcher;
class QFrame;
class QMimeData;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace tsln {

class EditGate;
class ImagesDropArea;
class Project;
class SelectableTile;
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

    explicit ShelfPanel(QWidget* parent = nullptr);
    ~ShelfPanel() override;

    // ProjectObserver
    void setProject(Project* project) override;
    void refresh() override;

    // The 3D view; the window may destroy it before the shelf.
    void setViewport(Viewport3D* viewport);
    // Asked before a tab changes the document (imports into the project, image renames and
    // removals, the stamp's import, the mesh-map slots); none lets every edit through.
    void setEditGate(const EditGate* gate) { m_editGate = gate; }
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

    Modals& modals() { return m_modals; }

    // ---- Alphas tab (ShelfAlphasTab.cpp).
    QWidget* alphasPage() const;
    // Rebuilds the grid (held while a menu, dialog or drag is open).
    void refreshAlphasTab();
    // Outlines the tile of the brush's stamp.
    void refreshAlphasTilesSelection();
    // The page's drop: the files are imported as alphas.
    void importAlphaFiles(const QStringList& files) { importAssetFiles(files, AssetKind::Alpha); }
    // What a left press on a stamp tile does: the key becomes the brush stamp; a library file is
    // imported as a project alpha first.
    void pickStamp(const QString& key);
    // Project and library alpha tiles still waiting for their picture, the ones still to be made
    // included.
    int alphaThumbnailsPending() const;
    // Library alpha tiles the last rebuild has yet to make; they arrive in batches from the event loop.
    int alphaTilesQueued() const { return int(m_libraryAlphasToAdd.size()); }
    // Library alpha tiles made per event-loop turn.
    static constexpr int kLibraryAlphaBatch = 64;

    // ---- Fill Layers tab (ShelfFillLayersTab.cpp).
    const QString& selectedFillLayerKey() const { return m_selectedFillLayerKey; }

    // ---- Image import and the Images tab (ShelfImagesTab.cpp); thin wrappers over shelf/ImageImport.h.
    std::uint32_t importImageFile(const QString& path, ImportRefusal* why = nullptr, QString* readerReason = nullptr);
    bool isImageAlreadyImported(const QString& path) const;
    bool importToLibrary(const QString& path, const QString& category);
    // Asks kind and scope once, imports every file, announces, rebuilds and reports refused files.
    void importAssetFiles(const QStringList& files, AssetKind proposedKind);
    void importImageFiles(const QStringList& files) { importAssetFiles(files, AssetKind::Texture); }
    void onImportImage();
    void renameImage(std::uint32_t id);
    void removeImage(std::uint32_t id);
    void saveImageToLibrary(std::uint32_t id);
    void selectImage(const QString& key);
    const QString& selectedImageKey() const { return m_selectedImageKey; }
    QWidget* imagesPage() const;
    // Rebuilds the Images page when what it shows changed since its last rebuild (held while a
    // menu, dialog or drag is open).
    void refreshImagesTab();
    // How many times the Images page was rebuilt (tests and benchmarks).
    int imagesRebuilds() const { return m_imagesRebuilds; }
    // Project-image and library tiles still waiting for their picture.
    int imageThumbnailsPending() const;

    // ---- Smart Materials tab (ShelfSmartMaterialsTab.cpp).
    QWidget* smartMaterialsPage() const { return m_smartMaterialsPage; }
    void refreshSmartMaterialsTab();
    void renameSmartMaterial(const QString& path);
    void deleteSmartMaterial(const QString& path);
    void revealSmartMaterial(const QString& path);
    void selectSmartMaterial(const QString& path);
    const QString& selectedSmartMaterialKey() const { return m_selectedSmartMaterialKey; }
    // The context menu's entries for a file: Rename and Delete only in the primary library root,
    // whose folders are the only ones written; the additional roots are read-only.
    QStringList smartMaterialMenuEntries(const QString& path) const;
    int smartMaterialThumbnailsPending() const;

    // ---- Bakes tab (ShelfBakesTab.cpp): the filled mesh-map slots, as tiles keyed set * 256 + map.
    QWidget* bakesPage() const { return m_bakesPage; }
    void refreshBakesTab();
    // The slot menu, modal at `globalPos`; its choice is applied by (set, map) once it has closed.
    void showBakeSlotMenu(int set, int map, const QPoint& globalPos);
    // `flip` -1 keeps the slot's flag, 0 or 1 sets it.
    void assignSlotImage(int set, int map, std::uint32_t imageId, int flip);
    void setSlotFlipY(int set, int map, bool flip);
    void clearSlot(int set, int map);
    void selectBakeTile(const QString& key);
    const QString& selectedBakeKey() const { return m_selectedBakeKey; }
    // The thumbnail kept for a slot; null when none was read since the last invalidation.
    QPixmap bakeThumbnail(int set, int map) const;
    // How many times the Bakes page was rebuilt (tests).
    int bakesRebuilds() const { return m_bakesRebuilds; }

private:
    struct Tab
    {
        TabSpec spec;
        bool rebuildPending = false;
    };

    bool mayEdit() const;
    Tab* tabFor(QWidget* page);
    void runHeldRebuilds();
    void onCurrentTabOrLibraryChanged();
    void watchLibraryFolders();

    QWidget* buildFillLayersTab();
    void selectFillLayerTile(const QString& key);

    QWidget* buildSmartMaterialsTab();
    void rebuildSmartMaterialsTab();

    QWidget* buildImagesTab();
    void rebuildImagesIfChanged();
    // The project and its images, with the library listing (path|size|mtime lines).
    QString imagesSignature(const QStringList& listing) const;
    void requestProjectThumbnail(std::uint32_t id);
    // An edit of the project's images: documentChanged while the notifier is ready, and the
    // viewport's unsaved mark.
    void announceImageEdit();
    // Whether the project is still the one an action began with.
    bool sameProject(Project* project, std::uint64_t generation) const
    {
        return m_project == project && m_projectGeneration == generation;
    }
    void reportRefusedFiles(const std::vector<RefusedFile>& refused);

    QWidget* buildAlphasTab();
    void rebuildAlphasTab();
    // A project image's picture arrived: its alpha tile, if any, shows it in grey.
    void showAlphaThumbnail(std::uint32_t id, const QPixmap& picture);
    void queueLibraryAlphaBatch();
    // Makes the next batch of library tiles when rebuild `build` is still the last one.
    void addLibraryAlphaBatch(std::uint64_t build);

    QWidget* buildBakesTab();
    void rebuildBakesTab();
    void addBakeSetSection(QVBoxLayout* layout, int set, int& tiles);
    void bakesProjectChanged();
    void bakesViewportChanged();
    void bakesFollowActiveSet();
    // Drops the thumbnails of the maps in `mask` in every set (0: every thumbnail).
    void dropBakeThumbnails(std::uint32_t mask);
    void onBakeStateChanged(int set, int map);
    void announceSlotChange(int set, int map);

    Project* m_project = nullptr;
    QPointer<Viewport3D> m_viewport;
    const EditGate* m_editGate = nullptr;
    QTabWidget* m_tabs = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_libraryChange = nullptr;
    std::vector<Tab> m_tabList;
    int m_holdDepth = 0;
    bool m_flushQueued = false;
    DragRunner m_dragRunner;

    QList<QPointer<SelectableTile>> m_fillLayerTiles;
    QString m_selectedFillLayerKey;

    QWidget* m_smartMaterialsPage = nullptr;
    QList<QPointer<SelectableTile>> m_smartMaterialTiles;
    QString m_selectedSmartMaterialKey;

    ImagesDropArea* m_alphasPage = nullptr;
    QList<QPointer<QFrame>> m_stampTiles;
    QString m_appliedStampKey; // the key the tiles' outlines show
    QString m_alphasShown;     // what the last rebuild showed; a switch with nothing changed keeps it
    bool m_alphasFirstShown = false; // nothing is listed or made before the tab is first shown
    std::uint64_t m_alphasBuild = 0; // counts rebuilds; a batch of an earlier one stops
    QPointer<QWidget> m_alphasGrid;
    int m_alphasNextCell = 0;         // the grid index of the next library tile
    QStringList m_libraryAlphasToAdd; // library files whose tiles are still to be made, in grid order

    Modals m_modals;
    std::uint64_t m_projectGeneration = 0;

    ImagesDropArea* m_imagesPage = nullptr;
    QList<QPointer<SelectableTile>> m_imageTiles;
    QString m_selectedImageKey;
    QString m_imagesShown; // what the last rebuild showed (empty before the first); a switch with nothing changed keeps it
    int m_imagesRebuilds = 0;
    // Project thumbnails by image id, shared with the Alphas tab; a null pixmap is a broken image.
    std::unordered_map<std::uint32_t, QPixmap> m_imageThumbnails;
    std::unordered_set<std::uint32_t> m_imageThumbnailJobs; // ids whose picture is being made

    QWidget* m_bakesPage = nullptr;
    QList<QPointer<SelectableTile>> m_bakeTiles;
    QString m_selectedBakeKey;
    QHash<int, QPixmap> m_bakeThumbs; // read-back thumbnails, 64 x 64, by set * 256 + map
    bool m_showAllBakeSets = true;
    int m_lastActiveSet = -2; // differs from every real pair, so the first refresh rebuilds
    int m_lastSetCount = -1;
    int m_bakesRebuilds = 0;
    bool m_bakeStateRebuildQueued = false;
    bool m_announcingSlotChange = false;
    QMetaObject::Connection m_bakeFinishedConnection;
    QMetaObject::Connection m_bakeStateConnection;

    // Last: destroyed first, so no thumbnail reaches a tile while the panel goes.
    ThumbnailCache m_thumbnails;
};

// A grey copy of a picture, alpha kept: the luma 0.2126 R + 0.7152 G + 0.0722 B of the 0..255
// components, rounded half away from zero. A null picture is returned as it is.
QPixmap desaturatedAlphaThumb(const QPixmap& picture);

} // namespace tsln
