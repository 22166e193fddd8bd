// The Images tab: the project's imported images, the library's textures not yet in the project,
// and the image import of both this tab and the Alphas tab.
#include "ShelfImagesTab.h"

#include "ImagesDropArea.h"
#include "SelectableTile.h"
#include "ShelfAlphasTab.h"
#include "ShelfPage.h"
#include "ShelfPanel.h"

#include "io/UserImageReader.h"
#include "model/Project.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/LibraryFiles.h"
#include "shelf/ShelfPayloads.h"
#include "shelf/ThumbnailProducers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tsln {

namespace {

constexpr int kTileWidth = 80;
constexpr int kTileHeight = 92;
// Both the side of a tile's picture box and the size asked of the thumbnail readers.
constexpr int kPictureSide = 64;
constexpr int kImagesPageTag = 4; // the cache's job tag of this page

// A picture of the image's bytes fitted into 64 x 64 (small images enlarged), read from the header
// first so that a huge image is never decoded whole. Runs on the cache's workers.
QImage projectThumbnail(const QByteArray& bytes)
{
    UserImageReader reader(bytes);
    const QSize full = reader.size();
    // A header that gives no usable size ends in a null image, which the tile shows as an empty
    // box.
    if (!full.isValid() || full.isEmpty())
        return {};
    // Set before read(), so the reader delivers the small picture: 2000 x 1000 comes out as 64 x
    // 32, and 16 x 16 is enlarged to 64 x 64.
    reader.setScaledSize(full.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

// One drag, two forms: the bare id, which a Bakes tile takes to fill its slot, and a texture
// reference to the same image. Project images and library textures share it.
QMimeData* imageDragData(std::uint32_t id, const QString& text)
{
    auto* data = new QMimeData;
    data->setData(QLatin1String(kImageAssetMime), QByteArray::number(id));
    TextureRef ref;
    ref.kind = TextureRef::Kind::Image;
    ref.channel = 4;
    ref.imageAssetId = id;
    data->setData(QLatin1String(kTextureRefMime), textureRefToMime(ref));
    data->setText(text);
    return data;
}

} // namespace

// ---- The drop area.

ImagesDropArea::ImagesDropArea(std::function<void(const QStringList&)> onFilesDropped)
    : QWidget(nullptr), onFilesDropped(std::move(onFilesDropped))
{
    setAcceptDrops(true);
}

// Enter, move and drop all decide by this list, so they agree on what is accepted. Null mime data
// or data without URLs gives an empty list.
QStringList ImagesDropArea::imageFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        // Web addresses have no path on this machine to import from.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Lower-cased so that "PHOTO.PNG" passes too; the suffix is what follows the last dot.
        const QString suffix = QFileInfo(path).suffix().toLower();
        for (const char* accepted : kShelfImageSuffixes) {
            if (suffix == QLatin1String(accepted)) {
                files.append(path);
                // One match is enough; going on could list the file again if a suffix were
                // repeated.
                break;
            }
        }
    }
    return files;
}

void ImagesDropArea::dragEnterEvent(QDragEnterEvent* event)
{
    // Only as a copy: a move would let the other program delete its file.
    if ((event->possibleActions() & Qt::CopyAction) && !imageFiles(event->mimeData()).isEmpty()) {
        // The action is set outright, followed by accept(): acceptProposedAction would take what
        // the other program proposes, which may be a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void ImagesDropArea::dragMoveEvent(QDragMoveEvent* event)
{
    // The same test as on entering, so a drag isn't accepted at one point and refused at the next.
    if ((event->possibleActions() & Qt::CopyAction) && !imageFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWidget::dragMoveEvent(event);
}

void ImagesDropArea::dropEvent(QDropEvent* event)
{
    // A source that doesn't allow copying counts as having no files and goes to the base class.
    const QStringList files = (event->possibleActions() & Qt::CopyAction) ? imageFiles(event->mimeData()) : QStringList();
    if (files.isEmpty()) {
        QWidget::dropEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The batch and its dialog run once the drop has returned to the other program.
    QMetaObject::invokeMethod(
        this,
        [this, files] {
            // The call is queued with this area as its context, so Qt drops it if the area is
            // destroyed first. The lambda has its own copy of the list.
            if (onFilesDropped)
                onFilesDropped(files);
        },
        Qt::QueuedConnection);
}

// ---- Tiles.

// Both image tiles: a 64-pixel picture box, the name below it, the shared selection.
class ImageTileBase : public PictureTile
{
    Q_OBJECT

public:
    // The key is an image id for project images and a file path for library textures. That lets
    // one selection span both kinds.
    ImageTileBase(ShelfPanel& panel, const QString& key, const QString& name, bool sessionOnly, QWidget* parent)
        : PictureTile(panel, key, parent), name(name), sessionOnly(sessionOnly)
    {
        setFixedSize(kTileWidth, kTileHeight);
        setCursor(Qt::OpenHandCursor);
    }

    const QString name;
    const bool sessionOnly;

protected:
    // A press with another button keeps a pending click or drag.
    bool disarmsOnOtherPress() const override { return false; }

    // Until a picture has arrived, the drag shows what SelectableTile provides.
    QPixmap dragPicture() const override { return thumbnail().isNull() ? SelectableTile::dragPicture() : thumbnail(); }

    void paintContent(QPainter& painter, const QRect& r) override
    {
        // (80 - 64) / 2 = 8, so the box covers x 8 to 71 and y 3 to 66 of the tile.
        const QRect box((kTileWidth - kPictureSide) / 2, 3, kPictureSide, kPictureSide);
        painter.fillRect(box, QColor(0x1e, 0x1e, 0x1e));
        painter.setPen(QColor(0x35, 0x35, 0x35));
        // drawRect with a one-pixel pen reaches one pixel further right and down than the
        // rectangle, hence the adjustment that keeps the frame inside the box.
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        if (const QPixmap& picture = thumbnail(); !picture.isNull()) {
            // Larger pictures shrink to 62 pixels to leave the frame visible: 64 x 32 becomes 62 x
            // 31. Smaller ones keep their size.
            const QPixmap shown = picture.width() > kPictureSide - 2 || picture.height() > kPictureSide - 2
                                      ? picture.scaled(kPictureSide - 2, kPictureSide - 2, Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation)
                                      : picture;
            // QRect::center rounds down: for x 8 to 71 it gives 39. A 62-pixel picture then starts
            // at 39 - 31 + 1 = 9 and ends at 70, just inside the frame on both sides.
            painter.drawPixmap(box.center().x() - shown.width() / 2 + 1, box.center().y() - shown.height() / 2 + 1,
                               shown);
        }
        QFont font = painter.font();
        font.setPixelSize(9);
        font.setItalic(sessionOnly);
        painter.setFont(font);
        painter.setPen(sessionOnly ? QColor(0x9a, 0x7a, 0x3a) : QColor(0xcc, 0xcc, 0xcc));
        // With a tile 80 wide and 92 high, the name gets x 4 to 75 and y 69 to 89: 66 + 3 = 69 for
        // the top and 91 - 66 - 4 = 21 for the height.
        const QRect text((r.width() - 72) / 2, box.bottom() + 3, 72, r.bottom() - box.bottom() - 4);
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
    }
};

// One project image: renamed by a double-click or its menu, removed and saved to the library from
// its menu.
class ImageTile : public ImageTileBase
{
    Q_OBJECT

public:
    ImageTile(ShelfPanel& panel, std::uint32_t imageId, const QString& name, bool sessionOnly, QWidget* parent)
        : ImageTileBase(panel, QString::number(imageId), name, sessionOnly, parent), imageId(imageId)
    {
        // Sends a right-click to contextMenuEvent below; BakeTile uses the custom menu signal
        // instead.
        setContextMenuPolicy(Qt::DefaultContextMenu);
        setToolTip(sessionOnly ? name + ShelfPanel::tr("\nSession (scratch) — saved only if a layer uses it")
                               : name + ShelfPanel::tr("\nDrag onto a Bakes slot to assign · double-click to rename"));
    }

    // An id and not a pointer to the asset: importedImages grows and shrinks, which can move its
    // elements. Each action looks the image up again.
    const std::uint32_t imageId;

protected:
    QMimeData* dragData() const override { return imageDragData(imageId, QStringLiteral("image asset")); }

    void mouseDoubleClickEvent(QMouseEvent*) override
    {
        // The panel acts by id; this tile may be gone once it returns.
        panel().images().renameImage(imageId);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        ShelfPanel& shelf = panel();
        // Copied before the menu opens, because its event loop may outlive this tile; after it, no
        // member may be read.
        const std::uint32_t id = imageId;
        const QString rename = ShelfPanel::tr("Rename…");
        const QString save = ShelfPanel::tr("Save to Library…");
        const QString remove = ShelfPanel::tr("Remove");
        // The answer is matched by its text, so the three translated labels must differ from one
        // another.
        const QString chosen = execMenu({rename, save, remove}, event->globalPos());
        // From here on only the panel and the id: the action may replace this tile.
        if (chosen == rename)
            shelf.images().renameImage(id);
        else if (chosen == save)
            shelf.images().saveImageToLibrary(id);
        else if (chosen == remove)
            shelf.images().removeImage(id);
    }
};

// One library file: dragging it imports it into the project first.
class LibraryTextureTile : public ImageTileBase
{
    Q_OBJECT

public:
    // The name drops just the last suffix: "wood.01.png" shows as "wood.01".
    LibraryTextureTile(ShelfPanel& panel, const QString& path, QWidget* parent)
        : ImageTileBase(panel, path, QFileInfo(path).completeBaseName(), false, parent), path(path)
    {
        setToolTip(name + ShelfPanel::tr("\nClick to select · drag onto a channel / mask to use"));
    }

    const QString path;
    // Set by rebuildImagesIfChanged; gives the id of the project image made from the file, or 0
    // for none.
    std::function<std::uint32_t()> importer;

protected:
    QMimeData* dragData() const override
    {
        // The import runs as the drag's data is made, since the payload needs an image id. It is
        // not taken back if the drag is then dropped nowhere.
        const std::uint32_t id = importer ? importer() : 0;
        return id ? imageDragData(id, QStringLiteral("library texture")) : nullptr;
    }
};

// ---- The page.

ShelfImagesTab::ShelfImagesTab(ShelfPanel& shelf) : m_shelf(shelf) {}

// Image ids mean something only within their project. Emptying the job set as well lets the new
// project ask for an id the old one was still waiting for; late answers are turned away by their
// generation.
void ShelfImagesTab::setProject(Project*)
{
    m_imageThumbnails.clear();
    m_imageThumbnailJobs.clear();
}

// Null means no picture yet, while a found entry may itself hold a null pixmap, kept for an image
// that couldn't be read. The pointer holds until removeImage or setProject drops the entry.
const QPixmap* ShelfImagesTab::projectImageThumbnail(std::uint32_t id) const
{
    const auto hit = m_imageThumbnails.find(id);
    return hit == m_imageThumbnails.end() ? nullptr : &hit->second;
}

QWidget* ShelfImagesTab::imagesPage() const
{
    return m_imagesPage;
}

QWidget* ShelfImagesTab::buildImagesTab()
{
    auto* page = new ImagesDropArea([this](const QStringList& files) { importImageFiles(files); });
    QVBoxLayout* layout = makeScrollingShelfPage(
        page, QStringLiteral("imagesScroll"),
        ShelfPanel::tr("Imported images live in the project. Drag image files here to import (multiple OK), "
                       "then drag one onto "
                       "a mesh-map slot in Texture Set Settings — instead of, or before, baking."));
    QWidget* inner = layout->parentWidget();
    auto* button = new QPushButton(ShelfPanel::tr("Import image…"), inner);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &ShelfImagesTab::onImportImage);
    // The hint and this button are the two items rebuildImagesIfChanged keeps when it replaces the
    // content; another fixed item here would need that count raised.
    layout->addWidget(button);
    // Until this is set, rebuildImagesIfChanged does nothing; the tiles come from there and not
    // from this method.
    m_imagesPage = page;
    return page;
}

// Joins what the page's content depends on into one text, so a plain comparison tells whether to
// rebuild. The project's generation leads, so two projects with equal images still differ.
QString ShelfImagesTab::imagesSignature(const QStringList& listing) const
{
    // Not the selection: a click marks the tiles itself.
    QString signature = QString::number(m_shelf.projectGeneration());
    if (m_shelf.project()) {
        for (const ImageAsset& image : m_shelf.project()->importedImages) {
            // One line per image: id 7, no alpha, session-only, named "rust" gives "7:01:rust". A
            // change of name or of either flag therefore shows.
            signature += QStringLiteral("\n%1:%2%3:").arg(image.id).arg(int(image.alpha)).arg(int(image.sessionOnly)) +
                         QString::fromStdString(image.name);
        }
    }
    return signature + QLatin1Char('\n') + listing.join(QLatin1Char('\n'));
}

void ShelfImagesTab::refreshImagesTab()
{
    m_shelf.requestRebuild(m_imagesPage);
}

void ShelfImagesTab::rebuildImagesIfChanged()
{
    if (!m_imagesPage)
        return;
    // Without a project the page is a single note, so the library folder isn't listed.
    const QFileInfoList listing = m_shelf.project()
                                      ? listLibraryImageFiles(QString::fromLatin1(AssetLibrary::kTextures))
                                      : QFileInfoList();
    const QString signature = imagesSignature(libraryListingLines(listing));
    // Rebuild requests also come when nothing visible changed; leaving here keeps the existing
    // tiles and their pictures.
    if (signature == m_imagesShown)
        return;
    m_imagesShown = signature;
    ++m_imagesRebuilds;
    m_imageTiles.clear();
    // Drops library pictures still queued for the tiles about to go. Project pictures are started
    // without this tag, and their results are stored by id for the new tiles.
    m_shelf.thumbnails().dropQueued(kImagesPageTag);

    QVBoxLayout* pageLayout = scrollingShelfLayout(m_imagesPage, QStringLiteral("imagesScroll"));
    if (!pageLayout)
        return;
    QVBoxLayout* layout = restartShelfPageContent(pageLayout, 2); // the hint and the button stay
    const ShelfContentShownAtEnd shownAtEnd(layout);
    QWidget* content = layout->parentWidget();
    content->setObjectName(QStringLiteral("imagesContent"));
    if (!m_shelf.project()) {
        layout->addWidget(makeShelfNote(ShelfPanel::tr("No project loaded."), content));
        return;
    }

    // Project images, alphas left to the Alphas tab.
    QGridLayout* grid = nullptr;
    int n = 0;
    for (const ImageAsset& image : m_shelf.project()->importedImages) {
        if (image.alpha)
            continue;
        if (!grid)
            grid = makeShelfTileGrid(content);
        auto* tile = new ImageTile(m_shelf, image.id, QString::fromStdString(image.name), image.sessionOnly,
                                   grid->parentWidget());
        // Three cases: a stored picture is shown at once, even a null one; an image without bytes
        // gets a null picture, as no job would be started for it; otherwise the picture is asked
        // for.
        if (const auto hit = m_imageThumbnails.find(image.id); hit != m_imageThumbnails.end())
            tile->setThumbnail(hit->second);
        else if (image.bytes.empty())
            tile->setThumbnail(QPixmap());
        else
            requestProjectThumbnail(image.id);
        tile->setSelected(tile->key() == m_selectedImageKey);
        // The key is copied into the lambda, so a click doesn't depend on the tile's own string
        // while the selection changes.
        tile->onClick = [this, key = tile->key()] { selectImage(key); };
        m_imageTiles.append(tile);
        addShelfTile(grid, tile, n++);
    }
    layout->addWidget(grid ? grid->parentWidget()
                           : makeShelfNote(ShelfPanel::tr("No imported images in this project."), content));

    // Library textures whose bytes are not yet a project image.
    const ImportedImageMatcher imported(*m_shelf.project());
    // One matcher, made from the project's images, serves the whole listing; what it matches is
    // already shown above as a project image.
    QStringList library;
    for (const QFileInfo& info : listing) {
        if (!imported.matches(info.absoluteFilePath(), info.size()))
            library.append(info.absoluteFilePath());
    }
    // Ends the page without a "Library" title that would have nothing below it.
    if (library.isEmpty())
        return;
    auto* title = new QLabel(ShelfPanel::tr("Library"), content);
    title->setStyleSheet(QStringLiteral("color:#888; font-size:10px; font-weight:600; padding-top:6px;"));
    layout->addWidget(title);
    QGridLayout* libraryGrid = makeShelfTileGrid(content);
    for (int i = 0; i < library.size(); ++i) {
        const QString path = library[i];
        auto* tile = new LibraryTextureTile(m_shelf, path, libraryGrid->parentWidget());
        tile->importer = [this, path]() -> std::uint32_t {
            if (!m_shelf.project() || !m_shelf.mayEdit())
                return 0;
            // The size before the import tells a new image from an id handed back without the list
            // growing; in the second case there is nothing more to save.
            const std::size_t before = m_shelf.project()->importedImages.size();
            const std::uint32_t id = importImageFile(path);
            // Not announced (no rebuild mid-drag), but the file to save gained an image.
            if (id && m_shelf.project()->importedImages.size() > before && m_shelf.context().session())
                m_shelf.context().session()->notifyProjectMutated();
            return id;
        };
        // Library tiles are selected by path through the same key as project tiles, so at most one
        // of the two kinds matches.
        tile->setSelected(path == m_selectedImageKey);
        tile->onClick = [this, path] { selectImage(path); };
        m_imageTiles.append(tile);
        addShelfTile(libraryGrid, tile, i);
        // The reading lambda carries its own copy of the path and touches neither the tab nor the
        // tile, so it can run on a worker. The tag lets the next rebuild drop it while it is
        // queued.
        m_shelf.thumbnails().request(
            path, kPictureSide, [path] { return readScaledImage(path, kPictureSide); }, tile,
            [tile](const QPixmap& picture) { tile->setThumbnail(picture); }, kImagesPageTag);
    }
    layout->addWidget(libraryGrid->parentWidget());
}

// Starts at most one job per image at a time. The result goes into m_imageThumbnails first and
// then to the tiles that exist by then, here and in the Alphas tab.
void ShelfImagesTab::requestProjectThumbnail(std::uint32_t id)
{
    if (!m_shelf.project() || m_imageThumbnailJobs.count(id))
        return;
    const ImageAsset* image = findImage(*m_shelf.project(), id);
    if (!image || image->bytes.empty())
        return;
    m_imageThumbnailJobs.insert(id);
    // The job holds its own copy: the project may drop the image while it runs.
    const QByteArray bytes(reinterpret_cast<const char*>(image->bytes.data()), qsizetype(image->bytes.size()));
    // Compared when the answer arrives: another project may use the same id for a different image.
    const std::uint64_t generation = m_shelf.projectGeneration();
    m_shelf.thumbnails().run([bytes] { return projectThumbnail(bytes); }, this,
                             [this, id, generation](const QImage& image) {
                                 if (generation != m_shelf.projectGeneration())
                                     return; // for a replaced project
                                 // Not done for an outdated answer, because the id in the set may
                                 // by then belong to the new project's own job.
                                 m_imageThumbnailJobs.erase(id);
                                 const QPixmap picture =
                                     image.isNull() ? QPixmap() : QPixmap::fromImage(image);
                                 // Stored even when null, so an image that can't be decoded isn't
                                 // tried again at each rebuild.
                                 m_imageThumbnails[id] = picture;
                                 const QString key = QString::number(id);
                                 for (const QPointer<SelectableTile>& tile : m_imageTiles) {
                                     // The tiles may have been rebuilt since the request, so they
                                     // are searched by key. The cast gives null for library tiles
                                     // and for tiles already deleted.
                                     if (auto* imageTile = qobject_cast<ImageTile*>(tile.data());
                                         imageTile && imageTile->key() == key)
                                         imageTile->setThumbnail(picture);
                                 }
                                 m_shelf.alphas().showAlphaThumbnail(id, picture);
                             });
}

// Counts waiting tiles rather than running jobs, so library tiles are included.
int ShelfImagesTab::imageThumbnailsPending() const
{
    return tilesWaitingForPicture(m_imageTiles);
}

void ShelfImagesTab::selectImage(const QString& key)
{
    // Remembered for the next rebuild; both kinds of tile are in the list, so choosing one kind
    // also unmarks the other.
    m_selectedImageKey = key;
    selectTileByKey(m_imageTiles, key);
}

// ---- Import.

std::uint32_t ShelfImagesTab::importImageFile(const QString& path, ImportRefusal* why, QString* readerReason)
{
    // Without `tsln::` the name would find this member instead of the free function. Nothing is
    // announced here: a caller that changes the project has to do that, as the library tile's
    // importer does.
    return m_shelf.project() ? tsln::importImageFile(*m_shelf.project(), path, why, readerReason) : 0;
}

bool ShelfImagesTab::isImageAlreadyImported(const QString& path) const
{
    return m_shelf.project() && tsln::isImageAlreadyImported(*m_shelf.project(), path);
}

bool ShelfImagesTab::importToLibrary(const QString& path, const QString& category)
{
    return tsln::importToLibrary(path, category);
}

// Two parties need to know: listeners of the document through the notifier, and the session, which
// keeps track of unsaved changes. Either can be absent without stopping the other.
void ShelfImagesTab::announceImageEdit()
{
    if (m_shelf.project() && m_shelf.project()->isReady())
        emit m_shelf.project()->notifier->documentChanged();
    if (m_shelf.context().session())
        m_shelf.context().session()->notifyProjectMutated();
}

// Asks once for the whole batch, imports it, announces the edit, asks both tabs to rebuild and
// reports refused files last. Nothing is imported if the question is cancelled or the project is
// replaced meanwhile.
void ShelfImagesTab::importAssetFiles(const QStringList& files, AssetKind proposedKind)
{
    Project* project = m_shelf.project();
    const std::uint64_t generation = m_shelf.projectGeneration();
    if (!project || files.isEmpty())
        return;
    std::optional<ImportChoice> choice;
    {
        ShelfPanel::RebuildHold hold(m_shelf);
        choice = m_shelf.modals().askImport(&m_shelf, int(files.size()), proposedKind);
    }
    // An import into the library alone leaves the project as it is, so it doesn't need the right
    // to edit.
    if (!choice || !m_shelf.sameProject(project, generation) ||
        (choice->scope != ImportScope::Library && !m_shelf.mayEdit()))
        return;
    const ImportBatchResult result = importImageBatch(*project, files, *choice);
    if (result.projectChanged)
        announceImageEdit();
    // Separate from projectChanged: files taken into the library alone still change what the tabs
    // list.
    if (result.taken > 0) {
        refreshImagesTab();
        m_shelf.alphas().refreshAlphasTab();
    }
    reportRefusedFiles(result.refused);
}

void ShelfImagesTab::reportRefusedFiles(const std::vector<RefusedFile>& refused)
{
    if (refused.empty())
        return;
    ShelfPanel::RebuildHold hold(m_shelf);
    m_shelf.modals().reportRefused(
        &m_shelf, ShelfPanel::tr("These files were not imported:\n%1").arg(refusalReport(refused)));
}

void ShelfImagesTab::onImportImage()
{
    Project* project = m_shelf.project();
    const std::uint64_t generation = m_shelf.projectGeneration();
    if (!project)
        return;
    QStringList files;
    {
        // Held only while the file dialog is open; importing opens a dialog of its own with its
        // own hold.
        ShelfPanel::RebuildHold hold(m_shelf);
        files = m_shelf.modals().chooseFiles(
            &m_shelf, ShelfPanel::tr("Import Images"),
            ShelfPanel::tr("Images (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff *.webp)"));
    }
    if (!m_shelf.sameProject(project, generation))
        return;
    importImageFiles(files);
}

// ---- Tile actions.

void ShelfImagesTab::renameImage(std::uint32_t id)
{
    Project* project = m_shelf.project();
    const std::uint64_t generation = m_shelf.projectGeneration();
    const ImageAsset* image = project ? findImage(*project, id) : nullptr;
    if (!image)
        return;
    std::optional<QString> typed;
    {
        ShelfPanel::RebuildHold hold(m_shelf);
        // The old name is read before the dialog's event loop starts; `image` must not be used
        // after it.
        typed = m_shelf.modals().askText(&m_shelf, ShelfPanel::tr("Rename Image"), ShelfPanel::tr("Name:"),
                                         QString::fromStdString(image->name));
    }
    if (!typed || !m_shelf.sameProject(project, generation) || !m_shelf.mayEdit())
        return;
    // Looked up again, since the list may have changed during the dialog and the image may even be
    // gone.
    ImageAsset* renamed = findImage(*project, id);
    // A name of nothing but spaces trims to empty and leaves the old one in place.
    const QString name = typed->trimmed();
    if (!renamed || name.isEmpty())
        return;
    renamed->name = name.toStdString();
    announceImageEdit();
    refreshImagesTab();
    m_shelf.alphas().refreshAlphasTab();
}

// Asks first only if something uses the image; with no source, it is removed without a question.
void ShelfImagesTab::removeImage(std::uint32_t id)
{
    Project* project = m_shelf.project();
    const std::uint64_t generation = m_shelf.projectGeneration();
    if (!project)
        return;
    const int sources = imageSourceCount(*project, id);
    if (sources > 0) {
        bool yes = false;
        {
            ShelfPanel::RebuildHold hold(m_shelf);
            yes = m_shelf.modals().askYesNo(
                &m_shelf, ShelfPanel::tr("Remove Image"),
                ShelfPanel::tr(
                    "This image is used by %1 source(s). Remove it anyway? Those channels will show nothing.")
                    .arg(sources));
        }
        if (!yes || !m_shelf.sameProject(project, generation))
            return;
    }
    // Checked after the question, so it covers both ways here and reflects the state at the moment
    // of the change.
    if (!m_shelf.mayEdit())
        return;
    auto& images = project->importedImages;
    // remove_if moves the images to keep to the front. If none had the id, it returns end(), and
    // the method leaves without announcing an edit.
    const auto removed = std::remove_if(images.begin(), images.end(), [id](const ImageAsset& i) { return i.id == id; });
    if (removed == images.end())
        return;
    images.erase(removed, images.end());
    // Ids key the stored pictures, so an entry left behind could show up for a later image with
    // the same id.
    m_imageThumbnails.erase(id);
    refreshImagesTab();
    m_shelf.alphas().refreshAlphasTab();
    announceImageEdit();
    // What still names the image shows nothing now, as the saved file will.
    if (m_shelf.context().session()) {
        render::FrameDirtyMarks marks;
        // Each set is marked, as the image may be used in more than one; the marks are merged and
        // sent to the session once.
        for (int set = 0; set < int(project->textureSets.size()); ++set)
            marks |= render::FrameDirtyMarks::compositeOf(set, false, true);
        m_shelf.context().session()->mark(marks);
    }
}

// Writes a file and leaves the project unchanged, so mayEdit isn't asked. The library folder is
// checked before the name, so nobody types one in vain.
void ShelfImagesTab::saveImageToLibrary(std::uint32_t id)
{
    Project* project = m_shelf.project();
    const std::uint64_t generation = m_shelf.projectGeneration();
    const ImageAsset* image = project ? findImage(*project, id) : nullptr;
    if (!image || image->bytes.empty())
        return;
    const QString folder = AssetLibrary::categoryDir(QString::fromLatin1(AssetLibrary::kTextures));
    if (folder.isEmpty()) {
        ShelfPanel::RebuildHold hold(m_shelf);
        m_shelf.modals().warn(&m_shelf, ShelfPanel::tr("Textures Library"),
                              ShelfPanel::tr("Couldn't write to the library folder. Set a writable library "
                                             "path in Preferences ▸ Library."));
        return;
    }
    std::optional<QString> typed;
    {
        ShelfPanel::RebuildHold hold(m_shelf);
        typed =
            m_shelf.modals().askText(&m_shelf, ShelfPanel::tr("Save to Library"),
                                     ShelfPanel::tr("Texture name:"), QString::fromStdString(image->name));
    }
    if (!typed || !m_shelf.sameProject(project, generation))
        return;
    const QString name = cleanLibraryFileName(*typed);
    // The dialog's event loop may have changed the list, so the pointer from before is replaced.
    image = findImage(*project, id);
    if (!image || name.isEmpty())
        return;
    // A deep copy: from here on only the path and these bytes are used, so the replace question
    // needs no further check of the project.
    const QByteArray bytes(reinterpret_cast<const char*>(image->bytes.data()), qsizetype(image->bytes.size()));
    // The suffix follows from the bytes, not from the typed name: PNG data named "rust" becomes
    // "rust.png" even if it was imported under another suffix.
    const QString path = QDir(folder).filePath(name + QLatin1Char('.') + imageFormatSuffix(bytes));
    if (QFileInfo::exists(path)) {
        if (fileHoldsBytes(path, bytes)) {
            refreshImagesTab();
            return; // already there, byte for byte
        }
        bool replace = false;
        {
            ShelfPanel::RebuildHold hold(m_shelf);
            replace = m_shelf.modals().askReplace(
                &m_shelf, ShelfPanel::tr("Save to Library"),
                ShelfPanel::tr("The library already holds a different texture named \"%1\". Replace it?")
                    .arg(QFileInfo(path).fileName()));
        }
        // Declining ends the whole action; no other name is asked for or made up.
        if (!replace)
            return;
    }
    QString error;
    // On failure the reason goes to the log, while the user gets a short message and the page
    // isn't rebuilt.
    if (!replaceFile(path, bytes, error)) {
        qWarning().noquote() << "ShelfPanel: could not write" << path << "-" << error;
        ShelfPanel::RebuildHold hold(m_shelf);
        m_shelf.modals().warn(&m_shelf, ShelfPanel::tr("Textures Library"),
                              ShelfPanel::tr("Could not write the texture file."));
        return;
    }
    refreshImagesTab();
}

} // namespace tsln

#include "ShelfImagesTab.moc"
