// The Images tab: the project's imported images, the library's textures not yet in the project,
// and the image import of both this tab and the Alphas tab.
#include "ImagesDropArea.h"
#include "ShelfPage.h"
#include "SelectableTile.h"
#include "ShelfPanel.h"

#include "model/Project.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/LibraryFiles.h"
#include "shelf/ShelfPayloads.h"
#include "shelf/ThumbnailProducers.h"
#include "viewport/Viewport3D.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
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
constexpr int kPictureSide = 64;
constexpr int kImagesPageTag = 4; // the cache's job tag of this page

// A picture of the image's bytes fitted into 64 x 64 (small images enlarged), read from the header
// first so that a huge image is never decoded whole. Runs on the cache's workers.
QImage projectThumbnail(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return {};
    reader.setScaledSize(full.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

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

QStringList ImagesDropArea::imageFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QString suffix = QFileInfo(path).suffix().toLower();
        for (const char* accepted : kShelfImageSuffixes) {
            if (suffix == QLatin1String(accepted)) {
                files.append(path);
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
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void ImagesDropArea::dragMoveEvent(QDragMoveEvent* event)
{
    if ((event->possibleActions() & Qt::CopyAction) && !imageFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QWidget::dragMoveEvent(event);
}

void ImagesDropArea::dropEvent(QDropEvent* event)
{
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

    QPixmap dragPicture() const override { return thumbnail().isNull() ? SelectableTile::dragPicture() : thumbnail(); }

    void paintContent(QPainter& painter, const QRect& r) override
    {
        const QRect box((kTileWidth - kPictureSide) / 2, 3, kPictureSide, kPictureSide);
        painter.fillRect(box, QColor(0x1e, 0x1e, 0x1e));
        painter.setPen(QColor(0x35, 0x35, 0x35));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        if (const QPixmap& picture = thumbnail(); !picture.isNull()) {
            const QPixmap shown = picture.width() > kPictureSide - 2 || picture.height() > kPictureSide - 2
                                      ? picture.scaled(kPictureSide - 2, kPictureSide - 2, Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation)
                                      : picture;
            painter.drawPixmap(box.center().x() - shown.width() / 2 + 1, box.center().y() - shown.height() / 2 + 1,
                               shown);
        }
        QFont font = painter.font();
        font.setPixelSize(9);
        font.setItalic(sessionOnly);
        painter.setFont(font);
        painter.setPen(sessionOnly ? QColor(0x9a, 0x7a, 0x3a) : QColor(0xcc, 0xcc, 0xcc));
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
        setContextMenuPolicy(Qt::DefaultContextMenu);
        setToolTip(sessionOnly ? name + ShelfPanel::tr("\nSession (scratch) — saved only if a layer uses it")
                               : name + ShelfPanel::tr("\nDrag onto a Bakes slot to assign · double-click to rename"));
    }

    const std::uint32_t imageId;

protected:
    QMimeData* dragData() const override { return imageDragData(imageId, QStringLiteral("image asset")); }

    void mouseDoubleClickEvent(QMouseEvent*) override
    {
        // The panel acts by id; this tile may be gone once it returns.
        panel().renameImage(imageId);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        ShelfPanel& shelf = panel();
        const std::uint32_t id = imageId;
        const QString rename = ShelfPanel::tr("Rename…");
        const QString save = ShelfPanel::tr("Save to Library…");
        const QString remove = ShelfPanel::tr("Remove");
        const QString chosen = execMenu({rename, save, remove}, event->globalPos());
        // From here on only the panel and the id: the action may replace this tile.
        if (chosen == rename)
            shelf.renameImage(id);
        else if (chosen == save)
            shelf.saveImageToLibrary(id);
        else if (chosen == remove)
            shelf.removeImage(id);
    }
};

// One library file: dragging it imports it into the project first.
class LibraryTextureTile : public ImageTileBase
{
    Q_OBJECT

public:
    LibraryTextureTile(ShelfPanel& panel, const QString& path, QWidget* parent)
        : ImageTileBase(panel, path, QFileInfo(path).completeBaseName(), false, parent), path(path)
    {
        setToolTip(name + ShelfPanel::tr("\nClick to select · drag onto a channel / mask to use"));
    }

    const QString path;
    std::function<std::uint32_t()> importer;

protected:
    QMimeData* dragData() const override
    {
        const std::uint32_t id = importer ? importer() : 0;
        return id ? imageDragData(id, QStringLiteral("library texture")) : nullptr;
    }
};

// ---- The page.

QWidget* ShelfPanel::imagesPage() const
{
    return m_imagesPage;
}

QWidget* ShelfPanel::buildImagesTab()
{
    auto* page = new ImagesDropArea([this](const QStringList& files) { importImageFiles(files); });
    QVBoxLayout* layout = makeScrollingShelfPage(
        page, QStringLiteral("imagesScroll"),
        tr("Imported images live in the project. Drag image files here to import (multiple OK), then drag one onto "
           "a mesh-map slot in Texture Set Settings — instead of, or before, baking."));
    QWidget* inner = layout->parentWidget();
    auto* button = new QPushButton(tr("Import image…"), inner);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &ShelfPanel::onImportImage);
    layout->addWidget(button);
    m_imagesPage = page;
    return page;
}

QString ShelfPanel::imagesSignature(const QStringList& listing) const
{
    // Not the selection: a click marks the tiles itself.
    QString signature = QString::number(m_projectGeneration);
    if (m_project) {
        for (const ImageAsset& image : m_project->importedImages) {
            signature += QStringLiteral("\n%1:%2%3:").arg(image.id).arg(int(image.alpha)).arg(int(image.sessionOnly)) +
                         QString::fromStdString(image.name);
        }
    }
    return signature + QLatin1Char('\n') + listing.join(QLatin1Char('\n'));
}

void ShelfPanel::refreshImagesTab()
{
    requestRebuild(m_imagesPage);
}

void ShelfPanel::rebuildImagesIfChanged()
{
    if (!m_imagesPage)
        return;
    const QFileInfoList listing =
        m_project ? listLibraryImageFiles(QString::fromLatin1(AssetLibrary::kTextures)) : QFileInfoList();
    const QString signature = imagesSignature(libraryListingLines(listing));
    if (signature == m_imagesShown)
        return;
    m_imagesShown = signature;
    ++m_imagesRebuilds;
    m_imageTiles.clear();
    m_thumbnails.dropQueued(kImagesPageTag);

    QVBoxLayout* pageLayout = scrollingShelfLayout(m_imagesPage, QStringLiteral("imagesScroll"));
    if (!pageLayout)
        return;
    QVBoxLayout* layout = restartShelfPageContent(pageLayout, 2); // the hint and the button stay
    QWidget* content = layout->parentWidget();
    content->setObjectName(QStringLiteral("imagesContent"));
    if (!m_project) {
        layout->addWidget(makeShelfNote(tr("No project loaded."), content));
        return;
    }

    // Project images, alphas left to the Alphas tab.
    QGridLayout* grid = nullptr;
    int n = 0;
    for (const ImageAsset& image : m_project->importedImages) {
        if (image.alpha)
            continue;
        if (!grid)
            grid = makeShelfTileGrid(content);
        auto* tile = new ImageTile(*this, image.id, QString::fromStdString(image.name), image.sessionOnly,
                                   grid->parentWidget());
        if (const auto hit = m_imageThumbnails.find(image.id); hit != m_imageThumbnails.end())
            tile->setThumbnail(hit->second);
        else if (image.bytes.empty())
            tile->setThumbnail(QPixmap());
        else
            requestProjectThumbnail(image.id);
        tile->setSelected(tile->key() == m_selectedImageKey);
        tile->onClick = [this, key = tile->key()] { selectImage(key); };
        m_imageTiles.append(tile);
        addShelfTile(grid, tile, n++);
    }
    layout->addWidget(grid ? grid->parentWidget() : makeShelfNote(tr("No imported images in this project."), content));

    // Library textures whose bytes are not yet a project image.
    const ImportedImageMatcher imported(*m_project);
    QStringList library;
    for (const QFileInfo& info : listing) {
        if (!imported.matches(info.absoluteFilePath(), info.size()))
            library.append(info.absoluteFilePath());
    }
    if (library.isEmpty())
        return;
    auto* title = new QLabel(tr("Library"), content);
    title->setStyleSheet(QStringLiteral("color:#888; font-size:10px; font-weight:600; padding-top:6px;"));
    layout->addWidget(title);
    QGridLayout* libraryGrid = makeShelfTileGrid(content);
    for (int i = 0; i < library.size(); ++i) {
        const QString path = library[i];
        auto* tile = new LibraryTextureTile(*this, path, libraryGrid->parentWidget());
        tile->importer = [this, path]() -> std::uint32_t {
            if (!m_project)
                return 0;
            const std::size_t before = m_project->importedImages.size();
            const std::uint32_t id = importImageFile(path);
            // Not announced (no rebuild mid-drag), but the file to save gained an image.
            if (id && m_project->importedImages.size() > before && m_viewport)
                m_viewport->session().notifyProjectMutated();
            return id;
        };
        tile->setSelected(path == m_selectedImageKey);
        tile->onClick = [this, path] { selectImage(path); };
        m_imageTiles.append(tile);
        addShelfTile(libraryGrid, tile, i);
        m_thumbnails.request(
            path, kPictureSide, [path] { return readScaledImage(path, kPictureSide); }, tile,
            [tile](const QPixmap& picture) { tile->setThumbnail(picture); }, kImagesPageTag);
    }
    layout->addWidget(libraryGrid->parentWidget());
}

void ShelfPanel::requestProjectThumbnail(std::uint32_t id)
{
    if (!m_project || m_imageThumbnailJobs.count(id))
        return;
    const ImageAsset* image = findImage(*m_project, id);
    if (!image || image->bytes.empty())
        return;
    m_imageThumbnailJobs.insert(id);
    // The job holds its own copy: the project may drop the image while it runs.
    const QByteArray bytes(reinterpret_cast<const char*>(image->bytes.data()), qsizetype(image->bytes.size()));
    const std::uint64_t generation = m_projectGeneration;
    m_thumbnails.run([bytes] { return projectThumbnail(bytes); }, this, [this, id, generation](const QImage& image) {
        if (generation != m_projectGeneration)
            return; // for a replaced project
        m_imageThumbnailJobs.erase(id);
        const QPixmap picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        m_imageThumbnails[id] = picture;
        const QString key = QString::number(id);
        for (const QPointer<SelectableTile>& tile : m_imageTiles) {
            if (auto* imageTile = qobject_cast<ImageTile*>(tile.data()); imageTile && imageTile->key() == key)
                imageTile->setThumbnail(picture);
        }
        showAlphaThumbnail(id, picture);
    });
}

int ShelfPanel::imageThumbnailsPending() const
{
    return tilesWaitingForPicture(m_imageTiles);
}

void ShelfPanel::selectImage(const QString& key)
{
    m_selectedImageKey = key;
    selectTileByKey(m_imageTiles, key);
}

// ---- Import.

std::uint32_t ShelfPanel::importImageFile(const QString& path, ImportRefusal* why, QString* readerReason)
{
    return m_project ? tsln::importImageFile(*m_project, path, why, readerReason) : 0;
}

bool ShelfPanel::isImageAlreadyImported(const QString& path) const
{
    return m_project && tsln::isImageAlreadyImported(*m_project, path);
}

bool ShelfPanel::importToLibrary(const QString& path, const QString& category)
{
    return tsln::importToLibrary(path, category);
}

void ShelfPanel::announceImageEdit()
{
    if (m_project && m_project->isReady())
        emit m_project->notifier->documentChanged();
    if (m_viewport)
        m_viewport->session().notifyProjectMutated();
}

void ShelfPanel::importAssetFiles(const QStringList& files, AssetKind proposedKind)
{
    Project* project = m_project;
    const std::uint64_t generation = m_projectGeneration;
    if (!project || files.isEmpty())
        return;
    std::optional<ImportChoice> choice;
    {
        RebuildHold hold(*this);
        choice = m_modals.askImport(this, int(files.size()), proposedKind);
    }
    if (!choice || !sameProject(project, generation))
        return;
    const ImportBatchResult result = importImageBatch(*project, files, *choice);
    if (result.projectChanged)
        announceImageEdit();
    if (result.taken > 0) {
        refreshImagesTab();
        refreshAlphasTab();
    }
    reportRefusedFiles(result.refused);
}

void ShelfPanel::reportRefusedFiles(const std::vector<RefusedFile>& refused)
{
    if (refused.empty())
        return;
    RebuildHold hold(*this);
    m_modals.reportRefused(this, tr("These files were not imported:\n%1").arg(refusalReport(refused)));
}

void ShelfPanel::onImportImage()
{
    Project* project = m_project;
    const std::uint64_t generation = m_projectGeneration;
    if (!project)
        return;
    QStringList files;
    {
        RebuildHold hold(*this);
        files = m_modals.chooseFiles(this, tr("Import Images"),
                                     tr("Images (*.png *.jpg *.jpeg *.bmp *.tga *.tif *.tiff *.webp)"));
    }
    if (!sameProject(project, generation))
        return;
    importImageFiles(files);
}

// ---- Tile actions.

void ShelfPanel::renameImage(std::uint32_t id)
{
    Project* project = m_project;
    const std::uint64_t generation = m_projectGeneration;
    const ImageAsset* image = project ? findImage(*project, id) : nullptr;
    if (!image)
        return;
    std::optional<QString> typed;
    {
        RebuildHold hold(*this);
        typed = m_modals.askText(this, tr("Rename Image"), tr("Name:"), QString::fromStdString(image->name));
    }
    if (!typed || !sameProject(project, generation))
        return;
    ImageAsset* renamed = findImage(*project, id);
    const QString name = typed->trimmed();
    if (!renamed || name.isEmpty())
        return;
    renamed->name = name.toStdString();
    announceImageEdit();
    refreshImagesTab();
    refreshAlphasTab();
}

void ShelfPanel::removeImage(std::uint32_t id)
{
    Project* project = m_project;
    const std::uint64_t generation = m_projectGeneration;
    if (!project)
        return;
    const int sources = imageSourceCount(*project, id);
    if (sources > 0) {
        bool yes = false;
        {
            RebuildHold hold(*this);
            yes = m_modals.askYesNo(
                this, tr("Remove Image"),
                tr("This image is used by %1 source(s). Remove it anyway? Those channels will show nothing.").arg(sources));
        }
        if (!yes || !sameProject(project, generation))
            return;
    }
    auto& images = project->importedImages;
    const auto removed = std::remove_if(images.begin(), images.end(), [id](const ImageAsset& i) { return i.id == id; });
    if (removed == images.end())
        return;
    images.erase(removed, images.end());
    m_imageThumbnails.erase(id);
    refreshImagesTab();
    refreshAlphasTab();
    announceImageEdit();
    // What still names the image shows nothing now, as the saved file will.
    if (m_viewport) {
        for (int set = 0; set < int(project->textureSets.size()); ++set)
            m_viewport->session().markCompositeDirty(set, false, true);
    }
}

void ShelfPanel::saveImageToLibrary(std::uint32_t id)
{
    Project* project = m_project;
    const std::uint64_t generation = m_projectGeneration;
    const ImageAsset* image = project ? findImage(*project, id) : nullptr;
    if (!image || image->bytes.empty())
        return;
    const QString folder = AssetLibrary::categoryDir(QString::fromLatin1(AssetLibrary::kTextures));
    if (folder.isEmpty()) {
        RebuildHold hold(*this);
        m_modals.warn(this, tr("Textures Library"),
                      tr("Couldn't write to the library folder. Set a writable library path in Preferences ▸ Library."));
        return;
    }
    std::optional<QString> typed;
    {
        RebuildHold hold(*this);
        typed = m_modals.askText(this, tr("Save to Library"), tr("Texture name:"), QString::fromStdString(image->name));
    }
    if (!typed || !sameProject(project, generation))
        return;
    const QString name = cleanLibraryFileName(*typed);
    image = findImage(*project, id);
    if (!image || name.isEmpty())
        return;
    const QByteArray bytes(reinterpret_cast<const char*>(image->bytes.data()), qsizetype(image->bytes.size()));
    const QString path = QDir(folder).filePath(name + QLatin1Char('.') + imageFormatSuffix(bytes));
    if (QFileInfo::exists(path)) {
        if (fileHoldsBytes(path, bytes)) {
            refreshImagesTab();
            return; // already there, byte for byte
        }
        bool replace = false;
        {
            RebuildHold hold(*this);
            replace = m_modals.askReplace(this, tr("Save to Library"),
                                          tr("The library already holds a different texture named \"%1\". Replace it?")
                                              .arg(QFileInfo(path).fileName()));
        }
        if (!replace)
            return;
    }
    QString error;
    if (!replaceFile(path, bytes, error)) {
        qWarning().noquote() << "ShelfPanel: could not write" << path << "-" << error;
        RebuildHold hold(*this);
        m_modals.warn(this, tr("Textures Library"), tr("Could not write the texture file."));
        return;
    }
    refreshImagesTab();
}

} // namespace tsln

#include "ShelfImagesTab.moc"
