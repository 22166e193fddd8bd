// The Bakes tab: the filled mesh-map slots of the project's texture sets. A tile drags a reference
// to its map, takes a dropped project image, and assigns, flips, bakes again or clears its slot
// from its menu. Slot changes go through the 3D view, which records each as one undo step.
#include "ShelfBakesTab.h"

#include "SelectableTile.h"
#include "ShelfPage.h"
#include "ShelfPanel.h"

#include "io/UserImageReader.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"
#include "shelf/ImageImport.h"
#include "shelf/ShelfPayloads.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace tsln {

// One row of the tab's fixed listing.
struct BakeCueData
{
    // Doubles as the index into a texture set's per-map arrays and as the low part of the tile's
    // key.
    BakedMap map;
    const char* label;
    QRgb tint; // a tile without thumbnail
};

namespace {

// The tiles' order.
constexpr BakeCueData kBakeCues[] = {
    {BakedMap::Curvature, "Curvature", qRgb(140, 130, 90)},
    {BakedMap::AO, "AO", qRgb(220, 220, 220)},
    {BakedMap::Position, "Position", qRgb(90, 140, 200)},
    {BakedMap::WorldNormal, "World Normal", qRgb(170, 130, 200)},
    {BakedMap::Normal, "Normal", qRgb(120, 130, 220)},
    {BakedMap::Thickness, "Thickness", qRgb(160, 100, 100)},
    {BakedMap::MaterialID, "Material ID", qRgb(180, 180, 100)},
};

constexpr int kBakeKeyStride = 256; // a tile's key is set * 256 + map
constexpr int kBakeThumbSide = 64;
const char kBakesScroll[] = "bakesScroll";
const char kBakeDropStyle[] = "background: rgba(255,153,51,40);";

// Keys stay distinct while map numbers stay below the stride: set 2, map 3 gives 2 * 256 + 3 =
// 515. dropBakeThumbnails takes the map back out with 515 % 256 = 3, so both must use the same
// stride.
int bakeSlotKey(int set, int map)
{
    return set * kBakeKeyStride + map;
}

// Guards the per-map arrays, which are indexed through size_t: a negative map would turn into a
// huge index there.
bool validBakedMap(int map)
{
    return map >= 0 && map < kBakedMapCount;
}

} // namespace

// The tile knows its map from the cue, but its set only as part of the key. Slot actions therefore
// run through the two callbacks, which addBakeSetSection binds to a set and a map.
class BakeTile : public PictureTile
{
    Q_OBJECT

public:
    // The number becomes decimal text because the tiles' selection compares string keys.
    BakeTile(ShelfPanel& panel, int key, const BakeCueData& cue, QWidget* parent)
        : PictureTile(panel, QString::number(key), parent), cue(cue)
    {
        setFixedSize(kShelfTileSide, kShelfTileSide);
        setCursor(Qt::OpenHandCursor);
        setAcceptDrops(true);
        setContextMenuPolicy(Qt::CustomContextMenu);
        setToolTip(ShelfPanel::tr("%1 — %2\ndrag an image here to assign · right-click to bake / clear")
                       .arg(QString::fromLatin1(cue.label), ShelfPanel::tr("ready")));
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            // The panel acts by (set, map); this tile may be replaced once the menu closed.
            if (onContextMenu)
                onContextMenu(mapToGlobal(at));
        });
    }

    const BakeCueData cue;
    // The page makes tiles for baked slots alone, so the default holds for them; mayArm reads it.
    BakedMapStatus status = BakedMapStatus::Baked;
    // Both callbacks are filled in after construction, so each is tested before it is called.
    std::function<void(const QPoint& globalPos)> onContextMenu;
    std::function<void(std::uint32_t imageId)> onImageDropped;

protected:
    bool mayArm() const override { return status == BakedMapStatus::Baked; }

    // The reference names the map and leaves the set out: the AO tiles of two sets give the same
    // data.
    QMimeData* dragData() const override
    {
        TextureRef ref;
        ref.kind = TextureRef::Kind::Bake;
        ref.channel = 0;
        ref.bake = cue.map;
        auto* data = new QMimeData;
        data->setData(QLatin1String(kTextureRefMime), textureRefToMime(ref));
        data->setText(QStringLiteral("bake: ") + QString::fromLatin1(cue.label));
        return data;
    }

    // Without a thumbnail, as when no read-back could answer yet, the cue's tint stands in. A
    // thumbnail is stretched to fill the whole rectangle.
    void paintContent(QPainter& painter, const QRect& r) override
    {
        if (thumbnail().isNull()) {
            painter.fillRect(r, QColor(cue.tint));
        } else {
            painter.fillRect(r, QColor(0x1e, 0x1e, 0x1e));
            painter.drawPixmap(r, thumbnail(), thumbnail().rect());
        }
    }

    void paintOverlay(QPainter& painter, const QRect& r) override
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(120, 200, 120));
        // QRect's two-corner form includes both corners, so the dot is 6 x 6 pixels: with right 99
        // and top 0 it covers x 91 to 96 and y 3 to 8.
        painter.drawEllipse(QRect(QPoint(r.right() - 8, r.top() + 3), QPoint(r.right() - 3, r.top() + 8)));
        // The brush stays set on the painter; left green, it would fill shapes the label band
        // draws with the current brush.
        painter.setBrush(Qt::NoBrush);
        paintTileLabelBand(painter, r, QString::fromLatin1(cue.label));
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasFormat(QLatin1String(kImageAssetMime))) {
            event->acceptProposedAction();
            // The highlight lasts until dragLeaveEvent or dropEvent takes it off again; both have
            // to do so.
            setStyleSheet(QString::fromLatin1(kBakeDropStyle));
            return;
        }
        PictureTile::dragEnterEvent(event);
    }

    // Moves are answered apart from the enter event. Handing an image drag to the base class here
    // would leave the answer to it.
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasFormat(QLatin1String(kImageAssetMime))) {
            event->acceptProposedAction();
            return;
        }
        PictureTile::dragMoveEvent(event);
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        // A leave event carries no mime data, so the style is reset for each drag, including those
        // that never set it.
        setStyleSheet(QString());
        PictureTile::dragLeaveEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        // Qt sends no leave event after a drop, so the highlight has to go here, before either way
        // out.
        setStyleSheet(QString());
        if (!event->mimeData()->hasFormat(QLatin1String(kImageAssetMime))) {
            PictureTile::dropEvent(event);
            return;
        }
        // The id isn't checked here; assignSlotImage looks it up and does nothing if the project
        // has no such image.
        const std::uint32_t id = imageIdFromPayload(event->mimeData()->data(QLatin1String(kImageAssetMime)));
        event->acceptProposedAction();
        // Last: the assignment rebuilds the page, which replaces this tile.
        if (onImageDropped)
            onImageDropped(id);
    }
};

// ---- The page.

ShelfBakesTab::ShelfBakesTab(ShelfPanel& shelf) : m_shelf(shelf) {}

QWidget* ShelfBakesTab::buildBakesTab()
{
    auto* page = new QWidget;
    makeScrollingShelfPage(
        page, QString::fromLatin1(kBakesScroll),
        ShelfPanel::tr("Drag a bake onto a Fill layer's channel slot, or onto a mask Fill's source box, to "
                       "plug it in as the source."));
    // Must be set before rebuildBakesTab, which finds its scroll area through this page.
    m_bakesPage = page;
    rebuildBakesTab(); // "No project loaded." until the first project
    return page;
}

// The show box, finished bakes, slot changes and set changes end here as a request to the panel.
// Within this class only buildBakesTab calls rebuildBakesTab directly.
void ShelfBakesTab::refreshBakesTab()
{
    m_shelf.requestRebuild(m_bakesPage);
}

// A slot without an entry gives QHash's default value, a null pixmap.
QPixmap ShelfBakesTab::bakeThumbnail(int set, int map) const
{
    return m_bakeThumbs.value(bakeSlotKey(set, map));
}

// Replaces all content below the hint: either one note, when there is no project or no texture
// set, or the show box followed by a section for each set that has baked maps.
void ShelfBakesTab::rebuildBakesTab()
{
    QVBoxLayout* pageLayout = scrollingShelfLayout(m_bakesPage, QString::fromLatin1(kBakesScroll));
    if (!pageLayout)
        return;
    // Counted after the layout was found, so a call that could do nothing isn't counted, while one
    // that ends in a note is.
    ++m_bakesRebuilds;
    // The old tiles belong to the content replaced next; selectBakeTile must afterwards see just
    // the new ones.
    m_bakeTiles.clear();
    QVBoxLayout* layout = restartShelfPageContent(pageLayout, 1); // the hint stays
    // A stack object, so its destructor runs on each way out of the function, the early returns
    // with a note included.
    const ShelfContentShownAtEnd shownAtEnd(layout);
    QWidget* content = layout->parentWidget();
    content->setObjectName(QStringLiteral("bakesContent"));
    const auto bigNote = [&](const QString& text) {
        QLabel* note = makeShelfNote(text, content);
        note->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 11px;"));
        note->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        layout->addWidget(note);
    };
    if (!m_shelf.project()) {
        bigNote(ShelfPanel::tr("No project loaded."));
        return;
    }
    if (m_shelf.project()->textureSets.empty()) {
        bigNote(ShelfPanel::tr("No texture sets."));
        return;
    }

    auto* showRow = new QWidget(content);
    auto* row = new QHBoxLayout(showRow);
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(6);
    auto* showLabel = new QLabel(ShelfPanel::tr("Show:"), showRow);
    showLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    row->addWidget(showLabel);
    auto* show = new QComboBox(showRow);
    show->setObjectName(QStringLiteral("bakesShow"));
    show->addItems({ShelfPanel::tr("All sets"), ShelfPanel::tr("Active set")});
    show->setFixedHeight(20);
    show->setCurrentIndex(m_showAllBakeSets ? 0 : 1);
    // QComboBox::activated comes from a user's choice and not from setCurrentIndex, so building
    // the box can't ask for another rebuild. The box goes with the old content; its choice lives
    // on in m_showAllBakeSets.
    connect(show, &QComboBox::activated, this, [this](int index) {
        m_showAllBakeSets = index == 0;
        refreshBakesTab();
    });
    row->addWidget(show);
    row->addStretch(1);
    layout->addWidget(showRow);

    // Each section adds its tile count here by reference; the total decides whether the closing
    // note appears.
    int tiles = 0;
    const int setCount = int(m_shelf.project()->textureSets.size());
    // With one set shown and the active index out of range, such as -1, no section is added and
    // the note below appears.
    if (m_showAllBakeSets) {
        for (int set = 0; set < setCount; ++set)
            addBakeSetSection(layout, set, tiles);
    } else if (const int active = m_shelf.project()->activeTextureSetIndex;
               active >= 0 && active < setCount) {
        addBakeSetSection(layout, active, tiles);
    }
    // This counts what is shown: with "Active set" chosen, baked maps in other sets don't keep the
    // note away.
    if (tiles == 0) {
        layout->addWidget(makeShelfNote(
            ShelfPanel::tr("No baked maps yet. Bake mesh maps (Texture Set Settings → Bake), or assign an "
                           "image to a mesh-map slot there — they'll appear here once filled."),
            content));
    }
}

// The caller must pass a valid set index; it isn't checked again here. Walks the cues in their
// fixed order, makes a tile for each baked map and adds their number to `tiles`.
void ShelfBakesTab::addBakeSetSection(QVBoxLayout* layout, int set, int& tiles)
{
    const TextureSet& ts = m_shelf.project()->textureSets[size_t(set)];
    QWidget* content = layout->parentWidget();
    QGridLayout* grid = nullptr;
    // Counts the tiles placed, not the cues passed, so skipped maps leave no gap: with only AO and
    // Normal baked, they take places 0 and 1.
    int n = 0;
    for (const BakeCueData& cue : kBakeCues) {
        const int map = int(cue.map);
        if (ts.status[size_t(map)] != BakedMapStatus::Baked)
            continue;
        const int key = bakeSlotKey(set, map);
        // A read-back costs a GPU round trip: once per slot until invalidated, and only of the
        // thumbnail the view downscales on the GPU. A null answer (no renderer or no texture yet) is
        // not kept, so the next rebuild asks again.
        QPixmap thumb = m_bakeThumbs.value(key);
        // The read-back is a callable that can be unset, so it is tested as well as the session
        // before the call.
        if (thumb.isNull() && m_shelf.context().session() && m_shelf.context().session()->readbacks.readBakeThumbnail) {
            const QImage image = m_shelf.context().session()->readbacks.readBakeThumbnail(set, map, kBakeThumbSide);
            if (!image.isNull()) {
                // Forced to exactly 64 x 64 whatever shape came back: a 64 x 32 answer is
                // stretched to twice its height.
                thumb = QPixmap::fromImage(
                    image.scaled(kBakeThumbSide, kBakeThumbSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                m_bakeThumbs.insert(key, thumb);
            }
        }
        // Made at the first baked map, so a set without one gets neither a grid nor a heading.
        if (!grid)
            grid = makeShelfTileGrid(content);
        auto* tile = new BakeTile(m_shelf, key, cue, grid->parentWidget());
        tile->setThumbnail(thumb);
        // The callbacks hold numbers, not the tile or the texture set, since either may be gone
        // when they run. The called methods check set and map again.
        tile->onContextMenu = [this, set, map](const QPoint& at) { showBakeSlotMenu(set, map, at); };
        tile->onImageDropped = [this, set, map](std::uint32_t id) { assignSlotImage(set, map, id, -1); };
        // Tiles are new after each rebuild; the stored key carries the selection over to them.
        tile->setSelected(tile->key() == m_selectedBakeKey);
        tile->onClick = [this, k = tile->key()] { selectBakeTile(k); };
        m_bakeTiles.append(tile);
        addShelfTile(grid, tile, n++);
    }
    if (!grid)
        return;
    // Set names come from the mesh file's materials: shown literally, never as markup.
    auto* heading = new QLabel(
        ShelfPanel::tr("Set: <b>%1</b>").arg(QString::fromStdString(ts.name).toHtmlEscaped()), content);
    heading->setTextFormat(Qt::RichText);
    heading->setStyleSheet(QStringLiteral("color: #aaa; font-size: 10px;"));
    // The heading is made after the grid but added to the layout before it, so it stands above the
    // tiles.
    layout->addWidget(heading);
    layout->addWidget(grid->parentWidget());
    tiles += n;
}

void ShelfBakesTab::selectBakeTile(const QString& key)
{
    // Kept for the next rebuild, while the call below marks the tiles that exist now without
    // needing one.
    m_selectedBakeKey = key;
    selectTileByKey(m_bakeTiles, key);
}

// ---- Following the project and the view.

void ShelfBakesTab::setProject(Project*)
{
    // The keys hold only set and map, so the former project's pictures would otherwise show up on
    // the new project's tiles. The project is read from the shelf, which must already hold the new
    // one.
    m_bakeThumbs.clear();
    // Disconnecting an empty connection does nothing, so the first project needs no case of its
    // own.
    disconnect(m_bakeStateConnection);
    m_bakeStateConnection = {};
    // The texture-set settings change slots through the same view calls and announce it here.
    if (m_shelf.project() && m_shelf.project()->notifier) {
        m_bakeStateConnection =
            connect(m_shelf.project()->notifier.get(), &DocumentNotifier::bakeStateChanged, this,
                    &ShelfBakesTab::onBakeStateChanged);
    }
    // Taken over without asking for a rebuild; the next refresh asks for one only if the pair has
    // changed since.
    m_lastActiveSet = m_shelf.project() ? m_shelf.project()->activeTextureSetIndex : -1;
    m_lastSetCount = m_shelf.project() ? int(m_shelf.project()->textureSets.size()) : 0;
}

// Each call adds a connection and none is taken back, so a second call would handle every finished
// bake twice.
void ShelfBakesTab::followSession()
{
    // Undo and redo of bake steps arrive here too, with the maps they touched.
    if (DocumentSession* session = m_shelf.context().session()) {
        connect(session, &DocumentSession::bakeFinished, this, [this](std::uint32_t mask) {
            dropBakeThumbnails(mask);
            refreshBakesTab();
        });
    }
    refreshBakesTab();
}

// Compares the active set and the number of sets with the last pair seen: going from (0, 3) to (1,
// 3) asks for a rebuild, a second call with (1, 3) doesn't. No project counts as (-1, 0).
void ShelfBakesTab::refresh()
{
    const int active = m_shelf.project() ? m_shelf.project()->activeTextureSetIndex : -1;
    const int count = m_shelf.project() ? int(m_shelf.project()->textureSets.size()) : 0;
    if (active == m_lastActiveSet && count == m_lastSetCount)
        return;
    m_lastActiveSet = active;
    m_lastSetCount = count;
    refreshBakesTab();
}

void ShelfBakesTab::dropBakeThumbnails(std::uint32_t mask)
{
    if (mask == 0) {
        m_bakeThumbs.clear();
        return;
    }
    // Bit n of the mask stands for map n, in every set. With mask 8, key 515 (set 2, map 3) is
    // dropped, as 515 % 256 = 3 and bit 3 is set; key 514 stays. The shift needs map numbers below
    // 32.
    m_bakeThumbs.removeIf([mask](const QHash<int, QPixmap>::iterator it) {
        return (mask >> (it.key() % kBakeKeyStride)) & 1u;
    });
}

void ShelfBakesTab::onBakeStateChanged(int set, int map)
{
    if (m_announcingSlotChange)
        return; // this tab's own change, already rebuilt
    // A map number out of range drops no thumbnail, but the rebuild below is still queued.
    if (validBakedMap(map))
        m_bakeThumbs.remove(bakeSlotKey(set, map));
    // A burst of slot changes (a whole row of the settings) rebuilds once.
    if (m_bakeStateRebuildQueued)
        return;
    m_bakeStateRebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the request, so a change that arrives from here on queues a rebuild
            // of its own.
            m_bakeStateRebuildQueued = false;
            refreshBakesTab();
        },
        Qt::QueuedConnection);
}

void ShelfBakesTab::announceSlotChange(int set, int map)
{
    m_bakeThumbs.clear();
    if (m_shelf.project() && m_shelf.project()->isReady()) {
        // Within one thread the signal is delivered directly: onBakeStateChanged runs inside the
        // emit and finds the flag set. With a queued delivery the flag would already be down
        // again.
        m_announcingSlotChange = true;
        emit m_shelf.project()->notifier->bakeStateChanged(set, map);
        m_announcingSlotChange = false;
    }
    refreshBakesTab();
}

// ---- Slot actions.

void ShelfBakesTab::showBakeSlotMenu(int set, int map, const QPoint& globalPos)
{
    Project* project = m_shelf.project();
    // Kept with the pointer for the check after the menu, since a new project could come to lie at
    // the old one's address.
    const std::uint64_t generation = m_shelf.projectGeneration();
    if (!project || set < 0 || set >= int(project->textureSets.size()) || !validBakedMap(map))
        return;
    const TextureSet& ts = project->textureSets[size_t(set)];
    QMenu menu(&m_shelf);
    // Taken by value and read only while the menu is built, not after its event loop has run.
    const MeshMapSlot slot = meshMapSlot(ts, BakedMap(map));
    QMenu* assign = menu.addMenu(ShelfPanel::tr(paramField<&MeshMapSlot::meshMapImageId>()->label));
    for (const ImageAsset& image : project->importedImages) {
        // A literal name: "&" would otherwise mark a shortcut.
        QAction* entry = assign->addAction(QString::fromStdString(image.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The data also tells an image entry from the disabled hint below, which has none; the
        // last branch tests for it.
        entry->setData(QVariant::fromValue(image.id));
    }
    if (project->importedImages.empty())
        assign->addAction(ShelfPanel::tr("(import images in the Images tab first)"))->setEnabled(false);
    QAction* flip = nullptr;
    // Relies on the order of BakedMap's enumerators: the maps up to and including WorldNormal get
    // this entry.
    if (map <= int(BakedMap::WorldNormal)) {
        flip = menu.addAction(ShelfPanel::tr(paramField<&MeshMapSlot::meshMapFlipY>()->label));
        flip->setCheckable(true);
        flip->setChecked(slot.meshMapFlipY);
    }
    QAction* bake = menu.addAction(ShelfPanel::tr("Bake this map"));
    QAction* clear =
        slot.status == BakedMapStatus::Baked ? menu.addAction(ShelfPanel::tr("Clear")) : nullptr;

    QAction* chosen = nullptr;
    {
        // The braces end the hold when the menu closes, before the choice is applied and asks for
        // its own rebuild.
        ShelfPanel::RebuildHold hold(m_shelf);
        chosen = menu.exec(globalPos);
    }
    // The menu's loop may have replaced the project or removed the set.
    if (!chosen || !m_shelf.sameProject(project, generation) || set >= int(project->textureSets.size()))
        return;
    // `flip` and `clear` can be null but `chosen` can't be here, so an entry left out never
    // matches. Choosing a checkable entry has already toggled it, so isChecked gives the wanted
    // new state.
    if (chosen == flip)
        setSlotFlipY(set, map, flip->isChecked());
    else if (chosen == bake) {
        // One bit per map: map 2 asks for mask 4. The page changes when bakeFinished arrives, not
        // here.
        if (m_shelf.context().session() && m_shelf.mayEdit())
            m_shelf.context().session()->requestBake(set, 1u << map);
    } else if (chosen == clear)
        clearSlot(set, map);
    else if (assign->actions().contains(chosen) && chosen->data().isValid())
        assignSlotImage(set, map, chosen->data().value<std::uint32_t>(), -1);
}

// The shared way in for a dropped image, the menu's image list and a flip of an image slot. Each
// failed check returns before the slot is touched.
void ShelfBakesTab::assignSlotImage(int set, int map, std::uint32_t imageId, int flip)
{
    if (!m_shelf.project() || !m_shelf.context().session() || !m_shelf.mayEdit())
        return;
    const ImageAsset* image = findImage(*m_shelf.project(), imageId);
    if (!image || image->bytes.empty())
        return;
    // Decoded with the format the bytes hold; beyond Qt's allocation limit this gives nothing.
    const QImage decoded = UserImageReader::decode(image->bytes);
    if (decoded.isNull() || set < 0 || set >= int(m_shelf.project()->textureSets.size()) ||
        !validBakedMap(map))
        return;
    // With the slot's flag set, `flip` -1 gives true, 0 gives false and 1 gives true. The range
    // checks above must come first, as this line indexes by set and map.
    const bool flipY =
        flip < 0 ? m_shelf.project()->textureSets[size_t(set)].meshMapFlipY[size_t(map)] : flip != 0;
    // The id goes along with the pixels; setSlotFlipY needs the slot's image id to assign the same
    // image again.
    m_shelf.context().session()->assignMeshMapImage(set, map, decoded, imageId, flipY);
    announceSlotChange(set, map);
}

void ShelfBakesTab::setSlotFlipY(int set, int map, bool flip)
{
    if (!m_shelf.project() || !m_shelf.mayEdit() || set < 0 ||
        set >= int(m_shelf.project()->textureSets.size()) || !validBakedMap(map))
        return;
    TextureSet& ts = m_shelf.project()->textureSets[size_t(set)];
    const auto m = size_t(map);
    // A slot filled from a project image is assigned anew with the wanted flag. For other slots
    // just the flag is written below, and their thumbnails stay.
    if (ts.meshMapSource[m] == 1 && ts.meshMapImageId[m] != 0) {
        assignSlotImage(set, map, ts.meshMapImageId[m], flip ? 1 : 0); // new pixels: one undo step
        return;
    }
    ts.meshMapFlipY[m] = flip;
    if (m_shelf.project()->isReady())
        emit m_shelf.project()->notifier->documentChanged();
    // Not an undo step, but the saved file must get it: the unsaved mark.
    if (m_shelf.context().session())
        m_shelf.context().session()->notifyProjectMutated();
}

void ShelfBakesTab::clearSlot(int set, int map)
{
    if (!m_shelf.project() || !m_shelf.context().session() || !m_shelf.mayEdit() || set < 0 ||
        set >= int(m_shelf.project()->textureSets.size()) || !validBakedMap(map))
        return;
    m_shelf.context().session()->clearMeshMapSlot(set, map);
    // Follows the clearing, so listeners and the rebuilt page read the slot's new state.
    announceSlotChange(set, map);
}

} // namespace tsln

#include "ShelfBakesTab.moc"
