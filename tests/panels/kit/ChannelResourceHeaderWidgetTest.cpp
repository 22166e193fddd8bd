/*
 * Tests a header that shows which texture feeds a channel and lets the user replace it by drop or
 * remove it. HeaderFixture records the bindingChanged reports and reads the child widgets, so a
 * test can compare what was reported with what is displayed. setBinding changes the display
 * silently, while a drop, a click on remove and emitBinding report. Image names and thumbnails are
 * supplied from outside through setImages and a provider callback.
 */
#include "panels/kit/ChannelResourceHeader.h"

#include "model/DragPayloads.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

using namespace tsln;

namespace {

// One bindingChanged report. The reference matters even when bound is false, because removing a
// source keeps it.
struct Binding
{
    bool bound;
    TextureRef ref;
};

// A header that records what it reports.
struct HeaderFixture
{
    ChannelResourceHeader header;
    std::vector<Binding> reported;

    HeaderFixture()
    {
        // The lambda writes through this, so the fixture must stay where it was built; its widget
        // member already rules out copying.
        QObject::connect(&header, &ChannelResourceHeader::bindingChanged, [this](bool bound, TextureRef ref) {
            reported.push_back({bound, ref});
        });
    }

    // Children are looked up by object name, so the header has to keep these names for the tests
    // to find them.
    QString source() const { return header.findChild<QLabel*>("sourceLabel")->text(); }
    QString title() const { return header.findChild<QLabel*>("titleLabel")->text(); }
    QLabel* thumb() const { return header.findChild<QLabel*>("thumbLabel"); }
    QToolButton* remove() const { return header.findChild<QToolButton*>("removeButton"); }
    // isVisible() would be false for any child of a header that is not shown, as in most of these
    // tests. isHidden() tells whether the button itself was hidden.
    bool removeShown() const { return !remove()->isHidden(); }

    // A drag of `mime` entering the header and dropped on it: whether enter and drop were accepted.
    std::pair<bool, bool> drop(const QMimeData& mime)
    {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(QPoint(10, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared before sending, so an accepted flag afterwards was set while the event was
        // handled.
        enter.ignore();
        QApplication::sendEvent(&header, &enter);
        // Read between the two events, because the drop clears the property again.
        const bool highlighted = header.property("highlighted").toBool();
        EXPECT_EQ(highlighted, enter.isAccepted()) << "only an accepted drag lights the frame";
        // Sent even when the enter was refused, which a real drag would not do. This way the drop
        // has to check the payload itself and cannot lean on the enter check.
        QDropEvent dropped(QPointF(10, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        dropped.ignore();
        QApplication::sendEvent(&header, &dropped);
        EXPECT_FALSE(header.property("highlighted").toBool()) << "the drop removes the highlight";
        return {enter.isAccepted(), dropped.isAccepted()};
    }
};

// Narrows the ints to single bytes, so values such as 255 or 0x80 can be written plainly in the
// tables.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (const int v : values)
        b.append(char(v));
    return b;
}

// A stored reference whose every field differs from the defaults.
TextureRef storedRef()
{
    TextureRef r;
    r.kind = TextureRef::Kind::Bake;
    r.channel = 2;
    r.colorSpace = TextureRef::ColorSpace::Linear;
    r.normalFlipGL = true;
    r.bake = BakedMap::Position;
    r.imageAssetId = 9;
    return r;
}

} // namespace

TEST(ChannelResourceHeaderWidgetTest, OnlyTheShelfPayloadBindsASource)
{
    // The header starts out with this reference, so the expected results show which fields a drop
    // replaces. Channel, colour space and normal flip must come through unchanged.
    const TextureRef stored = storedRef();
    // An image drop replaces the kind and the asset id; the stored map, Position, stays in the
    // reference.
    const auto image = [&](uint32_t id) {
        TextureRef r = stored;
        r.kind = TextureRef::Kind::Image;
        r.imageAssetId = id;
        return r;
    };
    // A bake drop changes just the map here: the stored kind is already Bake, and the asset id 9
    // stays although a bake does not use it.
    const auto bake = [&](BakedMap map) {
        TextureRef r = stored;
        r.bake = map;
        return r;
    };
    struct Case
    {
        const char* what;
        const char* mimeType;
        QByteArray payload;
        std::optional<TextureRef> bound; // nothing: refused
        const char* shown;
    };
    // A payload has 8 bytes: the kind (0 bake, 1 image), a byte that is not read, the map (0 to
    // 6), the asset id in four bytes with the lowest first, and a closing 0. So 4, 3, 2, 1 becomes
    // 0x01020304. The part that the kind does not use must be 0: a bake with id bytes is refused,
    // and so is an image with a map byte. An image id of 0 and any other length are refused too.
    const Case cases[] = {
        {"the shelf's image example, channel byte 4 not read", kTextureRefMime,
         bytes({1, 4, 0, 4, 3, 2, 1, 0}), image(0x01020304), "Image"},
        {"a bake reference", kTextureRefMime, bytes({0, 0, 2, 0, 0, 0, 0, 0}), bake(BakedMap::AO), "AO"},
        {"the last mesh map", kTextureRefMime, bytes({0, 7, 6, 0, 0, 0, 0, 0}), bake(BakedMap::MaterialID),
         "Material ID"},
        {"the first mesh map", kTextureRefMime, bytes({0, 0, 0, 0, 0, 0, 0, 0}), bake(BakedMap::Normal),
         "Normal (Tangent)"},
        {"an image id with its top bit set", kTextureRefMime, bytes({1, 4, 0, 1, 0, 0, 0x80, 0}),
         image(0x80000001u), "Image"},
        {"map byte 7", kTextureRefMime, bytes({0, 0, 7, 0, 0, 0, 0, 0}), std::nullopt, "uniform color"},
        {"map byte 255", kTextureRefMime, bytes({0, 0, 255, 0, 0, 0, 0, 0}), std::nullopt, "uniform color"},
        {"a bake with image-id bytes", kTextureRefMime, bytes({0, 0, 3, 1, 0, 0, 0, 0}), std::nullopt,
         "uniform color"},
        {"an image id of 0", kTextureRefMime, bytes({1, 4, 0, 0, 0, 0, 0, 0}), std::nullopt, "uniform color"},
        {"an image with a map byte", kTextureRefMime, bytes({1, 4, 3, 1, 0, 0, 0, 0}), std::nullopt,
         "uniform color"},
        {"kind 2", kTextureRefMime, bytes({2, 0, 0, 1, 0, 0, 0, 0}), std::nullopt, "uniform color"},
        {"kind 255", kTextureRefMime, bytes({255, 0, 0, 0, 0, 0, 0, 0}), std::nullopt, "uniform color"},
        {"a last byte that is not zero", kTextureRefMime, bytes({1, 4, 0, 1, 0, 0, 0, 1}), std::nullopt,
         "uniform color"},
        {"3 bytes", kTextureRefMime, bytes({1, 4, 0}), std::nullopt, "uniform color"},
        {"2 bytes", kTextureRefMime, bytes({0, 0}), std::nullopt, "uniform color"},
        {"7 bytes", kTextureRefMime, bytes({1, 4, 0, 4, 3, 2, 1}), std::nullopt, "uniform color"},
        {"9 bytes", kTextureRefMime, bytes({1, 4, 0, 4, 3, 2, 1, 0, 0}), std::nullopt, "uniform color"},
        {"empty", kTextureRefMime, QByteArray(), std::nullopt, "uniform color"},
        {"an image asset drag alone", kImageAssetMime, QByteArray("5"), std::nullopt, "uniform color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFixture f;
        // Starting unbound makes the outcome visible: a refused drop leaves "uniform color" and a
        // hidden remove button, an accepted one changes both.
        f.header.setBinding("Roughness", false, stored);
        QMimeData mime;
        mime.setData(QLatin1String(c.mimeType), c.payload);
        const auto [entered, dropped] = f.drop(mime);
        EXPECT_EQ(entered, c.bound.has_value());
        EXPECT_EQ(dropped, c.bound.has_value());
        if (c.bound) {
            // Checked with ASSERT because the next lines index the first report. A single drop
            // must report exactly once.
            ASSERT_EQ(f.reported.size(), 1u);
            EXPECT_TRUE(f.reported[0].bound);
            EXPECT_EQ(f.reported[0].ref, *c.bound);
        } else {
            EXPECT_TRUE(f.reported.empty());
        }
        // No image names were set in this fixture, so an accepted image shows the general "Image".
        EXPECT_EQ(f.source(), QString::fromUtf8(c.shown));
        EXPECT_EQ(f.removeShown(), c.bound.has_value());
    }
}

TEST(ChannelResourceHeaderWidgetTest, TheSourceIsNamedWithItsThumbnail)
{
    TextureRef imageRef;
    imageRef.kind = TextureRef::Kind::Image;
    imageRef.imageAssetId = 12;
    TextureRef unknownImage = imageRef;
    unknownImage.imageAssetId = 13;
    // Sets nothing but the map and relies on a default TextureRef being a bake.
    const auto bakeRef = [](int map) {
        TextureRef r;
        // The cast also lets through 9, which is no known map; the header then falls back to the
        // plain "Bake".
        r.bake = BakedMap(map);
        return r;
    };
    struct Case
    {
        const char* what;
        bool bound;
        TextureRef ref;
        const char* shown;
    };
    // The unbound case passes a reference that has a name, to show that the bound flag decides and
    // not the reference.
    const Case cases[] = {
        {"unbound", false, imageRef, "uniform color"},
        {"Normal", true, bakeRef(0), "Normal (Tangent)"},
        {"WorldNormal", true, bakeRef(1), "World Normal"},
        {"AO", true, bakeRef(2), "AO"},
        {"Curvature", true, bakeRef(3), "Curvature"},
        {"Position", true, bakeRef(4), "Position"},
        {"Thickness", true, bakeRef(5), "Thickness"},
        {"MaterialID", true, bakeRef(6), "Material ID"},
        {"a map outside the table", true, bakeRef(9), "Bake"},
        {"a named image", true, imageRef, "rust.png"},
        {"an image without a name", true, unknownImage, "Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFixture f;
        // Id 12 is listed twice and the first entry wins, giving "rust.png". Id 13 is not listed,
        // so that image shows as "Image".
        f.header.setImages({{11, "paint.png"}, {12, "rust.png"}, {12, "second rust.png"}});
        f.header.setBinding("Base Color", c.bound, c.ref);
        EXPECT_EQ(f.title(), "Base Color");
        EXPECT_EQ(f.source(), QString::fromUtf8(c.shown));
        EXPECT_EQ(f.removeShown(), c.bound);
        // The dash marks an unbound channel. A bound source without a thumbnail leaves the text
        // empty, so the two can be told apart.
        EXPECT_EQ(f.thumb()->text(), c.bound ? QString() : QString::fromUtf8("\u2014"));
    }

    // Thumbnails come from the provider for a bound source only, scaled into 24 x 24.
    HeaderFixture f;
    std::vector<TextureRef> asked;
    f.header.setThumbnailProvider([&](const TextureRef& r) {
        asked.push_back(r);
        // Just the size of this pixmap is checked, so its pixels are left unset. Bakes get a null
        // pixmap, to test the switch from a thumbnail to none.
        return r.kind == TextureRef::Kind::Image ? QPixmap(48, 24) : QPixmap();
    });
    f.header.setBinding("Height", false, imageRef);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(f.thumb()->text(), QString::fromUtf8("\u2014"));
    f.header.setBinding("Height", true, imageRef);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], imageRef);
    // The aspect ratio is kept: 48 x 24 is halved to fit a width of 24, which leaves a height of
    // 12.
    EXPECT_EQ(f.thumb()->pixmap().size(), QSize(24, 12));
    f.header.setBinding("Height", true, bakeRef(3));
    EXPECT_TRUE(f.thumb()->pixmap().isNull()) << "a null thumbnail clears the old one";
    EXPECT_EQ(f.thumb()->text(), QString());
    EXPECT_TRUE(f.reported.empty());
}

TEST(ChannelResourceHeaderWidgetTest, RemoveKeepsTheReferenceAndOnlyUserChangesAreReported)
{
    HeaderFixture f;
    f.header.resize(260, 34);
    f.header.show();
    TextureRef r = storedRef();
    // storedRef() is a bake; as an image, its asset id 9 is what finds the name set on the next
    // line.
    r.kind = TextureRef::Kind::Image;
    f.header.setImages({{9, "rust.png"}});
    f.header.setBinding("Metallic", true, r);
    // Setting the same binding a second time must stay as silent as the first.
    f.header.setBinding("Metallic", true, r);
    EXPECT_TRUE(f.reported.empty()) << "setBinding never reports";
    EXPECT_EQ(f.source(), "rust.png");

    QTest::mouseClick(f.remove(), Qt::LeftButton);
    ASSERT_EQ(f.reported.size(), 1u);
    EXPECT_FALSE(f.reported[0].bound);
    EXPECT_EQ(f.reported[0].ref, r) << "the reference itself is kept";
    EXPECT_EQ(f.source(), "uniform color");
    EXPECT_FALSE(f.removeShown());

    // emitBinding reports even an unchanged binding.
    f.header.emitBinding(false, r);
    f.header.emitBinding(false, r);
    // One report from the click and two from the emitBinding calls.
    EXPECT_EQ(f.reported.size(), 3u);

    // Image names given later show only from the next refresh on.
    f.header.setBinding("Metallic", true, r);
    f.header.setImages({{9, "steel.png"}});
    // The name was looked up when the binding was set. setImages alone leaves the label as it is,
    // so a caller that changes names has to call refreshDisplay afterwards.
    EXPECT_EQ(f.source(), "rust.png");
    f.header.refreshDisplay();
    EXPECT_EQ(f.source(), "steel.png");
}

TEST(ChannelResourceHeaderWidgetTest, ADisabledHeaderTakesNoDropAndItsRemoveDoesNotReact)
{
    HeaderFixture f;
    f.header.resize(260, 34);
    f.header.show();
    TextureRef r = storedRef();
    f.header.setBinding("Normal", true, r);
    f.header.setEnabled(false);

    QMimeData mime;
    // Map byte 2 is AO while the stored map is Position, so a drop that got through would change
    // the label.
    mime.setData(QLatin1String(kTextureRefMime), bytes({0, 0, 2, 0, 0, 0, 0, 0}));
    const auto [entered, dropped] = f.drop(mime);
    EXPECT_FALSE(entered);
    EXPECT_FALSE(dropped);
    QTest::mouseClick(f.remove(), Qt::LeftButton);
    EXPECT_TRUE(f.reported.empty());
    // Neither the drop nor the click touched the binding, so the stored map is still shown.
    EXPECT_EQ(f.source(), "Position");

    f.header.setEnabled(true);
    // The same payload is taken once the header is enabled again, which proves that the disabled
    // state caused the refusal and not the data.
    EXPECT_EQ(f.drop(mime), std::make_pair(true, true));
    EXPECT_EQ(f.source(), "AO");
}
