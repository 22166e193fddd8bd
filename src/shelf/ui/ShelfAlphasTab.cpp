// The Alphas tab: the brush-stamp picker over the procedural stamps, the built-in alphas, the
// project's alpha images and the library's "Alphas" folders.
#include "ShelfAlphasTab.h"

#include "ImagesDropArea.h"
#include "ShelfImagesTab.h"
#include "ShelfPage.h"
#include "ShelfPanel.h"

#include "model/Project.h"
#include "render/AlphaLibrary.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/ThumbnailProducers.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace tsln {

namespace {

constexpr int kStampTileWidth = 72;
constexpr int kStampTileHeight = 88;
constexpr int kStampPictureSide = 64;
constexpr int kStampColumns = 4;
constexpr int kAlphasPageTag = 2; // the cache's job tag of this page
constexpr char kLibraryAlphaPrefix[] = "libalpha/";
constexpr char kImageStampPrefix[] = "image/";

struct ProceduralStamp
{
    const char* id;
    const char* preview;
    const char* label;
    const char* tooltip;
};

const ProceduralStamp kStampTiles[] = {
    {"procedural/circle", ":/stamps/preview/circle.png", QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Circle"),
     QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Soft circular stamp (default). Falloff dropdown applies.")},
    {"procedural/square", ":/stamps/preview/square.png", QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Square"),
     QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Square stamp (Chebyshev distance).")},
    {"procedural/hexagon", ":/stamps/preview/hexagon.png", QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Hexagon"),
     QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Pointy-top hexagon stamp.")},
};

// A resource picture fitted into the tile's picture box; null when it is missing.
QImage stampResourcePicture(const QString& resource)
{
    QImageReader reader(resource);
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > kStampPictureSide || full.height() > kStampPictureSide))
        reader.setScaledSize(full.scaled(kStampPictureSide, kStampPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

// The pictures of the procedural stamps and the built-in alphas (79 PNGs of 512 x 512), decoded
// once per process at the tile's size. Images, not pixmaps: they outlive the application object.
struct BuiltInStampPictures
{
    std::vector<QImage> procedural;
    std::vector<QImage> alphas; // in the order of AlphaLibrary::bundled()
};

const BuiltInStampPictures& builtInStampPictures()
{
    static const BuiltInStampPictures pictures = [] {
        BuiltInStampPictures made;
        for (const ProceduralStamp& stamp : kStampTiles)
            made.procedural.push_back(stampResourcePicture(QString::fromLatin1(stamp.preview)));
        // Spread over the cores: decoding the 79 full-size PNGs one after another holds the first
        // rebuild for a third of a second.
        const auto& bundled = render::AlphaLibrary::bundled();
        made.alphas.resize(bundled.size());
        QThreadPool pool;
        for (size_t i = 0; i < bundled.size(); ++i) {
            pool.start([&made, &bundled, i] {
                made.alphas[i] = stampResourcePicture(
                    QStringLiteral(":/stamps/alphas/%1.png").arg(QString::fromStdString(bundled[i].id)));
            });
        }
        pool.waitForDone();
        return made;
    }();
    return pictures;
}

// A library alpha read at the tile's size after a header check, small images enlarged to it. Runs on
// the cache's workers.
QImage libraryAlphaPicture(const QString& path)
{
    QImage image = readScaledImage(path, kStampPictureSide);
    if (!image.isNull() && image.width() < kStampPictureSide && image.height() < kStampPictureSide)
        image = image.scaled(kStampPictureSide, kStampPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QPixmap desaturatedAlphaThumb(const QPixmap& picture)
{
    if (picture.isNull())
        return picture;
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            // std::lround rounds halves away from zero.
            const int grey = int(std::lround(0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)));
            row[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
    return QPixmap::fromImage(image);
}

// One stamp: its picture, its name and the outline of the current stamp, all painted, so that a
// library of thousands of alphas costs one widget and no style sheet per tile. Its key lives in the
// "stampRef" property, which a library pick rewrites to the imported image's key. A left press
// picks it; it starts no drag.
class StampTile : public QFrame
{
    Q_OBJECT

public:
    StampTile(const QString& key, const QString& label, std::function<void(const QString&)> pick, QWidget* parent)
        : QFrame(parent), m_label(label), m_pick(std::move(pick))
    {
        setObjectName(QStringLiteral("stampTile"));
        setProperty("stampRef", key);
        setFixedSize(kStampTileWidth, kStampTileHeight);
        setCursor(Qt::PointingHandCursor);
    }

    QString key() const { return property("stampRef").toString(); }

    void setPicture(const QPixmap& picture)
    {
        m_picture = picture.width() > kStampPictureSide || picture.height() > kStampPictureSide
                        ? picture.scaled(kStampPictureSide, kStampPictureSide, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation)
                        : picture;
        m_pictureKnown = true;
        update();
    }
    bool hasPictureAnswer() const { return m_pictureKnown; }

    void setOutlined(bool outlined)
    {
        if (outlined == m_outlined)
            return;
        m_outlined = outlined;
        update();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QFrame::mousePressEvent(event);
            return;
        }
        event->accept();
        // The panel acts on the key alone; nothing of this tile is touched afterwards.
        const std::function<void(const QString&)> pick = m_pick;
        if (pick)
            pick(key());
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
        painter.fillPath(outline, QColor(0x1e, 0x1e, 0x1e));
        painter.setPen(QPen(m_outlined ? QColor(0xff, 0x99, 0x33) : QColor(0x35, 0x35, 0x35), 2));
        painter.drawPath(outline);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QRect box((width() - kStampPictureSide) / 2, 3, kStampPictureSide, kStampPictureSide);
        if (!m_picture.isNull()) {
            painter.drawPixmap(box.center().x() - m_picture.width() / 2 + 1,
                               box.center().y() - m_picture.height() / 2 + 1, m_picture);
        }
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        painter.setPen(QColor(0xbb, 0xbb, 0xbb));
        const QRect text(3, box.bottom() + 3, width() - 6, height() - box.bottom() - 6);
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                         painter.fontMetrics().elidedText(m_label, Qt::ElideRight, text.width()));
    }

private:
    QString m_label;
    std::function<void(const QString&)> m_pick;
    QPixmap m_picture;
    bool m_pictureKnown = false;
    bool m_outlined = false;
};

namespace {

// Runs its call once, at the first show of the widget it belongs to, and then goes.
class AlphasFirstShowWatch : public QObject
{
public:
    AlphasFirstShowWatch(QWidget* watched, std::function<void()> onShow) : QObject(watched), m_onShow(std::move(onShow))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent() && m_onShow) {
            watched->removeEventFilter(this);
            deleteLater();
            const std::function<void()> onShow = std::move(m_onShow);
            onShow();
        }
        return false;
    }

private:
    std::function<void()> m_onShow;
};

// A stamp tile at grid index `index` (kStampColumns to a row), outlined when its key is `outlined`.
StampTile* placeStampTile(QGridLayout* grid, int index, const QString& key, const QString& label,
                          const QString& tooltip, const QString& outlined,
                          const std::function<void(const QString&)>& pick)
{
    auto* tile = new StampTile(key, label, pick, grid->parentWidget());
    tile->setToolTip(tooltip);
    tile->setOutlined(key == outlined);
    grid->addWidget(tile, index / kStampColumns, index % kStampColumns);
    return tile;
}

} // namespace

ShelfAlphasTab::ShelfAlphasTab(ShelfPanel& shelf) : m_shelf(shelf) {}

QWidget* ShelfAlphasTab::alphasPage() const
{
    return m_alphasPage;
}

QWidget* ShelfAlphasTab::buildAlphasTab()
{
    auto* page = new ImagesDropArea([this](const QStringList& files) { importAlphaFiles(files); });
    makeScrollingShelfPage(
        page, QStringLiteral("alphasScroll"),
        ShelfPanel::tr(
            "Built-in stamps + your alphas. Click to set the brush stamp. Drag an image here to use "
            "it as an alpha (b&w works best)."));
    m_alphasPage = page;
    // A library of thousands of alphas is listed and made into tiles only once someone looks.
    new AlphasFirstShowWatch(page, [this] {
        m_alphasFirstShown = true;
        refreshAlphasTab();
    });
    return page;
}

void ShelfAlphasTab::refreshAlphasTab()
{
    m_shelf.requestRebuild(m_alphasPage);
}

void ShelfAlphasTab::rebuildAlphasTab()
{
    if (!m_alphasFirstShown)
        return; // the first show builds it
    QVBoxLayout* pageLayout = scrollingShelfLayout(m_alphasPage, QStringLiteral("alphasScroll"));
    if (!pageLayout)
        return;
    const QFileInfoList listing = listLibraryImageFiles(QString::fromLatin1(AssetLibrary::kAlphas));
    // A tab switch or folder change with nothing new keeps the tiles and their pictures.
    QString signature = QString::number(m_shelf.projectGeneration());
    if (m_shelf.project()) {
        for (const ImageAsset& image : m_shelf.project()->importedImages) {
            if (image.alpha)
                signature += QStringLiteral("\n%1:").arg(image.id) + QString::fromStdString(image.name);
        }
    }
    signature += QLatin1Char('\n') + libraryListingLines(listing).join(QLatin1Char('\n'));
    if (signature == m_alphasShown)
        return;
    m_alphasShown = signature;

    ++m_alphasBuild; // the batches of the last rebuild stop
    m_libraryAlphasToAdd.clear();
    m_stampTiles.clear();
    m_shelf.thumbnails().dropQueued(kAlphasPageTag);
    QVBoxLayout* content = restartShelfPageContent(pageLayout, 1); // the hint stays
    const ShelfContentShownAtEnd shownAtEnd(content);
    auto* host = new QWidget(content->parentWidget());
    host->setObjectName(QStringLiteral("alphasGrid"));
    content->addWidget(host);
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_alphasGrid = host;

    const QString current = m_shelf.project() ? QString::fromStdString(m_shelf.project()->brush.stampRef)
                                              : QString::fromLatin1(kCircleStampRef);
    m_appliedStampKey = current;
    const auto pick = [this](const QString& key) { pickStamp(key); };
    int index = 0;
    const auto add = [&](const QString& key, const QString& label, const QString& tooltip) {
        StampTile* tile = placeStampTile(grid, index++, key, label, tooltip, current, pick);
        m_stampTiles.append(tile);
        return tile;
    };
    const auto newRow = [&index] { index = (index + kStampColumns - 1) / kStampColumns * kStampColumns; };

    const BuiltInStampPictures& builtIn = builtInStampPictures();
    for (size_t i = 0; i < std::size(kStampTiles); ++i) {
        add(QString::fromLatin1(kStampTiles[i].id), ShelfPanel::tr(kStampTiles[i].label),
            ShelfPanel::tr(kStampTiles[i].tooltip))
            ->setPicture(QPixmap::fromImage(builtIn.procedural[i]));
    }
    index = kStampColumns; // the first row keeps its fourth cell empty
    const auto& bundled = render::AlphaLibrary::bundled();
    for (size_t i = 0; i < bundled.size(); ++i) {
        const QString label = QString::fromStdString(bundled[i].label);
        add(QStringLiteral("alpha/") + QString::fromStdString(bundled[i].id), label,
            ShelfPanel::tr("Alpha stamp — %1").arg(label))
            ->setPicture(QPixmap::fromImage(builtIn.alphas[i]));
    }

    if (m_shelf.project()) {
        bool first = true;
        for (const ImageAsset& image : m_shelf.project()->importedImages) {
            if (!image.alpha)
                continue;
            if (first)
                newRow();
            first = false;
            const QString name = QString::fromStdString(image.name);
            StampTile* tile = add(QLatin1String(kImageStampPrefix) + QString::number(image.id), name,
                                  ShelfPanel::tr("Image alpha — %1").arg(name));
            // The Images tab keeps these pictures, of at most 64 px.
            if (const QPixmap* picture = m_shelf.images().projectImageThumbnail(image.id))
                tile->setPicture(desaturatedAlphaThumb(*picture));
            else if (image.bytes.empty())
                tile->setPicture(QPixmap());
            else
                m_shelf.images().requestProjectThumbnail(image.id);
        }
    }

    QStringList library;
    if (m_shelf.project()) {
        const ImportedImageMatcher imported(*m_shelf.project());
        for (const QFileInfo& info : listing) {
            if (!imported.matches(info.absoluteFilePath(), info.size()))
                library.append(info.absoluteFilePath());
        }
    } else {
        for (const QFileInfo& info : listing)
            library.append(info.absoluteFilePath());
    }
    if (library.isEmpty())
        return;
    newRow();
    // The library's tiles follow from the event loop, a batch a turn: thousands of them made in one
    // turn hold the window for seconds.
    m_alphasNextCell = index;
    m_libraryAlphasToAdd = library;
    queueLibraryAlphaBatch();
}

void ShelfAlphasTab::queueLibraryAlphaBatch()
{
    const std::uint64_t build = m_alphasBuild;
    QMetaObject::invokeMethod(this, [this, build] { addLibraryAlphaBatch(build); }, Qt::QueuedConnection);
}

void ShelfAlphasTab::addLibraryAlphaBatch(std::uint64_t build)
{
    auto* grid = m_alphasGrid ? qobject_cast<QGridLayout*>(m_alphasGrid->layout()) : nullptr;
    if (build != m_alphasBuild || !grid)
        return; // a later rebuild replaced the grid
    const auto pick = [this](const QString& key) { pickStamp(key); };
    const qsizetype count = std::min<qsizetype>(kLibraryAlphaBatch, m_libraryAlphasToAdd.size());
    // One layout pass for the batch: each tile shown into a laid-out grid would lay out all the
    // tiles before it again.
    grid->setEnabled(false);
    for (qsizetype i = 0; i < count; ++i) {
        const QString path = m_libraryAlphasToAdd[i];
        const QString name = QFileInfo(path).completeBaseName();
        // The outline the other tiles show, which a pick may have moved since the rebuild.
        StampTile* tile =
            placeStampTile(grid, m_alphasNextCell++, QLatin1String(kLibraryAlphaPrefix) + path, name,
                           ShelfPanel::tr("Library alpha — %1").arg(name), m_appliedStampKey, pick);
        tile->show();
        m_stampTiles.append(tile);
        m_shelf.thumbnails().request(
            path, kStampPictureSide, [path] { return libraryAlphaPicture(path); }, tile,
            [tile](const QPixmap& picture) { tile->setPicture(desaturatedAlphaThumb(picture)); },
            kAlphasPageTag);
    }
    grid->setEnabled(true);
    grid->activate();
    m_libraryAlphasToAdd.remove(0, count);
    if (!m_libraryAlphasToAdd.isEmpty())
        queueLibraryAlphaBatch();
}

void ShelfAlphasTab::showAlphaThumbnail(std::uint32_t id, const QPixmap& picture)
{
    const QString key = QLatin1String(kImageStampPrefix) + QString::number(id);
    for (const QPointer<QFrame>& frame : m_stampTiles) {
        if (auto* tile = qobject_cast<StampTile*>(frame.data()); tile && tile->key() == key)
            tile->setPicture(desaturatedAlphaThumb(picture));
    }
}

int ShelfAlphasTab::alphaThumbnailsPending() const
{
    int pending = 0;
    for (const QPointer<QFrame>& frame : m_stampTiles) {
        if (auto* tile = qobject_cast<StampTile*>(frame.data()); tile && !tile->hasPictureAnswer())
            ++pending;
    }
    return pending + int(m_libraryAlphasToAdd.size()); // tiles still to come wait for theirs too
}

void ShelfAlphasTab::importAlphaFiles(const QStringList& files)
{
    m_shelf.images().importAssetFiles(files, AssetKind::Alpha);
}

void ShelfAlphasTab::pickStamp(const QString& key)
{
    Project* project = m_shelf.project();
    if (!project)
        return;
    QString stamp = key;
    if (key.startsWith(QLatin1String(kLibraryAlphaPrefix))) {
        // A library file becomes one of the project's images first: a document edit.
        if (!m_shelf.mayEdit())
            return;
        const QString path = key.mid(int(std::strlen(kLibraryAlphaPrefix)));
        const std::size_t before = project->importedImages.size();
        ImportRefusal why = ImportRefusal::None;
        QString readerReason;
        const std::uint32_t id = m_shelf.images().importImageFile(path, &why, &readerReason);
        ImageAsset* image = id ? findImage(*project, id) : nullptr;
        if (!image) {
            m_shelf.images().reportRefusedFiles({RefusedFile{path, why, readerReason}});
            return;
        }
        const bool wasAlpha = image->alpha;
        image->alpha = true;
        stamp = QLatin1String(kImageStampPrefix) + QString::number(id);
        for (const QPointer<QFrame>& tile : m_stampTiles) {
            if (tile && tile->property("stampRef").toString() == key) {
                tile->setProperty("stampRef", stamp);
                break;
            }
        }
        const bool added = project->importedImages.size() > before;
        // The file to save gained an image, or an image became an alpha.
        if ((added || !wasAlpha) && m_shelf.context().session())
            m_shelf.context().session()->notifyProjectMutated();
        if (!added && !wasAlpha)
            m_shelf.images().refreshImagesTab(); // an image of the Images tab moved here
        m_appliedStampKey.clear(); // the rekeyed tile needs its outline even when the stamp is unchanged
    }
    project->brush.stampRef = stamp.toStdString();
    refreshAlphasTilesSelection();
    if (project->isReady())
        emit project->notifier->documentChanged();
}

void ShelfAlphasTab::refreshAlphasTilesSelection()
{
    if (!m_alphasPage)
        return;
    const QString current = m_shelf.project() ? QString::fromStdString(m_shelf.project()->brush.stampRef)
                                              : QString::fromLatin1(kCircleStampRef);
    if (current == m_appliedStampKey)
        return;
    m_appliedStampKey = current;
    for (const QPointer<QFrame>& frame : m_stampTiles) {
        if (auto* tile = qobject_cast<StampTile*>(frame.data()))
            tile->setOutlined(tile->key() == current);
    }
}

} // namespace tsln

#include "ShelfAlphasTab.moc"
