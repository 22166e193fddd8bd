// The Bakes tab offscreen, over a project fixture and a 3D view that is never shown, whose bake
// read-back is a fake that counts its calls: page texts, tile order and keys, the Show combo, the
// slot menu, drops and drags, the thumbnail cache and what empties it, and set names with markup.
#include "shelf/ui/SelectableTile.h"
#include "shelf/ui/ShelfBakesTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "io/PngCodec.h"
#include "model/DocumentNotifier.h"
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "shelf/LibrarySandbox.h"
#include "support/FakeWindowContext.h"
#include "support/QStringPrinter.h"
#include "session/DocumentSession.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"
#include "TileMenus.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextDocument>

#include <map>
#include <memory>
#include <set>

namespace {

using namespace tsln;
using Slot = std::pair<int, int>;

// The numbers matter as well as the names: the tile key expected further down, 258 for AO in set
// 1, holds only while AO is 2. The seven maps fill 0 to 6, so 7 serves as the first invalid slot.
constexpr int kAO = int(BakedMap::AO);
constexpr int kNormal = int(BakedMap::Normal);
constexpr int kCurvature = int(BakedMap::Curvature);

// A colour per slot, so that a thumbnail tells which slot it was read from.
QRgb slotColour(int set, int map)
{
    // Normal use stays within a byte: AO (2) of set 1 gives (80, 90, 200), and map 6 gives red
    // 200. From set 5 on the green would pass 255 and be cut to its low eight bits by qRgb, so
    // colours could repeat in a larger fixture.
    return qRgb(20 + 30 * map, 40 + 50 * set, 200);
}

// Encoded with the program's own codec, so an image asset made from these bytes counts as
// decodable when it is assigned to a slot.
QByteArray pngBytes(QRgb colour)
{
    // A QImage of a given size starts with undefined pixels, so it has to be filled before it is
    // encoded.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return PngCodec::encode(image);
}

// The fixture leaves the project out of the panel until open(), so a test can first fill the sets
// directly. Both fake read-backs end in slotImage(), which logs each request in reads; the cache
// tests compare stretches of that log.
class ShelfBakes : public ::testing::Test
{
public: // the case tables reach the fixture through a reference
    ShelfBakes()
    {
        // No project goes to the panel here; the first page test needs the state before one is
        // loaded.
        panel.resize(400, 700);
        view.session().setProject(&project);
        // Non-square, so that only a scale to exactly 64 x 64 gives the thumbnail's size. The tiles
        // ask for the thumbnail; the view's own reads (an undo step's copy) take the whole map.
        view.session().readbacks.readBakeOutput = [this](int set, int map) { return slotImage(set, map); };
        // The side is checked in the fake itself, so a tile that asks for another size fails in
        // whichever test it happens.
        view.session().readbacks.readBakeThumbnail = [this](int set, int map, int side) {
            EXPECT_EQ(side, 64);
            return slotImage(set, map);
        };
    }
    ~ShelfBakes() override
    {
        // The project is taken from the panel before the session, and both let go while the
        // fixture's members still exist. The fakes write to reads, which is destroyed before the
        // panel and the view.
        panel.setProject(nullptr);
        view.session().setProject(nullptr);
    }

    QImage slotImage(int set, int map)
    {
        // Logged before the check for a missing texture, so a read that gives nothing counts too.
        // The cache test needs this to see that such a slot is asked again.
        reads.push_back({set, map});
        if (noTexture.count({set, map}))
            return QImage();
        // A flat colour keeps any scaling from changing the pixel values, so a test can compare a
        // painted pixel exactly.
        QImage image(96, 48, QImage::Format_RGBA8888);
        image.fill(QColor::fromRgb(slotColour(set, map)));
        return image;
    }
    // Marks maps as baked by status alone, with no pixels behind them; the picture comes from the
    // fake read-back. Nothing is announced, so the page shows the new set after open() or another
    // rebuild.
    void addSet(const char* name, std::initializer_list<int> baked)
    {
        TextureSet set = TextureSet::makeWithChannels(name, 64, {ChannelKind::BaseColor});
        for (int map : baked)
            set.status[size_t(map)] = BakedMapStatus::Baked;
        project.textureSets.push_back(std::move(set));
    }
    // Also called again with the same project after direct edits: the case loops depend on
    // setProject() rebuilding the page and dropping cached thumbnails even when the pointer is
    // unchanged.
    void open()
    {
        panel.setProject(&project);
        settle();
    }
    static void settle()
    {
        // Two steps, because processEvents() does not deliver deferred deletions when no event
        // loop is running. Without the second, tiles of a replaced page would still be found as
        // children.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Call settle() first after anything that rebuilds the page: a replaced content widget waiting
    // for its deletion has the same object name and could be the one found.
    QWidget* content() const
    {
        auto* scroll = panel.bakes().bakesPage()->findChild<QScrollArea*>(QStringLiteral("bakesScroll"));
        return scroll->widget()->findChild<QWidget*>(QStringLiteral("bakesContent"));
    }
    // The page below the hint as text: each label (rich text as shown) and the Show combo's items.
    QStringList pageTexts() const
    {
        settle();
        QStringList texts;
        // Labels and combo boxes are fetched in one search rather than one per type, so that the
        // texts come out in their shared child order.
        for (QWidget* w : content()->findChildren<QWidget*>()) {
            if (auto* label = qobject_cast<QLabel*>(w)) {
                // For a rich-text label the markup is resolved as the screen would show it. A set
                // name that was not escaped would lose its tag here and differ from the expected
                // text.
                QTextDocument shown;
                shown.setHtml(label->text());
                texts << (label->textFormat() == Qt::RichText ? shown.toPlainText() : label->text());
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // The first two items are enough to identify the combo, written as [first|second].
                texts << QStringLiteral("[%1|%2]").arg(combo->itemText(0), combo->itemText(1));
            }
        }
        return texts;
    }
    // The pointers last until the next rebuild. The order is that of the widget tree, so a test of
    // positions has to ask the grid layout instead.
    std::vector<SelectableTile*> tiles() const
    {
        settle();
        std::vector<SelectableTile*> out;
        for (SelectableTile* tile : content()->findChildren<SelectableTile*>())
            out.push_back(tile);
        return out;
    }
    // Finds a tile by its key, set * 256 + map, so set 1 with AO (2) is "258". Null means the slot
    // has no tile, which tests use to show that a cleared map has left the page. It settles first,
    // so it must not be used where the event loop has to stay still.
    SelectableTile* tile(int set, int map) const
    {
        for (SelectableTile* t : tiles()) {
            if (t->key() == QString::number(set * 256 + map))
                return t;
        }
        return nullptr;
    }
    // The start is an index into reads, taken as its size before an action. The set drops repeats,
    // so callers that care about double reads compare the number of entries as well.
    std::set<Slot> readsSince(size_t from) const { return {reads.begin() + std::ptrdiff_t(from), reads.end()}; }
    // Opens the slot's menu, follows the given entries and returns one string per menu shown, its
    // entries joined by " | ". A path of {"Assign image"} thus gives the menu and then its
    // submenu. An empty result means that no menu opened.
    QStringList menuAt(int set, int map, const QStringList& path = {}, const std::function<void()>& whileOpen = {})
    {
        const QList<QStringList> shown = test::walkPopupMenus(
            [&] { panel.bakes().showBakeSlotMenu(set, map, QPoint(10, 10)); }, path, whileOpen);
        // An entry may ask for a rebuild that waits until the menu has closed; this lets it run
        // before the caller looks at the page.
        settle();
        QStringList flat;
        for (const QStringList& menu : shown)
            flat << menu.join(QStringLiteral(" | "));
        return flat;
    }
    // Takes the next free id and moves the counter on, so ids stay distinct even after the image
    // list is cleared between cases. The page is not told.
    std::uint32_t addImage(const char* name, const QByteArray& bytes)
    {
        ImageAsset image;
        image.id = project.nextImageId++;
        image.name = name;
        image.bytes.assign(bytes.begin(), bytes.end());
        project.importedImages.push_back(image);
        return image.id;
    }

    // Member order is part of the setup: the sandbox comes before the panel that uses the library,
    // the view before the context that takes its session, and the context before the panel built
    // on it. Destruction runs the other way.
    test::LibrarySandbox sandbox;
    Project project;
    Viewport3D view;
    test::FakeWindowContext context{&view.session()};
    ShelfPanel panel{context};
    std::vector<Slot> reads;
    // Slots listed here get a null image from the fake although their status says baked.
    std::set<Slot> noTexture;
};

const char kEmptyText[] = "No baked maps yet. Bake mesh maps (Texture Set Settings → Bake), or assign an image to a "
                          "mesh-map slot there — they'll appear here once filled.";
const char kShowItems[] = "[All sets|Active set]";

TEST_F(ShelfBakes, PageTextsForEachProjectState)
{
    // The hint lies outside the content widget, so it is read on its own and does not appear in
    // pageTexts().
    const QString hint = panel.bakes().bakesPage()->findChild<QLabel*>(QStringLiteral("panelHint"))->text();
    EXPECT_EQ(hint, "Drag a bake onto a Fill layer's channel slot, or onto a mask Fill's source box, to plug it in as "
                    "the source.");
    EXPECT_EQ(panel.tabs()->tabText(panel.tabs()->count() - 1), "Bakes");
    EXPECT_EQ(panel.tabs()->widget(panel.tabs()->count() - 1), panel.bakes().bakesPage());
    // Nothing has been opened yet, so this is the page as the constructor leaves it.
    EXPECT_EQ(pageTexts(), QStringList{"No project loaded."});

    struct Case
    {
        const char* what;
        // A function on the fixture rather than ready data, so that each case fills the project
        // after the loop has emptied it.
        std::function<void(ShelfBakes&)> arrange;
        bool showAll;
        QStringList texts;
    };
    const std::vector<Case> cases = {
        {"no sets", [](ShelfBakes&) {}, true, {"No texture sets."}},
        {"no filled slot", [](ShelfBakes& t) { t.addSet("Body", {}); }, true, {"Show:", kShowItems, kEmptyText}},
        {"active set -1",
         [](ShelfBakes& t) {
             // Body has a filled slot, yet with no active set the "Active set" filter matches
             // nothing and the empty text appears.
             t.addSet("Body", {kAO});
             t.project.activeTextureSetIndex = -1;
         },
         false,
         {"Show:", kShowItems, kEmptyText}},
        {"only the active set",
         [](ShelfBakes& t) {
             // Both sets have a filled slot, so the missing "Set: Body" comes from the filter and
             // not from an empty set.
             t.addSet("Body", {kAO});
             t.addSet("Head", {kNormal});
             t.project.activeTextureSetIndex = 1;
         },
         false,
         {"Show:", kShowItems, "Set: Head"}},
        {"every set", [](ShelfBakes& t) {
             t.addSet("Body", {kAO});
             t.addSet("Head", {kNormal});
             t.project.activeTextureSetIndex = 1;
         },
         true,
         {"Show:", kShowItems, "Set: Body", "Set: Head"}},
        {"markup in a set name", [](ShelfBakes& t) { t.addSet("<img src='file:///x'> A & B", {kAO}); }, true,
         {"Show:", kShowItems, "Set: <img src='file:///x'> A & B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project.textureSets.clear();
        project.activeTextureSetIndex = 0;
        c.arrange(*this);
        open();
        // The combo as a user picks it.
        QComboBox* show = content()->findChild<QComboBox*>(QStringLiteral("bakesShow"));
        // With no sets there is no combo, and that case's showAll has no effect.
        if (show) {
            EXPECT_EQ(show->height(), 20);
            show->setCurrentIndex(c.showAll ? 0 : 1);
            // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so
            // the test emits it itself.
            emit show->activated(c.showAll ? 0 : 1);
        }
        EXPECT_EQ(pageTexts(), c.texts);
    }
}

TEST_F(ShelfBakes, TilesInTheirOrderKeyedBySetAndOneSelectionAcrossSets)
{
    // All seven maps are baked here, so the grid has no gaps and an entry's index gives its
    // position.
    addSet("Body", {0, 1, 2, 3, 4, 5, 6});
    addSet("Head", {kAO, kNormal});
    open();

    // Three columns, row by row, in the fixed order.
    const std::vector<std::pair<int, const char*>> body = {{kCurvature, "Curvature"}, {kAO, "AO"},
                                                           {int(BakedMap::Position), "Position"},
                                                           {int(BakedMap::WorldNormal), "World Normal"},
                                                           {kNormal, "Normal"}, {int(BakedMap::Thickness), "Thickness"},
                                                           {int(BakedMap::MaterialID), "Material ID"}};
    for (int i = 0; i < int(body.size()); ++i) {
        SelectableTile* t = tile(0, body[size_t(i)].first);
        ASSERT_NE(t, nullptr) << body[size_t(i)].second;
        // The tile's parent holds the grid of its own set, so rows start from 0 for each set.
        auto* grid = qobject_cast<QGridLayout*>(t->parentWidget()->layout());
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(t), &row, &column, &rows, &columns);
        // Normal is entry 4, so it belongs in row 4 / 3 = 1 and column 4 % 3 = 1.
        EXPECT_EQ(std::pair(row, column), std::pair(i / 3, i % 3)) << body[size_t(i)].second;
        EXPECT_EQ(t->size(), QSize(72, 72));
        EXPECT_EQ(t->toolTip(), QString::fromUtf8(body[size_t(i)].second) +
                                    " — ready\ndrag an image here to assign · right-click to bake / clear");
    }
    ASSERT_NE(tile(1, kAO), nullptr);
    EXPECT_EQ(tile(1, kAO)->key(), "258");
    // Seven tiles for Body and two for Head.
    EXPECT_EQ(tiles().size(), 9u);

    // A drag carries a reference to the tile's map and does not select; a click selects one tile of all sets.
    std::unique_ptr<QMimeData> carried;
    // Stands in for the real drag, which would block in its own loop. It takes ownership of the
    // data, and the next drag's reset frees the previous one. The hot spot is the middle of the 72
    // pixel picture.
    panel.setDragRunner([&](QMimeData* data, const QPixmap& picture, const QPoint& hot) {
        carried.reset(data);
        EXPECT_EQ(picture.size(), QSize(72, 72));
        EXPECT_EQ(hot, QPoint(36, 36));
        return Qt::CopyAction;
    });
    // Button and held buttons are passed separately because they differ by event: a move has no
    // button of its own but the left one held, and a release names the left one with none held.
    const auto press = [](QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at) {
        QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    };
    // Two pixels past the start distance. With Qt's default of 10 that is x = 22, still inside the
    // tile.
    const QPoint far(10 + QApplication::startDragDistance() + 2, 10);
    press(tile(0, kNormal), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 10});
    press(tile(0, kNormal), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, far);
    press(tile(0, kNormal), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, far);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->data(kTextureRefMime), QByteArray("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(carried->text(), "bake: Normal");
    // Runs from far back to 10, which shows that the distance counts and not the direction.
    press(tile(1, kAO), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, far);
    press(tile(1, kAO), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {10, 10});
    press(tile(1, kAO), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {10, 10});
    // Against the first payload just the third byte differs, 0 for Normal and 2 for AO. The tiles
    // also belong to different sets, and no other byte shows it.
    EXPECT_EQ(carried->data(kTextureRefMime), QByteArray("\x00\x00\x02\x00\x00\x00\x00\x00", 8));
    // Checked after both drags including their releases, since a release that ends a drag must not
    // be taken for a click.
    EXPECT_EQ(panel.bakes().selectedBakeKey(), "");

    // The second pick lies in the other set, so it also has to clear the first; the list of
    // selected tiles then holds "258" alone.
    for (const Slot& pick : {Slot{0, kCurvature}, Slot{1, kAO}}) {
        press(tile(pick.first, pick.second), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 10});
        press(tile(pick.first, pick.second), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {10, 10});
        std::vector<QString> selected;
        for (SelectableTile* t : tiles()) {
            if (t->isSelected())
                selected.push_back(t->key());
        }
        EXPECT_EQ(selected, std::vector<QString>{QString::number(pick.first * 256 + pick.second)});
    }
    // The selection survives a rebuild.
    emit view.session().bakeFinished(0);
    settle();
    ASSERT_NE(tile(1, kAO), nullptr);
    EXPECT_TRUE(tile(1, kAO)->isSelected());
}

// Painted in the tint without a picture, in the read-back's colour with one; the status dot on top.
TEST_F(ShelfBakes, TilesPaintTheirThumbnailOrTheirTint)
{
    addSet("Body", {kAO, kNormal});
    // Set before open(), because the first page already reads every filled slot.
    noTexture = {{0, kNormal}};
    open();
    const QImage normal = tile(0, kNormal)->grab().toImage();
    const QImage ao = tile(0, kAO)->grab().toImage();
    EXPECT_EQ(normal.pixel(30, 30), qRgb(120, 130, 220));
    // The fake's colour for set 0 and AO (2), which is (80, 40, 200).
    EXPECT_EQ(ao.pixel(30, 30), slotColour(0, kAO));
    // This pixel near the top right corner belongs to the status dot, so it must differ from the
    // thumbnail under it.
    EXPECT_EQ(ao.pixel(70 - 6, 6), qRgb(120, 200, 120));
    // The fake delivers 96 x 48. A scale that kept the proportions would end at 64 x 32.
    EXPECT_EQ(panel.bakes().bakeThumbnail(0, kAO).size(), QSize(64, 64));
    EXPECT_TRUE(panel.bakes().bakeThumbnail(0, kNormal).isNull());
}

// Each slot is read once until something invalidates it; a slot without texture is asked again.
TEST_F(ShelfBakes, ReadBackOncePerSlotUntilInvalidated)
{
    // The four filled slots of the two sets each case starts from.
    const std::set<Slot> all = {{0, kAO}, {0, kNormal}, {1, kAO}, {1, kCurvature}};
    struct Case
    {
        const char* what;
        std::function<void(ShelfBakes&)> act;
        std::set<Slot> readAgain;
        int rebuilds; // rebuilds of the page the action causes
    };
    const std::vector<Case> cases = {
        {"nothing", [](ShelfBakes& t) { t.panel.bakes().refreshBakesTab(); }, {}, 1},
        {"a bake of every map", [](ShelfBakes& t) { emit t.view.session().bakeFinished(0); }, all, 1},
        {"a bake of AO", [](ShelfBakes& t) { emit t.view.session().bakeFinished(1u << kAO); }, {{0, kAO}, {1, kAO}}, 1},
        {"an assignment",
         [](ShelfBakes& t) {
             t.panel.bakes().assignSlotImage(1, kCurvature, t.project.importedImages[0].id, -1);
         },
         all, 1},
        // The view reads the cleared map once itself, for the undo step.
        {"a clear", [](ShelfBakes& t) { t.panel.bakes().clearSlot(0, kNormal); }, all, 1},
        {"the settings changed a slot, twice",
         [](ShelfBakes& t) {
             // Two announcements before the event loop runs must end in one rebuild and one read.
             emit t.project.notifier->bakeStateChanged(1, kAO);
             emit t.project.notifier->bakeStateChanged(1, kAO);
         },
         {{1, kAO}},
         1},
        {"a slot without texture",
         [](ShelfBakes& t) {
             // The texture disappears just before the bake is announced, so the cached picture is
             // dropped and the new read gives nothing.
             t.noTexture = {{0, kAO}};
             emit t.view.session().bakeFinished(1u << kAO);
         },
         {{0, kAO}, {1, kAO}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project.textureSets.clear();
        project.importedImages.clear();
        noTexture.clear();
        addSet("Body", {kAO, kNormal});
        addSet("Head", {kAO, kCurvature});
        addImage("brick", pngBytes(qRgb(200, 10, 10)));
        // Emptied before open(), so index 0 marks the start of this case. The slots match those of
        // the previous case, and open() must still read all of them.
        reads.clear();
        open();
        EXPECT_EQ(readsSince(0), all);
        // The set comparison shows which slots were read, and the count shows that none was read
        // twice.
        EXPECT_EQ(reads.size(), all.size());
        panel.bakes().refreshBakesTab();
        EXPECT_EQ(reads.size(), all.size()) << "a second rebuild reads again";

        const int before = panel.bakes().bakesRebuilds();
        const size_t from = reads.size();
        c.act(*this);
        // The rebuild may be queued by the action, so reads and rebuilds are compared after the
        // event loop has run.
        settle();
        EXPECT_EQ(readsSince(from), c.readAgain);
        EXPECT_EQ(reads.size() - from, c.readAgain.size());
        EXPECT_EQ(panel.bakes().bakesRebuilds() - before, c.rebuilds);
        // Only a slot whose read gave nothing is asked again at the next rebuild.
        const size_t after = reads.size();
        panel.bakes().refreshBakesTab();
        std::set<Slot> again;
        // Empty in all cases but the last, where (0, AO) has a tile without a picture and is
        // expected to be read once more.
        for (const Slot& slot : noTexture) {
            if (tile(slot.first, slot.second))
                again.insert(slot);
        }
        EXPECT_EQ(readsSince(after), again);
    }
}

TEST_F(ShelfBakes, SlotMenuEntries)
{
    addSet("Body", {kAO, kNormal, int(BakedMap::WorldNormal)});
    open();
    // Changed without an announcement after the page was built: the menu has to read the flag when
    // it opens.
    project.textureSets[0].meshMapFlipY[size_t(BakedMap::WorldNormal)] = true;
    const QString noImages = "(import images in the Images tab first) (off)";
    const QString flipOff = "Flip Y (OpenGL ↔ DirectX) [ ]";
    const QString flipOn = "Flip Y (OpenGL ↔ DirectX) [x]";
    struct Case
    {
        int set;
        int map;
        bool images;
        QStringList menus; // the menu, then the "Assign image" submenu
    };
    // Flip Y belongs to the two normal maps, and Clear to filled slots, which is why Curvature and
    // Thickness lack it. The doubled ampersand keeps Qt from taking the "&" in "A & B" as a
    // shortcut mark. Map 7, set 1 and set -1 do not exist here and open no menu.
    const std::vector<Case> cases = {
        {0, kNormal, false, {"Assign image | " + flipOff + " | Bake this map | Clear", noImages}},
        {0, int(BakedMap::WorldNormal), false, {"Assign image | " + flipOn + " | Bake this map | Clear", noImages}},
        {0, kAO, false, {"Assign image | Bake this map | Clear", noImages}},
        {0, kCurvature, false, {"Assign image | Bake this map", noImages}},
        {0, int(BakedMap::Thickness), true, {"Assign image | Bake this map", "brick | A && B"}},
        {0, 7, false, {}},
        {1, kAO, false, {}},
        {-1, kAO, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " map " << c.map);
        project.importedImages.clear();
        if (c.images) {
            addImage("brick", pngBytes(qRgb(1, 2, 3)));
            addImage("A & B", pngBytes(qRgb(4, 5, 6)));
        }
        // The path goes into the submenu so that its entries are recorded as the second string.
        EXPECT_EQ(menuAt(c.set, c.map, {"Assign image"}), c.menus);
    }
}

TEST_F(ShelfBakes, SlotMenuActions)
{
    addSet("Body", {kAO, kNormal});
    open();
    QSignalSpy changed(project.notifier.get(), &DocumentNotifier::documentChanged);
    QSignalSpy slotChanged(project.notifier.get(), &DocumentNotifier::bakeStateChanged);
    QSignalSpy mutated(&view.session(), &DocumentSession::projectMutated);

    // Flip Y of a baked map: only the flag, no undo step, but the project is marked unsaved.
    menuAt(0, kNormal, {"Flip Y (OpenGL ↔ DirectX)"});
    EXPECT_TRUE(project.textureSets[0].meshMapFlipY[size_t(kNormal)]);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(mutated.count(), 1);
    EXPECT_EQ(project.undoStack.undoCommands.size(), 0u);
    // The flip leaves the map's status alone, so those who follow bake states hear nothing.
    EXPECT_EQ(slotChanged.count(), 0);

    menuAt(0, kAO, {"Bake this map"});
    const test::SessionProbe probe(view.session());
    // Requests are kept per set as a mask of maps: set 0 has the single bit 1 << 2.
    EXPECT_EQ(probe.bakeRequests(), (std::map<int, std::uint32_t>{{0, 1u << kAO}}));

    // Clear: one step, the tile gone, and the rest of the window told which slot.
    menuAt(0, kAO, {"Clear"});
    EXPECT_EQ(project.textureSets[0].status[size_t(kAO)], BakedMapStatus::NotBaked);
    // One step in total, so neither the flip nor the bake request before it added one.
    ASSERT_EQ(project.undoStack.undoCommands.size(), 1u);
    EXPECT_EQ(project.undoStack.undoText(), "Bake Mesh Maps");
    EXPECT_EQ(tile(0, kAO), nullptr);
    ASSERT_EQ(slotChanged.count(), 1);
    EXPECT_EQ(slotChanged[0], (QList<QVariant>{0, kAO}));
}

// While the window's gate is closed the slot edits wait: no flag, no bake request, no cleared map,
// no undo step; the same menu entries act once it opens.
TEST_F(ShelfBakes, SlotEditsAskTheGate)
{
    addSet("Body", {kAO, kNormal});
    open();
    test::FakeWindowContext& gate = context;
    // Set after the page is open: the gate must be asked when an entry is chosen, not when the
    // tile is built.
    gate.blocks = EditGate::kBlockStroke;
    QSignalSpy changed(project.notifier.get(), &DocumentNotifier::documentChanged);

    menuAt(0, kNormal, {"Flip Y (OpenGL ↔ DirectX)"});
    // Curvature is not baked, which shows that a bake request depends on the gate and not on the
    // slot being filled.
    menuAt(0, kCurvature, {"Bake this map"});
    menuAt(0, kAO, {"Clear"});
    EXPECT_FALSE(project.textureSets[0].meshMapFlipY[size_t(kNormal)]);
    EXPECT_TRUE(test::SessionProbe(view.session()).bakeRequests().empty());
    EXPECT_EQ(project.textureSets[0].status[size_t(kAO)], BakedMapStatus::Baked);
    EXPECT_TRUE(project.undoStack.undoCommands.empty());
    // Even the unsaved mark has to wait; a refused edit announces nothing.
    EXPECT_EQ(changed.count(), 0);

    gate.blocks = EditGate::kEditFree;
    menuAt(0, kNormal, {"Flip Y (OpenGL ↔ DirectX)"});
    menuAt(0, kCurvature, {"Bake this map"});
    menuAt(0, kAO, {"Clear"});
    EXPECT_TRUE(project.textureSets[0].meshMapFlipY[size_t(kNormal)]);
    EXPECT_EQ(test::SessionProbe(view.session()).bakeRequests(),
              (std::map<int, std::uint32_t>{{0, 1u << kCurvature}}));
    EXPECT_EQ(project.textureSets[0].status[size_t(kAO)], BakedMapStatus::NotBaked);
    // Of the three edits, Clear is the one that makes an undo step.
    EXPECT_EQ(project.undoStack.undoCommands.size(), 1u);
}

// Only image-asset data is taken; its id is read strictly, and an id that names no decodable
// project image assigns nothing.
TEST_F(ShelfBakes, ImageDropsOnATile)
{
    addSet("Body", {kAO});
    const std::uint32_t good = addImage("brick", pngBytes(qRgb(9, 9, 9)));
    const std::uint32_t broken = addImage("broken", QByteArray("not an image"));
    open();
    QSignalSpy slotChanged(project.notifier.get(), &DocumentNotifier::bakeStateChanged);
    struct Case
    {
        const char* mime;
        QByteArray data;
        bool accepted;
        bool assigns;
    };
    // Accepting depends on the data's type, and assigning on its content, so a bad id is accepted
    // and then does nothing. Adding 4294967296 (2 to the 32nd) to a good id would give that id
    // again if it were cut to 32 bits, so the number must be range-checked before it is narrowed.
    const std::vector<Case> cases = {
        {kImageAssetMime, QByteArray::number(good), true, true},
        {kImageAssetMime, QByteArray::number(broken), true, false},
        {kImageAssetMime, QByteArray::number(good) + "x", true, false},
        {kImageAssetMime, " " + QByteArray::number(good), true, false},
        {kImageAssetMime, "-1", true, false},
        {kImageAssetMime, QByteArray::number(good + 4294967296ull), true, false},
        {kImageAssetMime, "", true, false},
        {kImageAssetMime, "99", true, false},
        {kTextureRefMime, QByteArray("\x01\x04\x00\x01\x00\x00\x00\x00", 8), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        // Fetched anew in each pass, since a drop that assigns rebuilds the page and frees the
        // tile of the pass before.
        SelectableTile* target = tile(0, kAO);
        ASSERT_NE(target, nullptr);
        QMimeData data;
        data.setData(QLatin1String(c.mime), c.data);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // The style sheet is the highlight of a tile that would take the drop; a refused drag must
        // leave it empty.
        EXPECT_EQ(target->styleSheet().isEmpty(), !c.accepted);
        const int before = int(slotChanged.count());
        // Sent even after a refused enter, so the drop handler has to check the data's type on its
        // own.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        EXPECT_EQ(slotChanged.count() - before, c.assigns ? 1 : 0);
        settle();
    }
}

// A bake that ends while a slot menu is open must not delete the tile under the menu; the page is
// rebuilt once the menu has closed, and the choice still reaches its slot.
TEST_F(ShelfBakes, ABakeEndingUnderAnOpenMenu)
{
    addSet("Body", {kAO, kNormal});
    open();
    // A guarded pointer, which turns null when the tile is deleted and can so be tested both
    // during and after the menu.
    QPointer<SelectableTile> anchor = tile(0, kAO);
    ASSERT_TRUE(anchor);
    const int before = panel.bakes().bakesRebuilds();
    bool aliveInMenu = false;
    test::walkPopupMenus(
        [&] {
            // Goes through the tile's own context-menu handler instead of calling the menu
            // directly, because that handler is still on the stack when the bake ends.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), anchor->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(anchor, &event);
        },
        {"Clear"},
        [&] {
            emit view.session().bakeFinished(0);
            QCoreApplication::processEvents();
            // Deferred deletions are forced here: had the rebuild already replaced the page, the
            // tile would be destroyed now and the pointer null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Stored and checked later, so that the menu walk can go on to choose "Clear" and
            // close the menu whatever the result.
            aliveInMenu = !anchor.isNull() && panel.bakes().bakesRebuilds() == before;
        });
    EXPECT_TRUE(aliveInMenu) << "the page was rebuilt under the open menu";
    settle();
    // The old tile has gone with its page, which proves that the held rebuild did take place.
    EXPECT_TRUE(anchor.isNull());
    EXPECT_EQ(project.textureSets[0].status[size_t(kAO)], BakedMapStatus::NotBaked);
    EXPECT_EQ(tile(0, kAO), nullptr);
    EXPECT_NE(tile(0, kNormal), nullptr);
}

} // namespace

namespace {

// The page's content below the hint, as its layout holds it now.
QWidget* laidOutContent(QWidget* page)
{
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("bakesScroll"));
    QLayout* layout = scroll->widget()->layout();
    for (int i = 1; i < layout->count(); ++i) {
        if (QWidget* w = layout->itemAt(i)->widget())
            return w;
    }
    return nullptr;
}

} // namespace

// A rebuilt page never shows an empty column before the next turn of the event loop: when long work
// follows a project change (an undo's replay, an Open), the window paints what the rebuild left.
TEST_F(ShelfBakes, ARebuiltPageShowsItsTilesBeforeTheEventLoopRuns)
{
    addSet("Body", {kAO, kNormal});
    // isVisible() is true only when all ancestors are visible too, so the panel must be shown and
    // the Bakes tab be current.
    panel.show();
    panel.tabs()->setCurrentIndex(panel.tabs()->indexOf(panel.bakes().bakesPage()));
    open();
    ASSERT_TRUE(panel.bakes().bakesPage()->isVisible());

    project.textureSets[0].status[size_t(kCurvature)] = BakedMapStatus::Baked;
    // From here to the last check nothing may run the event loop. tiles() and tile() settle first
    // and would hide the very fault this test looks for.
    panel.bakes().rebuildBakesTab();
    QWidget* content = laidOutContent(panel.bakes().bakesPage());
    ASSERT_TRUE(content);
    // Qt shows a widget added to a visible parent's layout through a queued call, so visibility at
    // this point means the rebuild showed it explicitly.
    EXPECT_TRUE(content->isVisible());
    int tilesShown = 0;
    for (const SelectableTile* t : content->findChildren<SelectableTile*>())
        tilesShown += t->isVisible();
    // AO and Normal from the start, and Curvature added by the status change.
    EXPECT_EQ(tilesShown, 3);
}
