// The mesh-map slot rows without a viewport: what each state shows, when unlinking asks, which
// sources count as readers of a map, which drags a slot takes, an image that does not decode, and
// the preview cache reading a map back only when it may have changed.
#include "commands/CommandFrame.h"
#include "io/ProjectIO.h"
#include "model/DragPayloads.h"
#include "panels/MeshMapSlotRows.h"
#include "panels/TextureSetSettingsFixture.h"
#include "support/LogCapture.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tsln {
namespace {

using test::dropStaleWidgets;
using test::SettingsFixture;

// The row's object name ends in the map's enum value, so the lookup doesn't depend on where the
// row stands in the list. The result is null when the panel has no row of that name.
QWidget* slotRow(const TextureSetSettingsPanel& panel, BakedMap map)
{
    return panel.findChild<QWidget*>(QStringLiteral("meshMapSlot%1").arg(int(map)));
}

// A fresh fixture per case gets the AO state written straight into set 0, with no command
// involved. After the refresh the row, its preview and its menu are read back from the widgets.
TEST(MeshMapSlotRowsWidgetTest, EachStateShowsItsTitleStateLinkButtonAndMenu)
{
    struct Case
    {
        const char* state;
        bool baked;
        bool linked;
        // Dimmed both when nothing is baked and when a baked map is unlinked, so a bright title
        // means the map is baked and linked.
        bool titleDim;
        const char* text;
        const char* stateProperty; // the property the theme colours the state by
        // Null means the button widget doesn't exist in the row, not that it is hidden or has no
        // text.
        const char* button; // null: none
        // Whether the menu has a Clear entry. It follows the bake and not the link: an unlinked
        // map can still be cleared.
        bool clear;
    };
    const Case cases[] = {
        {"not baked", false, true, true, "not baked", "none", nullptr, false},
        {"baked", true, true, false, "baked", "baked", "✕", true},
        {"unlinked", true, false, true, "unlinked", "unlinked", "↺", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SettingsFixture f;
        TextureSet& set = f.project->textureSets[0];
        // The status and linked arrays are indexed by the enum value, hence the casts.
        set.status[std::size_t(BakedMap::AO)] = c.baked ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
        set.linked[std::size_t(BakedMap::AO)] = c.linked;
        // Stands in for reading the map back, since there is no viewport here. It has to be set
        // before the refresh, which is when previews are fetched.
        f.panel->seams().readMeshMap = [](int, int) {
            QImage image(64, 32, QImage::Format_RGBA8888);
            image.fill(Qt::white);
            return image;
        };
        f.refresh();
        QWidget* row = slotRow(*f.panel, BakedMap::AO);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("slotTitle"))->text(), "Ambient Occlusion");
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("slotTitle"))->property("dim").toBool(), c.titleDim);
        const QLabel* state = row->findChild<QLabel*>(QStringLiteral("slotState"));
        EXPECT_EQ(state->text(), c.text);
        EXPECT_EQ(state->property("state").toString().toStdString(), c.stateProperty);
        const QToolButton* link = row->findChild<QToolButton*>(QStringLiteral("slotLink"));
        EXPECT_EQ(link != nullptr, c.button != nullptr);
        // A button that is missing or unexpected has already been reported by the check above; the
        // guard keeps that failure from turning into a null dereference.
        if (link && c.button)
            EXPECT_EQ(link->text(), QString::fromUtf8(c.button));
        const QLabel* preview = row->findChild<QLabel*>(QStringLiteral("slotPreview"));
        EXPECT_EQ(!preview->pixmap().isNull(), c.baked && c.linked) << "the preview shows only a linked map";

        // The menu is built with a null last argument and handed to the unique_ptr, which deletes
        // it at the end of the pass.
        std::unique_ptr<QMenu> menu(f.panel->buildSlotMenu(0, BakedMap::AO, nullptr));
        ASSERT_TRUE(menu);
        QStringList top;
        for (QAction* a : menu->actions())
            top.append(a->text());
        EXPECT_EQ(top, c.clear ? QStringList({"Assign image", "Clear"}) : QStringList({"Assign image"}));
        // The first action is Assign image, and its submenu lists the project's images. This
        // project has none, so one disabled hint stands in their place.
        const QList<QAction*> images = menu->actions()[0]->menu()->actions();
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(images[0]->text(), "(import images in the Shelf → Images tab)");
        EXPECT_FALSE(images[0]->isEnabled());
    }
    // Rows in their order, not the maps' order.
    SettingsFixture f;
    QStringList titles;
    for (QLabel* title : f.panel->findChildren<QLabel*>(QStringLiteral("slotTitle")))
        titles.append(title->text());
    EXPECT_EQ(titles, QStringList({"Position", "World Normal", "Curvature", "Normal (tangent)", "Ambient Occlusion",
                                   "Thickness", "ID"}));
}

// Four cases run with both answers. A case that asks must obey the answer, and a case that doesn't
// ask must unlink even when the prepared answer is no.
TEST(MeshMapSlotRowsWidgetTest, UnlinkingAsksForNormalAlwaysAndForOtherMapsOnlyWithReaders)
{
    struct Case
    {
        BakedMap map;
        // The generator reads Curvature. The AO case sets this too and still expects no question:
        // a reader counts against the map it reads, not against the whole set.
        bool reader; // a curvature generator in a mask
        bool asks;
    };
    const Case cases[] = {
        {BakedMap::Normal, false, true},
        {BakedMap::Curvature, false, false},
        {BakedMap::Curvature, true, true},
        {BakedMap::AO, true, false},
    };
    for (const Case& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(c.map) << " reader " << c.reader << " yes " << yes);
            SettingsFixture f;
            TextureSet& set = f.project->textureSets[0];
            set.status[std::size_t(c.map)] = BakedMapStatus::Baked;
            if (c.reader) {
                // The mask comes before the generator, because the generator is added as an entry
                // of that layer's mask.
                set.layerStack.addMask(2, false);
                set.layerStack.addMaskGenerator(2, GeneratorType::CurvatureWear);
            }
            // The reply the fixture gives in place of a real dialog; the titles of the questions
            // put are collected in its questions list.
            f.answer = yes;
            f.refresh();
            QToolButton* link = slotRow(*f.panel, c.map)->findChild<QToolButton*>(QStringLiteral("slotLink"));
            ASSERT_TRUE(link);
            link->click();
            EXPECT_EQ(f.questions, c.asks ? QStringList({"Unlink mesh map?"}) : QStringList());
            // Curvature without a reader and answer no gives true, as the question is never put.
            // Normal with answer no gives false: the map stays linked and the undo text stays
            // empty.
            const bool unlinked = !c.asks || yes;
            EXPECT_EQ(set.linked[std::size_t(c.map)], !unlinked);
            EXPECT_EQ(f.project->undoStack.undoText(), unlinked ? "Unlink Mesh Map" : "");
            if (!unlinked)
                continue;
            // Clears out widgets left over from the first click, so that the lookup by name finds
            // the current row. The earlier link pointer is not used again for the same reason.
            dropStaleWidgets();
            // Linking back must not hang on a yes: Curvature without a reader gets here with the
            // answer set to no and is still expected to end up linked.
            slotRow(*f.panel, c.map)->findChild<QToolButton*>(QStringLiteral("slotLink"))->click();
            EXPECT_TRUE(set.linked[std::size_t(c.map)]);
            EXPECT_EQ(f.project->undoStack.undoText(), "Link Mesh Map");
        }
    }
}

// Each source is built alone in a fresh set, and the count is then compared for all maps, so a
// reference booked under the wrong map fails just as a missed one does.
TEST(MeshMapSlotRowsWidgetTest, MapReferencesCountEveryReadingSourceButEffects)
{
    struct Case
    {
        const char* source;
        std::function<void(LayerStack&)> build;
        // Expected counts in enum order, as the column heading over the table shows. One source
        // can read several maps: the sandbox row expects 1 each for World Normal, AO and
        // Curvature.
        std::array<int, kBakedMapCount> counts; // by BakedMap
    };
    // Returns a builder that holds the type by value, so it stays valid in the table after this
    // helper has returned.
    const auto generator = [](GeneratorType type) {
        return [type](LayerStack& s) {
            s.addMask(2, false);
            s.addMaskGenerator(2, type);
        };
    };
    // For generators whose map is a setting and not fixed by their type. The entry is found again
    // by the id the stack returned, and its texture is then pointed at the baked map.
    const auto sampling = [](GeneratorType type, BakedMap map) {
        return [type, map](LayerStack& s) {
            s.addMask(2, false);
            const std::uint32_t id = s.addMaskGenerator(2, type);
            MaskEntry& entry = *findMaskEntry(s.findLayer(2), id);
            TextureRef ref;
            ref.kind = TextureRef::Kind::Bake;
            ref.bake = map;
            // get_if gives null for a parameter type the entry doesn't hold, so one of the two
            // branches applies and the same helper serves both generators.
            if (auto* p = std::get_if<GenTextureSampleParams>(&entry.params))
                p->texture = ref;
            if (auto* p = std::get_if<GenColorSelectionParams>(&entry.params))
                p->texture = ref;
        };
    };
    //            Normal WNormal AO Curv Pos Thick ID
    const Case cases[] = {
        {"nothing", [](LayerStack&) {}, {0, 0, 0, 0, 0, 0, 0}},
        {"curvature wear", generator(GeneratorType::CurvatureWear), {0, 0, 0, 1, 0, 0, 0}},
        {"AO cavity", generator(GeneratorType::AOCavity), {0, 0, 1, 0, 0, 0, 0}},
        {"slope", generator(GeneratorType::Slope), {0, 1, 0, 0, 0, 0, 0}},
        {"light", generator(GeneratorType::Light), {0, 1, 0, 0, 0, 0, 0}},
        {"position", generator(GeneratorType::Position), {0, 0, 0, 0, 1, 0, 0}},
        {"thickness", generator(GeneratorType::Thickness), {0, 0, 0, 0, 0, 1, 0}},
        {"fill", generator(GeneratorType::Fill), {0, 0, 0, 0, 0, 0, 0}},
        {"sandbox", generator(GeneratorType::Sandbox), {0, 1, 1, 1, 0, 0, 0}},
        {"texture sample of Normal", sampling(GeneratorType::TextureSample, BakedMap::Normal), {1, 0, 0, 0, 0, 0, 0}},
        {"colour selection of ID", sampling(GeneratorType::ColorSelection, BakedMap::MaterialID),
         {0, 0, 0, 0, 0, 0, 1}},
        {"a disabled fill-layer channel sampling AO, in a folder",
         [](LayerStack& s) {
             const std::uint32_t folder = s.addFolder("F", 0);
             const std::uint32_t fill = s.addFillLayer("Fill", {1, 1, 1, 1}, 3);
             // A failed ASSERT leaves just this builder, which must return void for the macro to
             // compile.
             ASSERT_TRUE(s.reparentLayer(fill, folder, 0));
             ChannelLayerState& state = s.findLayer(fill)->channelStates[1];
             // Being disabled doesn't take the channel out of the count: the row still expects 1
             // for AO, and sitting inside a folder doesn't hide the layer either.
             state.enabled = false;
             state.source = ChannelLayerState::Texture;
             state.texture.kind = TextureRef::Kind::Bake;
             state.texture.bake = BakedMap::AO;
         },
         {0, 0, 1, 0, 0, 0, 0}},
        {"a fill effect sampling AO",
         [](LayerStack& s) {
             // The effect holds the same kind of baked AO reference as the fill layer above, yet
             // the expected counts are all zero, because effects are left out of the count.
             const std::uint32_t id = s.addLayerFillEffect(2, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
             MaskEntry& entry = *findEffectEntry(s.findLayer(2), id);
             auto& fill = std::get<ContentFillParams>(entry.params);
             fill.channelStates[0].source = ChannelLayerState::Texture;
             fill.channelStates[0].texture.kind = TextureRef::Kind::Bake;
             fill.channelStates[0].texture.bake = BakedMap::AO;
         },
         {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TextureSet set =
            TextureSet::makeWithChannels("S", 16, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Height});
        c.build(set.layerStack);
        for (int m = 0; m < kBakedMapCount; ++m)
            EXPECT_EQ(countMapReferences(set, BakedMap(m)), c.counts[std::size_t(m)]) << "map " << m;
    }
}

// Builds a drag payload by hand: kind in byte 0, map in byte 2, image id in bytes 3 to 6, the
// others zero. Taking raw numbers lets the cases form payloads with kinds, maps and lengths that
// must be refused.
QByteArray textureRefBytes(std::uint8_t kind, std::uint8_t map, std::uint32_t imageId = 0, int length = 8)
{
    QByteArray bytes(8, '\0');
    bytes[0] = char(kind);
    bytes[2] = char(map);
    // Lowest byte first: an id of 0x0102 is stored as 02 01 00 00, and the id 5 used below as 05
    // 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[3 + i] = char((imageId >> (8 * i)) & 0xFF);
    // Cuts or extends the finished record to test the length check. When growing to 9, Qt leaves
    // the added byte uninitialised, so a case may rely on the size but not on that byte.
    bytes.resize(length);
    return bytes;
}

// The slot under test is Curvature, enum value 3. Map 2 is therefore a real map but the wrong one,
// while 7 lies just past ID, which is 6.
TEST(MeshMapSlotRowsWidgetTest, ASlotTakesImagesAndItsOwnBakedMapOnly)
{
    struct Case
    {
        const char* what;
        const char* mime;
        QByteArray payload;
        SlotDrop::Kind kind;
        // Set for an accepted image and otherwise 0. Since 0 means no image, a payload of "0" is
        // refused, and "7a" is refused whole instead of being read as 7.
        std::uint32_t imageId;
    };
    const Case cases[] = {
        {"image 7", kImageAssetMime, "7", SlotDrop::Image, 7},
        {"image 0", kImageAssetMime, "0", SlotDrop::None, 0},
        {"image not a number", kImageAssetMime, "7a", SlotDrop::None, 0},
        {"image empty", kImageAssetMime, "", SlotDrop::None, 0},
        {"its baked map", kTextureRefMime, textureRefBytes(0, 3), SlotDrop::Relink, 0},
        {"another baked map", kTextureRefMime, textureRefBytes(0, 2), SlotDrop::None, 0},
        {"map 200", kTextureRefMime, textureRefBytes(0, 200), SlotDrop::None, 0},
        {"map 7", kTextureRefMime, textureRefBytes(0, 7), SlotDrop::None, 0},
        {"an image reference", kTextureRefMime, textureRefBytes(1, 0, 5), SlotDrop::None, 0},
        {"kind 2", kTextureRefMime, textureRefBytes(2, 3), SlotDrop::None, 0},
        {"3 bytes", kTextureRefMime, textureRefBytes(0, 3, 0, 3), SlotDrop::None, 0},
        {"9 bytes", kTextureRefMime, textureRefBytes(0, 3, 0, 9), SlotDrop::None, 0},
        {"a layer", kLayerIdMime, "3", SlotDrop::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        data.setData(QLatin1String(c.mime), c.payload);
        const SlotDrop drop = slotDropFor(data, BakedMap::Curvature);
        EXPECT_EQ(drop.kind, c.kind);
        EXPECT_EQ(drop.imageId, c.imageId);
    }
}

// Drives a real drop through the widget's event handlers with an image that exists in the project
// but can't be decoded, then checks the log, the slot and the undo stack.
TEST(MeshMapSlotRowsWidgetTest, AnImageThatDoesNotDecodeChangesNothingAndIsNamedOnce)
{
    SettingsFixture f;
    ImageAsset broken;
    broken.id = 4;
    broken.name = "scan.png";
    // Starts like a PNG signature but breaks off into other bytes, so no decoder can make an image
    // of it.
    broken.bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
    f.project->importedImages.push_back(broken);
    f.panel->resize(320, 900);
    f.panel->show(); // drops reach shown widgets only
    f.refresh();
    QMimeData data;
    data.setData(QLatin1String(kImageAssetMime), "4");
    // Capturing starts before the drag so that a warning from any stage of it is counted.
    test::LogCapture log;
    QWidget* row = slotRow(*f.panel, BakedMap::AO);
    // The toolkit delivers a drop only to the widget that took the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The highlight is put on when the drag enters and must be gone after the drop, even though
    // this drop fails to assign anything.
    EXPECT_EQ(row->styleSheet(), "background: rgba(255,153,51,28);");
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(row, &drop);
    // The drop is accepted because its payload names an image. That the image is unusable shows up
    // as one warning, an unchanged status and no undo step.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(row->styleSheet().isEmpty());
    EXPECT_EQ(log.warningCount("scan.png"), 1);
    EXPECT_EQ(f.project->textureSets[0].status[std::size_t(BakedMap::AO)], BakedMapStatus::NotBaked);
    EXPECT_EQ(f.steps(), 0u);

    // The menu offers the project's images by name.
    std::unique_ptr<QMenu> menu(f.panel->buildSlotMenu(0, BakedMap::AO, nullptr));
    const QList<QAction*> images = menu->actions()[0]->menu()->actions();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0]->text(), "scan.png");
    // The menu doesn't test whether an image decodes: the broken one is listed and can be chosen.
    EXPECT_TRUE(images[0]->isEnabled());
}

TEST(MeshMapSlotRowsWidgetTest, PreviewsAreReadBackOnlyWhenTheMapMayHaveChanged)
{
    SettingsFixture f;
    // Logs each read as a pair of set index and map value, so the test can tell how many reads
    // happened and which map was read last.
    std::vector<std::pair<int, int>> reads;
    f.panel->seams().readMeshMap = [&reads](int set, int map) {
        reads.emplace_back(set, map);
        QImage image(96, 96, QImage::Format_RGBA8888);
        image.fill(QColor(map * 30, 0, 0));
        return image;
    };
    TextureSet& set = f.project->textureSets[0];
    set.status[std::size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    set.status[std::size_t(BakedMap::Normal)] = BakedMapStatus::Baked;
    f.refresh();
    EXPECT_EQ(reads.size(), 2u) << "baked maps without a preview";
    // The 96 by 96 image handed over by the seam is kept scaled down to 48 by 48.
    EXPECT_EQ(f.panel->thumbnail(BakedMap::AO).size(), QSize(48, 48));
    f.refresh();
    f.refresh();
    EXPECT_EQ(reads.size(), 2u) << "a refresh read back maps that had not changed";

    // The argument is a bit mask by enum value: AO is 2, so bit 4 is passed. Normal is not in the
    // mask and must keep its preview without another read.
    f.panel->refreshThumbnails(1u << int(BakedMap::AO));
    f.refresh();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads.back(), std::make_pair(0, int(BakedMap::AO)));

    // Dropping the preview follows from the status alone and costs no read, so the count stays at
    // 3.
    set.status[std::size_t(BakedMap::AO)] = BakedMapStatus::NotBaked;
    f.refresh();
    EXPECT_TRUE(f.panel->thumbnail(BakedMap::AO).isNull()) << "a map no longer baked kept its preview";
    EXPECT_EQ(reads.size(), 3u);

    // Another set: its own maps.
    f.project->textureSets[1].status[std::size_t(BakedMap::Normal)] = BakedMapStatus::Baked;
    f.project->activeTextureSetIndex = 1;
    f.refresh();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads.back(), std::make_pair(1, int(BakedMap::Normal)));
    f.project->activeTextureSetIndex = 0;
    // Previews aren't kept per set. In set 0 just Normal is still baked, as AO was reset above, so
    // coming back adds one read, from 4 to 5.
    f.refresh();
    EXPECT_EQ(reads.size(), 5u) << "coming back to a set reads its maps again";
}

// The saved texture sets; which set is shown is no part of an edit.
QByteArray setsBytes(const Project& project)
{
    const QJsonArray sets = ProjectIO::projectToJson(project).value(QStringLiteral("textureSets")).toArray();
    // Qt keeps the keys of a JSON object sorted, so equal content gives equal bytes and two states
    // can be compared directly.
    return QJsonDocument(sets).toJson(QJsonDocument::Compact);
}

// The row has to be shown already. Both events are sent synchronously, so the mime data need only
// live until this returns. A failed ASSERT ends this helper, not the calling test.
void dropOnSlot(QWidget* row, const QMimeData& data)
{
    // The toolkit delivers a drop only to the widget that took the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(row, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(row, &drop);
    ASSERT_TRUE(drop.isAccepted());
}

// One way for a user to change a slot field through the row's widgets, with the state it starts
// from and the step names it should leave.
struct SlotFieldEdit
{
    const char* how;
    const char* key;          // the slot table row's key
    // Chosen so that the first edit changes something: the button starts linked and unlinks, the
    // dropped reference starts unlinked and links.
    bool startLinked;         // the state of every baked map before the edits
    // The button toggles, so its two names differ. A dropped reference always links, so its second
    // edit has the same name, the case where merging would be most likely.
    const char* undoNames[2]; // of a first and a second edit of one map
    std::function<void(QWidget* row, BakedMap map)> edit;
};

// Edits of the slot table's rows made through the slot rows themselves: each step is named as its
// command says, no second edit of the same map merges into the first (link steps never merge), an
// edit of another map or of the same map in the other set is a step of its own that undoes alone,
// and undo and redo bring back the saved sets byte for byte.
TEST(MeshMapSlotRowsWidgetTest, SlotEditsAreNamedStepsOfTheirOwnAndUndoToTheSameBytes)
{
    const SlotFieldEdit edits[] = {
        {"the link button", "linked", true, {"Unlink Mesh Map", "Link Mesh Map"},
         [](QWidget* row, BakedMap) {
             QToolButton* link = row->findChild<QToolButton*>(QStringLiteral("slotLink"));
             ASSERT_TRUE(link);
             link->click();
         }},
        {"a dropped baked reference", "linked", false, {"Link Mesh Map", "Link Mesh Map"},
         [](QWidget* row, BakedMap map) {
             QMimeData data;
             // Carries the row's own map value, as the slot would turn away a reference to another
             // map.
             data.setData(QLatin1String(kTextureRefMime), textureRefBytes(0, std::uint8_t(map)));
             dropOnSlot(row, data);
         }},
    };
    for (const SlotFieldEdit& c : edits) {
        SCOPED_TRACE(c.how);
        bool rowFound = false;
        // A table row may have a null key, which is checked first because a std::string can't be
        // made from null.
        for (const ParamField<MeshMapSlot>& f : kParamTable<MeshMapSlot>)
            rowFound = rowFound || (f.key && std::string(f.key) == c.key);
        EXPECT_TRUE(rowFound) << "the field has a row in the slot table";

        SettingsFixture f;
        for (TextureSet& set : f.project->textureSets) {
            // Both sets get two baked maps, so there is another map and another set to edit. These
            // writes leave no undo step: the count below starts at 1 with the first edit.
            for (const BakedMap map : {BakedMap::AO, BakedMap::Curvature}) {
                MeshMapSlot slot = meshMapSlot(set, map);
                slot.status = BakedMapStatus::Baked;
                slot.linked = c.startLinked;
                setMeshMapSlot(set, map, slot);
            }
        }
        f.panel->resize(320, 900);
        f.panel->show(); // drops reach shown widgets only
        f.refresh();
        // Taken after the setup and before any edit, so this is the state that undoing all steps
        // must bring back.
        const QByteArray before = setsBytes(*f.project);
        // Refreshes before looking the row up, so the edit acts on a row that shows the current
        // slot and the active set.
        const auto editSlot = [&](BakedMap map) {
            f.refresh();
            QWidget* row = slotRow(*f.panel, map);
            ASSERT_TRUE(row);
            c.edit(row, map);
        };

        // After the first pass there is 1 step, after the second 2. For the dropped reference the
        // second pass links a slot that is already linked, and that still has to be a step.
        for (int k = 0; k < 2; ++k) {
            editSlot(BakedMap::AO);
            EXPECT_EQ(f.steps(), std::size_t(k + 1)) << "a second edit of the map merged into the first";
            EXPECT_STREQ(f.project->undoStack.undoCommands.back()->name(), c.undoNames[k]);
        }
        editSlot(BakedMap::Curvature);
        EXPECT_EQ(f.steps(), 3u) << "an edit of another map merged";
        // Three steps in, before set 1 is touched. A single undo later must land exactly here.
        const QByteArray setZeroEdited = setsBytes(*f.project);

        // Assigned directly and not through a command, so the switch adds no step; the refresh in
        // editSlot then shows set 1's rows.
        f.project->activeTextureSetIndex = 1;
        editSlot(BakedMap::AO);
        EXPECT_EQ(f.steps(), 4u) << "an edit of set 1 merged into set 0's step";
        EXPECT_STREQ(f.project->undoStack.undoCommands.back()->name(), c.undoNames[0]);
        EXPECT_EQ(meshMapSlot(f.project->textureSets[1], BakedMap::AO).linked, !c.startLinked);
        const QByteArray after = setsBytes(*f.project);

        // Runs while set 1 is still active. It may take back set 1's edit and nothing of set 0's
        // three.
        f.project->undoStack.undo();
        EXPECT_EQ(setsBytes(*f.project), setZeroEdited) << "set 1's undo reached set 0";
        while (!f.project->undoStack.undoCommands.empty())
            f.project->undoStack.undo();
        EXPECT_EQ(setsBytes(*f.project), before);
        // Redoes all four steps across both sets, so the result must match the state saved after
        // the last edit.
        while (!f.project->undoStack.redoCommands.empty())
            f.project->undoStack.redo();
        EXPECT_EQ(setsBytes(*f.project), after);
    }
}

} // namespace
} // namespace tsln
