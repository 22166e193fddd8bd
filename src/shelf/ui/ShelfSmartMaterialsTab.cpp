// The Smart Materials tab: the ".tsmat" files of every library root, dragged onto the 3D view to
// apply them; renamed and deleted only in the primary root.
#include "ShelfSmartMaterialsTab.h"

#include "SelectableTile.h"
#include "ShelfPage.h"
#include "ShelfPanel.h"

#include "io/ArchiveThumbnail.h"
#include "shelf/AssetLibrary.h"
#include "shelf/LibraryFiles.h"
#include "shelf/ShelfPayloads.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace tsln {

namespace {

// The size asked of the thumbnail cache with every request; paintContent scales whatever arrives
// down or up to the tile, so the two sizes need not match.
constexpr int kThumbnailEdge = 256;
constexpr int kSmartMaterialsPageTag = 3; // the cache's job tag of this page

// Only the last suffix goes: "oak.v2.tsmat" shows as "oak.v2", so dots inside a name survive
// display and renaming.
QString materialName(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

} // namespace

// One library file on the page. The tile keeps no link to the tab: its menu reaches the tab
// through the panel, and a renamed file gets a new tile from the next rebuild.
class SmartMaterialTile : public PictureTile
{
    Q_OBJECT

public:
    SmartMaterialTile(ShelfPanel& panel, const QString& path, QWidget* parent)
        : PictureTile(panel, path, parent), path(path), name(materialName(path))
    {
        setFixedSize(kShelfTileSide, kShelfTileSide);
        setCursor(Qt::OpenHandCursor);
        setToolTip(ShelfPanel::tr("%1 — drag onto the model to apply (right-click for more)").arg(name));
    }

    // Identifies the tile everywhere: drag payload, thumbnail request, selection key and menu
    // actions all use this absolute path.
    const QString path;
    const QString name;

protected:
    // The path travels as UTF-8 bytes under the shelf's own mime type, so a drop target has to
    // decode it the same way.
    QMimeData* dragData() const override
    {
        auto* data = new QMimeData;
        data->setData(QLatin1String(kSmartMaterialMime), path.toUtf8());
        data->setText(QStringLiteral("smart material: ") + name);
        return data;
    }

    void paintContent(QPainter& painter, const QRect& r) override
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(r, QColor(0x28, 0x28, 0x28));
        // Leaves 4 pixels at the left, top and right and 20 at the bottom: a 100 by 100 tile gives
        // a picture area of 92 by 76.
        const QRect picture = r.adjusted(4, 4, -4, -20);
        // A plain grey block stands in for as long as the tile has no picture.
        if (thumbnail().isNull()) {
            painter.fillRect(picture, QColor(72, 72, 82));
        } else {
            const QPixmap scaled =
                thumbnail().scaled(picture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // Keeping the aspect ratio can leave one side short, so the picture is centred. In an
            // area 92 wide starting at 4, right() is 95 and the middle 49; a picture 76 wide is
            // drawn from x = 11.
            painter.drawPixmap((picture.left() + picture.right()) / 2 - scaled.width() / 2,
                               (picture.top() + picture.bottom()) / 2 - scaled.height() / 2, scaled);
        }
    }

    void paintOverlay(QPainter& painter, const QRect& r) override { paintTileLabelBand(painter, r, name); }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // The menu belongs to the panel and the chosen entry acts by path once it has closed.
        ShelfPanel& shelf = panel();
        // A copy, because rename and delete end by asking for a rebuild that replaces this tile,
        // while they hold the path only by reference.
        const QString file = path;
        const QString chosen =
            execMenu(shelf.smartMaterials().smartMaterialMenuEntries(file), event->globalPos());
        // Entries are recognised by their translated text, so these strings must stay identical to
        // those in smartMaterialMenuEntries. A text that matches none does nothing.
        if (chosen == ShelfPanel::tr("Rename…"))
            shelf.smartMaterials().renameSmartMaterial(file);
        else if (chosen == ShelfPanel::tr("Delete"))
            shelf.smartMaterials().deleteSmartMaterial(file);
        else if (chosen == ShelfPanel::tr("Reveal in folder"))
            shelf.smartMaterials().revealSmartMaterial(file);
    }
};

ShelfSmartMaterialsTab::ShelfSmartMaterialsTab(ShelfPanel& shelf) : m_shelf(shelf) {}

// Makes only the scrolling frame and its hint; tiles come with the first rebuild. The page has no
// parent yet, so the caller must take it over. The scroll name has to match the one
// rebuildSmartMaterialsTab looks up.
QWidget* ShelfSmartMaterialsTab::buildSmartMaterialsTab()
{
    auto* page = new QWidget;
    makeScrollingShelfPage(
        page, QStringLiteral("smartMaterialsScroll"),
        ShelfPanel::tr("Saved materials from your library. Drag one onto the model to apply. (Right-click a "
                       "folder ▸ Save as Smart Material to add one; set the library folder in Preferences ▸ "
                       "Library.)"));
    m_smartMaterialsPage = page;
    return page;
}

// Goes through the panel rather than calling rebuildSmartMaterialsTab directly, so that tiles are
// not replaced while a menu, dialog or drag is open.
void ShelfSmartMaterialsTab::refreshSmartMaterialsTab()
{
    m_shelf.requestRebuild(m_smartMaterialsPage);
}

// Reads the library folders afresh and makes new tiles; nothing of the old ones is reused except
// the selected path, which the tab keeps.
void ShelfSmartMaterialsTab::rebuildSmartMaterialsTab()
{
    QVBoxLayout* pageLayout = scrollingShelfLayout(m_smartMaterialsPage, QStringLiteral("smartMaterialsScroll"));
    if (!pageLayout)
        return;
    m_smartMaterialTiles.clear();
    // Requests still queued for the old tiles are dropped before new ones are made; the tag limits
    // this to the present page.
    m_shelf.thumbnails().dropQueued(kSmartMaterialsPageTag);
    QVBoxLayout* layout = restartShelfPageContent(pageLayout, 1); // the hint stays
    // Must stay a named local: its destructor then runs after the content is filled, on the early
    // return for an empty library too.
    const ShelfContentShownAtEnd shownAtEnd(layout);
    QWidget* content = layout->parentWidget();

    QStringList paths;
    // Files are sorted by name within each folder, not across folders. The same file name in two
    // roots gives two tiles, told apart by their full paths.
    for (const QString& dir : AssetLibrary::categoryDirsForScan(QString::fromLatin1(AssetLibrary::kSmartMaterials))) {
        for (const QFileInfo& info : QDir(dir).entryInfoList({QStringLiteral("*.tsmat")}, QDir::Files, QDir::Name))
            paths.append(info.absoluteFilePath());
    }
    if (paths.isEmpty()) {
        layout->addWidget(makeShelfNote(
            ShelfPanel::tr("No smart materials yet. Right-click a folder ▸ Save as Smart Material."),
            content));
        return;
    }
    QGridLayout* grid = makeShelfTileGrid(content);
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        auto* tile = new SmartMaterialTile(m_shelf, path, grid->parentWidget());
        tile->setSelected(path == m_selectedSmartMaterialKey);
        tile->onClick = [this, path] { selectSmartMaterial(path); };
        m_smartMaterialTiles.append(tile);
        addShelfTile(grid, tile, i);
        // The loader works from its own copy of the path and touches no widget. The second lambda
        // holds a bare tile pointer, so it must not run once the tile is gone.
        m_shelf.thumbnails().request(
            path, kThumbnailEdge, [path] { return readArchiveThumbnail(path); }, tile,
            [tile](const QPixmap& picture) { tile->setThumbnail(picture); }, kSmartMaterialsPageTag);
    }
    layout->addWidget(grid->parentWidget());
}

int ShelfSmartMaterialsTab::smartMaterialThumbnailsPending() const
{
    return tilesWaitingForPicture(m_smartMaterialTiles);
}

// The key is stored apart from the tiles, so the next rebuild can mark the same file again.
void ShelfSmartMaterialsTab::selectSmartMaterial(const QString& path)
{
    m_selectedSmartMaterialKey = path;
    selectTileByKey(m_smartMaterialTiles, path);
}

QStringList ShelfSmartMaterialsTab::smartMaterialMenuEntries(const QString& path) const
{
    // Both sides are made absolute and cleaned, then compared as text. A file directly in the
    // primary root's smart material folder is writable; one in a subfolder of it or in another
    // root is not.
    const QString primary = QDir::cleanPath(
        QDir(QDir(AssetLibrary::primaryRoot()).absolutePath()).filePath(QString::fromLatin1(AssetLibrary::kSmartMaterials)));
    const bool writable = QDir::cleanPath(QFileInfo(path).absolutePath()) == primary;
    QStringList entries;
    if (writable)
        entries << ShelfPanel::tr("Rename…") << ShelfPanel::tr("Delete");
    entries << ShelfPanel::tr("Reveal in folder");
    return entries;
}

// Checks the menu's rule again, since callers other than the menu can reach this. The file stays
// in its folder and keeps its suffix; a cancelled dialog or a name that is empty after cleaning
// changes nothing.
void ShelfSmartMaterialsTab::renameSmartMaterial(const QString& path)
{
    if (!smartMaterialMenuEntries(path).contains(ShelfPanel::tr("Rename…")))
        return; // an additional root is read-only
    std::optional<QString> typed;
    {
        // The braces end the hold with the dialog, so it does not delay the refresh below.
        ShelfPanel::RebuildHold hold(m_shelf);
        typed = m_shelf.modals().askText(&m_shelf, ShelfPanel::tr("Rename Smart Material"),
                                         ShelfPanel::tr("New name:"), materialName(path));
    }
    if (!typed)
        return;
    const QString name = cleanLibraryFileName(*typed);
    if (name.isEmpty())
        return;
    const QString renamed = QFileInfo(path).dir().filePath(name + QStringLiteral(".tsmat"));
    // Has to precede the exists test, which would find the file itself and warn of a duplicate
    // when the name was left unchanged.
    if (renamed == path)
        return;
    if (QFileInfo::exists(renamed)) {
        ShelfPanel::RebuildHold hold(m_shelf);
        m_shelf.modals().warn(&m_shelf, ShelfPanel::tr("Rename Smart Material"),
                              ShelfPanel::tr("A material named \"%1\" already exists.").arg(name));
        return;
    }
    QFile file(path);
    // QFile::rename never replaces a file, also one created since the test above.
    if (!file.rename(renamed)) {
        ShelfPanel::RebuildHold hold(m_shelf);
        m_shelf.modals().warn(
            &m_shelf, ShelfPanel::tr("Rename Smart Material"),
            ShelfPanel::tr("Could not rename \"%1\": %2").arg(materialName(path), file.errorString()));
    }
    // Reached after a failed rename as well, so the page shows what is really on disk.
    refreshSmartMaterialsTab();
}

// Follows the same pattern as renaming: the rule is checked again, the dialog runs under a hold,
// and the page is refreshed whether or not the removal succeeded.
void ShelfSmartMaterialsTab::deleteSmartMaterial(const QString& path)
{
    if (!smartMaterialMenuEntries(path).contains(ShelfPanel::tr("Delete")))
        return; // an additional root is read-only
    bool yes = false;
    {
        ShelfPanel::RebuildHold hold(m_shelf);
        yes = m_shelf.modals().askYesNo(
            &m_shelf, ShelfPanel::tr("Delete Smart Material"),
            ShelfPanel::tr("Delete \"%1\"? This removes the file from the library.").arg(materialName(path)));
    }
    if (!yes)
        return;
    QFile file(path);
    if (!file.remove()) {
        ShelfPanel::RebuildHold hold(m_shelf);
        m_shelf.modals().warn(
            &m_shelf, ShelfPanel::tr("Delete Smart Material"),
            ShelfPanel::tr("Could not delete \"%1\": %2").arg(materialName(path), file.errorString()));
    }
    refreshSmartMaterialsTab();
}

void ShelfSmartMaterialsTab::revealSmartMaterial(const QString& path)
{
    // Calling an empty std::function would throw, so without a handler nothing happens. The
    // containing folder is opened, not the file.
    if (m_shelf.modals().openUrl)
        m_shelf.modals().openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace tsln

#include "ShelfSmartMaterialsTab.moc"
