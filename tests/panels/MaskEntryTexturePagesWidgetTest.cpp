// The texture sample page and the content fill page of the mask entry editor, offscreen without a
// viewport: their layouts by slot and binding, binding steps by header drops, page drops and ✕
// (one step per change, undo and redo ending on the right binding), refused payloads, thumbnails
// of images of any format, and the colour pick of a slot.
#include "MaskEntryEditorFixture.h"
#include "TextureSourceFixtures.h"

#include "commands/ValueCommands.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>


#include <functional>
#include <string>

using namespace tsln;
using test::TextureSourceFixture;
using test::TransformHost;

namespace mask_entry_texture_pages_test {

// Builds the bytes of a drag that carries a baked map. mapPayload and imagePayload differ in which
// part of the reference matters to the kind they name, and the tests hand their result to
// test::dropOn.
QByteArray mapPayload(BakedMap map)
{
    // The image id is 0 because a bake reference is told apart by its map alone.
    return test::textureRefBytes(TextureRef::Kind::Bake, map, 0);
}

// Builds the bytes of a drag that carries a project image. Passing id 0 gives a payload that names
// no image, which one of the refusal cases below relies on.
QByteArray imagePayload(std::uint32_t id)
{
    // The map is only filler for an image payload. The content fill test with BakedMap::Thickness
    // shows that it must not reach the model: a drop of an image leaves the slot's own map as it
    // was, not Curvature.
    return test::textureRefBytes(TextureRef::Kind::Image, BakedMap::Curvature, id);
}

// The controls of one content fill slot: row A (enable box and header) and row B.
struct FillSlot
{
    // The three pointers are borrowed from the page that fillSlots walked. They are good only as
    // long as that page is, so the tests call fillSlots again after showing or refreshing a page
    // that may have been rebuilt.
    QCheckBox* enable = nullptr;
    ChannelResourceHeader* header = nullptr;
    // The row widget that follows the header's row in the page layout; controls() reads it through
    // its own layout.
    QWidget* second = nullptr;

    QString title() const { return header->findChild<QLabel*>("titleLabel")->text(); }
    QString source() const { return header->findChild<QLabel*>("sourceLabel")->text(); }
    // Tells whether the header shows a picture. A label that was never given a pixmap, or was
    // given an empty one, returns a null pixmap, so undecodable images read as false.
    bool hasThumbnail() const
    {
        const QLabel* thumb = header->findChild<QLabel*>("thumbLabel");
        return !thumb->pixmap().isNull();
    }
    // Row B's controls in order: "swatch", "slider", "space", "flip", "pick[R G B A ...]".
    std::string controls() const
    {
        // Turns row B into one line of words, so that a case can compare the whole row, its order
        // included, with a single string. An image slot on a three component channel gives "space
        // flip pick[R G B A RGB]=RGB", a uniform one gives "swatch".
        std::string text;
        QLayout* row = second->layout();
        for (int i = 0; i < row->count(); ++i) {
            // Spacers and stretches in the layout have no widget, so this is null for them. The
            // casts below then all fail, the word stays empty and the item is left out of the
            // text.
            QWidget* w = row->itemAt(i)->widget();
            std::string word;
            if (dynamic_cast<ClickableSwatch*>(w))
                word = "swatch";
            else if (qobject_cast<ParamSlider*>(w))
                word = "slider";
            else if (qobject_cast<QCheckBox*>(w))
                word = "flip";
            else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // Two kinds of combo box can stand in the row. Only the colour space one offers
                // "Auto", so its items tell it from the component picker without relying on
                // position.
                if (combo->findText("Auto") >= 0) {
                    word = "space";
                } else {
                    // The picker is written with all its items and its current one, because the
                    // number of items depends on the channel: four for a one component channel,
                    // with RGB as a fifth otherwise.
                    word = "pick[";
                    for (int k = 0; k < combo->count(); ++k)
                        word += (k ? " " : "") + combo->itemText(k).toStdString();
                    word += "]=" + combo->currentText().toStdString();
                }
            }
            // Words are parted by one space, with none before the first, so the result can be
            // compared exactly.
            if (!word.empty())
                text += (text.empty() ? "" : " ") + word;
        }
        return text;
    }
};

// Finds the slots of a content fill page by structure: a top-level row that holds a header as a
// direct child is row A, and the item right after it is row B. Slots come back in page order, so
// the index in the result is the slot number. A page without such rows gives an empty vector.
std::vector<FillSlot> fillSlots(const QWidget* body)
{
    std::vector<FillSlot> fillRows;
    QLayout* page = body->layout();
    // Stopping one item before the end guarantees that a row B exists for each header found; a
    // page with fewer than two items is not walked at all.
    for (int i = 0; i + 1 < page->count(); ++i) {
        QWidget* first = page->itemAt(i)->widget();
        // Only direct children count, so a container that merely has a header somewhere deeper is
        // not taken for row A. The null check covers layout items that are spacers.
        auto* header = first ? first->findChild<ChannelResourceHeader*>(QString(), Qt::FindDirectChildrenOnly)
                             : nullptr;
        // This also passes over section titles, the blend mode row, the transform group and the
        // row B of the slot found just before.
        if (!header)
            continue;
        // The enable box is searched among direct children too, which ties it to this header's
        // row.
        fillRows.push_back({first->findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly), header,
                         page->itemAt(i + 1)->widget()});
    }
    return fillRows;
}

// Returns the first header anywhere below the body. That is enough for the texture sample page,
// which has a single source; slots of the content fill page are reached through fillSlots instead.
ChannelResourceHeader* sampleHeader(const QWidget* body)
{
    return body->findChild<ChannelResourceHeader*>();
}

// Returns the widget that takes drops on the page as a whole. A drop here and a drop on the header
// run different edits: the first replaces the entire reference, the second changes only which
// source is bound.
TexRefDropReceiver* samplePage(const QWidget* body)
{
    return body->findChild<TexRefDropReceiver*>();
}

// Each case sets up the model first and builds the page afterwards, then compares title, source
// and row B of every slot. Together they show that the number of rows does not shrink when a slot
// loses its state.
TEST(MaskEntryTexturePagesWidgetTest, ContentFillSlotsFollowTheirChannelAndBinding)
{
    struct Case
    {
        const char* name;
        std::function<void(ContentFillParams&)> arrange;
        std::vector<std::string> titles;
        // One expected text per slot, in page order, as in titles and controls.
        std::vector<std::string> sources;
        std::vector<std::string> controls;
    };
    // Binds a slot in the model directly, without a step. The image id and the map are both
    // written whatever the kind, so a header that read the wrong one of the two would show the
    // wrong name.
    const auto bind = [](ContentFillParams& p, int slot, TextureRef::Kind kind, std::uint32_t image, int channel) {
        ChannelLayerState& s = p.channelStates[std::size_t(slot)];
        s.source = ChannelLayerState::Texture;
        s.texture.kind = kind;
        s.texture.imageAssetId = image;
        s.texture.bake = BakedMap::AO;
        s.texture.channel = channel;
    };
    const Case cases[] = {
        // Base Color has three components, Roughness one; the third slot has no channel.
        {"unbound", [](ContentFillParams&) {}, {"Base Color", "Roughness", "Channel 2"},
         {"uniform color", "uniform color", "uniform color"}, {"swatch", "slider", "swatch"}},
        {"bound image and bound map",
         [&](ContentFillParams& p) {
             // Channel 4 is the fifth picker item, RGB, which Base Color offers because it has
             // more than one component. An image slot also gets the colour space and flip
             // controls.
             bind(p, 0, TextureRef::Kind::Image, 7, 4);
             // Channel 9 lies beyond the picker of Roughness, which ends at A, so the last item is
             // shown. A map has neither colour space nor flip control.
             bind(p, 1, TextureRef::Kind::Bake, 0, 9);
         },
         {"Base Color", "Roughness", "Channel 2"}, {"Bricks", "AO", "uniform color"},
         {"space flip pick[R G B A RGB]=RGB", "pick[R G B A]=A", "swatch"}},
        {"a slot without a state shows the default reference unbound",
         [&](ContentFillParams& p) {
             // The slot is bound first and its state then removed, so the case would fail if the
             // row still showed anything of the lost binding. Slot 2 must fall back to "uniform
             // color" and a swatch.
             bind(p, 2, TextureRef::Kind::Image, 7, 0);
             p.channelStates.pop_back();
         },
         {"Base Color", "Roughness", "Channel 2"}, {"uniform color", "uniform color", "uniform color"},
         {"swatch", "slider", "swatch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureSourceFixture f;
        // The arrangement has to come before show, since the page takes its rows from the model as
        // it is built.
        c.arrange(f.contentFill());
        const std::vector<FillSlot> fillRows = fillSlots(f.show(TransformHost::ContentFill));
        // An assertion rather than an expectation, because the loop below indexes the expected
        // lists by the rows found.
        ASSERT_EQ(fillRows.size(), c.titles.size());
        for (std::size_t i = 0; i < fillRows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(fillRows[i].title().toStdString(), c.titles[i]);
            EXPECT_EQ(fillRows[i].source().toStdString(), c.sources[i]);
            EXPECT_EQ(fillRows[i].controls(), c.controls[i]);
        }
    }
}

// Stored values outside a combo box's items must still give a selection: -1 lands on the first
// channel and wrap 9 on the last of the six wrap modes. Merely showing such values must not add an
// undo step.
TEST(MaskEntryTexturePagesWidgetTest, TextureSampleShowsStoredOutOfRangeValuesAsTheNearestItem)
{
    TextureSourceFixture f;
    f.texSample().texture.channel = -1;
    f.texSample().sample.wrap = 9;
    QWidget* body = f.show(TransformHost::TextureSample);
    EXPECT_EQ(test::labelledControl<QComboBox>(body, "Channel")->currentText(), "R");
    EXPECT_EQ(test::transformControl<QComboBox>(body, "Wrap")->currentText(), "Clip (decal)");
    // The default source, the curvature map, counts as bound.
    EXPECT_EQ(sampleHeader(body)->findChild<QLabel*>("sourceLabel")->text(), "Curvature");
    EXPECT_EQ(f.steps(), 0u);
}

// A binding action on a page and what the model holds after it.
struct BindingStep
{
    const char* action;
    // Receives the body of the page shown immediately before the action, so an action looks up its
    // widgets there and keeps no pointer from an earlier step.
    std::function<void(TextureSourceFixture&, QWidget* body)> run;
};

// Runs each list of actions while recording the reference that belongs to each undo step, then
// walks the whole history back and forth. This catches a step that stores the wrong old or new
// value as well as a wrong number of steps.
TEST(MaskEntryTexturePagesWidgetTest, TextureSampleBindingsAreStepsThatUndoAndRedoToTheirOwnBinding)
{
    const auto header = [](const QByteArray& payload) {
        // The payload is captured by value. The outer parameter is a reference to a temporary that
        // is gone by the time the step runs.
        return [payload](TextureSourceFixture&, QWidget* body) { test::dropOn(sampleHeader(body), payload); };
    };
    // Same as header, but the drop goes to the page's own receiver, which makes a "Drop Texture
    // Source" step instead of "Set Fill Source".
    const auto page = [](const QByteArray& payload) {
        return [payload](TextureSourceFixture&, QWidget* body) { test::dropOn(samplePage(body), payload); };
    };
    const auto remove = [](TextureSourceFixture&, QWidget* body) {
        sampleHeader(body)->findChild<QToolButton*>("removeButton")->click();
        test::dropOldRows();
    };
    struct Case
    {
        const char* name;
        std::vector<BindingStep> steps;
        std::string names; // the undo history after the steps
    };
    // The history text joins step names with "; " and is empty when nothing was done. Header drops
    // of the source already bound add no step, while page drops add one each time. The refusals
    // cover a payload cut to seven bytes, a kind that does not exist and an image id that names
    // nothing.
    const Case cases[] = {
        {"the same map twice on the header is one step, another source a second",
         {{"AO", header(mapPayload(BakedMap::AO))},
          {"AO again", header(mapPayload(BakedMap::AO))},
          {"image 7", header(imagePayload(7))}},
         "Set Fill Source; Set Fill Source"},
        {"a page drop is a step even when it names the bound map",
         {{"curvature on the page", page(mapPayload(BakedMap::Curvature))}, {"AO on the page", page(mapPayload(BakedMap::AO))}},
         "Drop Texture Source; Drop Texture Source"},
        {"✕ then a header drop", {{"✕", remove}, {"image 8", header(imagePayload(8))}},
         "Set Fill Source; Set Fill Source"},
        {"refused payloads bind nothing",
         {{"7 bytes", header(mapPayload(BakedMap::AO).left(7))},
          {"unknown kind", page(QByteArray::fromHex("0200000000000000"))},
          {"image 0", page(imagePayload(0))}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureSourceFixture f;
        GenTextureSampleParams& params = f.texSample();
        // Channel and colour space are moved off their defaults, because a page drop resets them
        // and a header drop keeps them. Undo therefore has to bring back more than the source
        // itself.
        params.texture.channel = 2;
        params.texture.colorSpace = TextureRef::ColorSpace::Raw;
        // Holds the reference before any step and then one per step, so its size is the number of
        // steps plus one. Both walks below index it on that basis.
        std::vector<TextureRef> after{params.texture};
        for (const BindingStep& step : c.steps) {
            SCOPED_TRACE(step.action);
            step.run(f, f.show(TransformHost::TextureSample));
            // A new step makes the count outgrow the list. With AO, AO, image 7 the counts are 1,
            // 1, 2: the first and third actions append, the second overwrites the last entry, so
            // the list ends as start, AO, image 7.
            if (f.steps() + 1 > after.size())
                after.push_back(f.texSample().texture);
            else
                after.back() = f.texSample().texture;
            EXPECT_EQ(f.texSample().texture, after.back());
        }
        EXPECT_EQ(f.names(), c.names);
        // Undo walks back through each binding, redo forward again.
        for (std::size_t i = after.size() - 1; i > 0; --i) {
            // Undoing step i must give entry i - 1. Without any step the list has one entry and
            // neither walk runs.
            f.project.undoStack.undo();
            EXPECT_EQ(f.texSample().texture, after[i - 1]) << i;
        }
        // Starts at 1 because entry 0 is the state before the first step, which the undo walk has
        // just restored.
        for (std::size_t i = 1; i < after.size(); ++i) {
            f.project.undoStack.redo();
            EXPECT_EQ(f.texSample().texture, after[i]) << i;
        }
    }
}

// Follows one reference through a header drop, a page drop and a removal, and compares whole
// references where it can, so a field that changes or survives by mistake is noticed too.
TEST(MaskEntryTexturePagesWidgetTest, HeaderDropsKeepTheChannelAndPageDropsReplaceIt)
{
    TextureSourceFixture f;
    f.texSample().texture.channel = 2;
    f.texSample().texture.normalFlipGL = true;
    // A header drop changes the source and leaves how it is read: channel 2 and the green flip
    // were set above and must both still be there.
    test::dropOn(sampleHeader(f.show(TransformHost::TextureSample)), imagePayload(7));
    EXPECT_EQ(f.texSample().texture.kind, TextureRef::Kind::Image);
    EXPECT_EQ(f.texSample().texture.imageAssetId, 7u);
    EXPECT_EQ(f.texSample().texture.channel, 2);
    EXPECT_TRUE(f.texSample().texture.normalFlipGL);
    // The rebuilt page shows the image bound.
    EXPECT_EQ(sampleHeader(f.refresh(TransformHost::TextureSample))->findChild<QLabel*>("sourceLabel")->text(),
              "Bricks");

    test::dropOn(samplePage(f.show(TransformHost::TextureSample)), mapPayload(BakedMap::Position));
    // The expected result is a default reference with only the map set. The channel 2, the flip
    // and image 7 from before must all be gone after the page drop.
    TextureRef dropped;
    dropped.bake = BakedMap::Position;
    EXPECT_EQ(f.texSample().texture, dropped);

    // ✕ stores image 0 and keeps the rest; the page shows the source unbound.
    f.texSample().texture.channel = 3;
    sampleHeader(f.show(TransformHost::TextureSample))->findChild<QToolButton*>("removeButton")->click();
    test::dropOldRows();
    // Built from the dropped reference, so the map Position has to stay stored although the kind
    // is now an image. Together with id 0 that is how this page represents an unbound source.
    TextureRef removed = dropped;
    removed.channel = 3;
    removed.kind = TextureRef::Kind::Image;
    removed.imageAssetId = 0;
    EXPECT_EQ(f.texSample().texture, removed);
    EXPECT_EQ(sampleHeader(f.refresh(TransformHost::TextureSample))->findChild<QLabel*>("sourceLabel")->text(),
              "uniform color");
}

// The content fill counterpart of the walk above. It records the states of all slots rather than
// one reference, so undo and redo are also checked for leaving the neighbouring slots alone.
TEST(MaskEntryTexturePagesWidgetTest, ContentFillBindingsAreStepsThatUndoAndRedoToTheirOwnBinding)
{
    struct Case
    {
        const char* name;
        std::function<void(ContentFillParams&)> arrange;
        // The actions run in order on one fixture, each on a page shown anew.
        std::vector<std::pair<int, QByteArray>> drops; // slot and payload; an empty payload presses ✕
        std::string names;
    };
    // Starts from a bound slot so that the first ✕ has something to remove. The second ✕ finds the
    // slot uniform already and adds no step, which is why that case expects a single name.
    const auto boundTo8 = [](ContentFillParams& p) {
        p.channelStates[0].source = ChannelLayerState::Texture;
        p.channelStates[0].texture.kind = TextureRef::Kind::Image;
        p.channelStates[0].texture.imageAssetId = 8;
        p.channelStates[0].texture.channel = 3;
    };
    // In the first case the repeated drop of image 7 adds nothing, so four drops give three steps.
    // In the last case the row of slot 2 still exists and takes the drop, but there is no state to
    // store it in.
    const Case cases[] = {
        {"two images and the first again", [](ContentFillParams&) {},
         {{0, imagePayload(7)}, {0, imagePayload(7)}, {0, imagePayload(8)}, {0, mapPayload(BakedMap::AO)}},
         "Set Fill Source; Set Fill Source; Set Fill Source"},
        {"✕ keeps the reference", boundTo8, {{0, QByteArray()}, {0, QByteArray()}}, "Set Fill Source"},
        {"a slot without a state ignores bindings",
         [](ContentFillParams& p) { p.channelStates.pop_back(); }, {{2, imagePayload(7)}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureSourceFixture f;
        c.arrange(f.contentFill());
        // Entry 0 is the arranged start, taken before the first drop; as above, the list stays one
        // longer than the number of steps.
        std::vector<std::vector<ChannelLayerState>> after{f.contentFill().channelStates};
        for (const auto& [slot, payload] : c.drops) {
            // The slots are looked up for each action, because the previous one may have led to a
            // rebuilt page.
            const std::vector<FillSlot> fillRows = fillSlots(f.show(TransformHost::ContentFill));
            if (payload.isEmpty()) {
                // Using at() makes a missing row throw instead of reading past the end.
                fillRows.at(std::size_t(slot)).header->findChild<QToolButton*>("removeButton")->click();
                test::dropOldRows();
            } else {
                test::dropOn(fillRows.at(std::size_t(slot)).header, payload);
            }
            // For the drops 7, 7, 8, AO the counts are 1, 1, 2, 3, so the list becomes start, 7,
            // 8, AO.
            if (f.steps() + 1 > after.size())
                after.push_back(f.contentFill().channelStates);
            else
                after.back() = f.contentFill().channelStates;
        }
        EXPECT_EQ(f.names(), c.names);
        for (std::size_t i = after.size() - 1; i > 0; --i) {
            f.project.undoStack.undo();
            EXPECT_EQ(f.contentFill().channelStates, after[i - 1]) << i;
        }
        for (std::size_t i = 1; i < after.size(); ++i) {
            f.project.undoStack.redo();
            EXPECT_EQ(f.contentFill().channelStates, after[i]) << i;
        }
    }
}

// Separates what a slot binds from how it reads it. A header drop may change the source, kind and
// image id, and ✕ only the source, so a removed texture can come back as it was.
TEST(MaskEntryTexturePagesWidgetTest, ContentFillHeaderDropsKeepTheSlotsOwnReadingAndXKeepsTheSource)
{
    TextureSourceFixture f;
    // This reference is used for the setup only; the checks after each edit look the slot up in
    // the model again.
    ChannelLayerState& state = f.contentFill().channelStates[0];
    state.texture.channel = 4;
    state.texture.colorSpace = TextureRef::ColorSpace::Linear;
    state.texture.bake = BakedMap::Thickness;
    test::dropOn(fillSlots(f.show(TransformHost::ContentFill))[0].header, imagePayload(8));
    // Starts from a default state and names each field that may differ, so the comparison fails if
    // the drop alters anything else in the slot.
    ChannelLayerState expected;
    expected.source = ChannelLayerState::Texture;
    expected.texture.kind = TextureRef::Kind::Image;
    expected.texture.imageAssetId = 8;
    expected.texture.channel = 4;
    expected.texture.colorSpace = TextureRef::ColorSpace::Linear;
    // The payload carries Curvature as filler, and the slot's Thickness must outlive it.
    expected.texture.bake = BakedMap::Thickness;
    EXPECT_EQ(f.contentFill().channelStates[0], expected);

    fillSlots(f.show(TransformHost::ContentFill))[0].header->findChild<QToolButton*>("removeButton")->click();
    test::dropOldRows();
    // Unlike the texture sample page, a slot has a separate source field. ✕ switches that to
    // Constant and leaves image 8 with its channel and colour space in place.
    expected.source = ChannelLayerState::Constant;
    EXPECT_EQ(f.contentFill().channelStates[0], expected);
    f.project.undoStack.undo();
    EXPECT_EQ(f.contentFill().channelStates[0].source, ChannelLayerState::Texture);
}

// Binding and thumbnail are separate: image 9 cannot be shown as a picture but is still stored by
// a drop. Each image is tried on both pages, whose headers have to agree.
TEST(MaskEntryTexturePagesWidgetTest, ImagesOfAnyFormatShowThumbnailsAndUndecodableOnesStillBind)
{
    struct Case
    {
        std::uint32_t image;
        bool thumbnail;
    };
    for (const Case& c : {Case{7, true}, Case{8, true}, Case{9, false}}) {
        SCOPED_TRACE(c.image);
        TextureSourceFixture f;
        // The model is checked right after the drop, and the thumbnail only after a refresh, when
        // the header has been brought up to date with the model.
        test::dropOn(fillSlots(f.show(TransformHost::ContentFill))[0].header, imagePayload(c.image));
        EXPECT_EQ(f.contentFill().channelStates[0].texture.imageAssetId, c.image);
        EXPECT_EQ(fillSlots(f.refresh(TransformHost::ContentFill))[0].hasThumbnail(), c.thumbnail);

        test::dropOn(sampleHeader(f.show(TransformHost::TextureSample)), imagePayload(c.image));
        EXPECT_EQ(f.texSample().texture.imageAssetId, c.image);
        const QLabel* thumb =
            sampleHeader(f.refresh(TransformHost::TextureSample))->findChild<QLabel*>("thumbLabel");
        EXPECT_EQ(!thumb->pixmap().isNull(), c.thumbnail);
    }
}

// Makes one edit of each sort in a row and checks the step names, the values and that nothing
// outside the edited slots moved. Undoing everything must return the exact starting parameters.
TEST(MaskEntryTexturePagesWidgetTest, ContentFillSlotEditsAreStepsOfTheirSlot)
{
    TextureSourceFixture f;
    // Slot 1 is bound to an image so that its row B has a colour space box; slot 0 stays uniform
    // and therefore has a swatch.
    f.contentFill().channelStates[1].source = ChannelLayerState::Texture;
    f.contentFill().channelStates[1].texture.kind = TextureRef::Kind::Image;
    f.contentFill().channelStates[1].texture.imageAssetId = 7;
    const ContentFillParams original = f.contentFill();
    // A copy of the fill in the second texture set. Its entry has the same ids, so an edit that
    // looked entries up by id alone could land there.
    const ContentFillParams otherSet = f.contentFill(1);

    // The swatch opens the colour dialog; cancelling it changes nothing.
    QWidget* body = f.show(TransformHost::ContentFill);
    // The swatch is the first item of row B in a uniform slot. If another control stood there the
    // cast would give null and the assertion would stop the test before the click.
    auto* swatch = dynamic_cast<ClickableSwatch*>(fillSlots(body)[0].second->layout()->itemAt(0)->widget());
    ASSERT_NE(swatch, nullptr);
    QTest::mouseClick(swatch, Qt::LeftButton);
    // Lets work that the click left in the event queue run, so that the following check sees its
    // result.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.steps(), 0u);
    // Up to here no answer was provided and the dialog counted as cancelled. With one colour in
    // the list the next click is accepted with that colour.
    f.dialogAnswers = {QColor(255, 0, 128)};
    swatch = dynamic_cast<ClickableSwatch*>(fillSlots(f.refresh(TransformHost::ContentFill))[0].second->layout()->itemAt(0)->widget());
    QTest::mouseClick(swatch, Qt::LeftButton);
    QCoreApplication::processEvents();
    test::dropOldRows();
    // The uniform colour lives in channelFills, so picking it must leave the states, and with them
    // the bindings, unchanged.
    EXPECT_EQ(f.contentFill().channelStates, original.channelStates);
    // The 8 bit components are divided by 255: 255 gives 1, 0 gives 0 and 128 gives about 0.502.
    // Alpha is 1.
    EXPECT_EQ(f.contentFill().channelFills[0], (std::array<float, 4>{1.0f, 0.0f, 128.0f / 255.0f, 1.0f}));

    body = f.refresh(TransformHost::ContentFill);
    // Items count from 0, so 12 is Hard Light, the value checked further down.
    test::chooseItem(test::labelledControl<QComboBox>(body, "Mode"), 12);
    // Read again after the blend step, so that the box clicked and the combo searched next belong
    // to the current page.
    std::vector<FillSlot> fillRows = fillSlots(f.refresh(TransformHost::ContentFill));
    fillRows[2].enable->click();
    QComboBox* space = nullptr;
    // Row B of an image slot holds two combo boxes, and only the colour space one has an "Auto"
    // item.
    for (QComboBox* combo : fillRows[1].second->findChildren<QComboBox*>())
        if (combo->findText("Auto") >= 0)
            space = combo;
    ASSERT_NE(space, nullptr);
    // Item 2 is Linear and item 3 Raw. Both picks share one "Image Color Space" step, so the
    // history has four names and the value ends at Raw.
    test::chooseItem(space, 2);
    test::chooseItem(space, 3); // merges with the pick before
    EXPECT_EQ(f.names(), "Edit Fill Color; Edit Fill Blend; Toggle Fill Channel; Image Color Space");
    EXPECT_EQ(f.contentFill().blendMode, BlendMode::HardLight);
    EXPECT_FALSE(f.contentFill().channelStates[2].enabled);
    EXPECT_EQ(f.contentFill().channelStates[1].texture.colorSpace, TextureRef::ColorSpace::Raw);
    // The other set's entry of the same ids was never touched.
    EXPECT_EQ(f.contentFill(1), otherSet);
    while (f.steps() > 0)
        f.project.undoStack.undo();
    // Compares the whole parameter set, so an undo that restored only the field named by its step
    // would fail here.
    EXPECT_EQ(f.contentFill(), original);
}

// The content fill page as it was built before its rows came from tables.
const char* const kContentFillRows = R"rows(QVBoxLayout margins 0,6,0,0 spacing 6
  QLabel #sectionTitle [Blend]
  QWidget
    QGridLayout margins 0,0,0,0 spacing -1
      QLabel #rowLabel [Mode]
      QComboBox items[Normal|Multiply|Screen|Overlay|Darken|Lighten|Linear Dodge|Subtract|Difference|Exclusion|Color Dodge|Color Burn|Hard Light|Soft Light|Divide|Linear Burn|Linear Light|Vivid Light|Pin Light|Hue|Saturation|Color|Luminosity|Replace] current 12
  QLabel #sectionTitle [Channels]
  QWidget
    QHBoxLayout margins 0,0,0,0 spacing 6
      QCheckBox tip[Apply this Fill effect to this channel] [] checked
      (next stretch 1)
      tsln::ChannelResourceHeader #channelResourceHeader tip[Drag a bake or image here to plug it into this channel — it overrides the value below. Use ✕ to remove it.]
        titleLabel [Base Color]
        sourceLabel [Bricks]
  QWidget
    QHBoxLayout margins 28,0,0,0 spacing 6
      QComboBox width 60 items[Auto|sRGB|Linear|Raw] current 2
      QCheckBox tip[Flip green channel (DirectX → OpenGL normal map)] [↕G] checked
      QComboBox width 56 items[R|G|B|A|RGB] current 4
      (next stretch 1)
      spacer
  QWidget
    QHBoxLayout margins 0,0,0,0 spacing 6
      QCheckBox tip[Apply this Fill effect to this channel] [] checked
      (next stretch 1)
      tsln::ChannelResourceHeader #channelResourceHeader tip[Drag a bake or image here to plug it into this channel — it overrides the value below. Use ✕ to remove it.]
        titleLabel [Roughness]
        sourceLabel [uniform color]
  QWidget
    QHBoxLayout margins 28,0,0,0 spacing 6
      (next stretch 1)
      tsln::ParamSlider height 18 value 0.25 shows[0.25] range 0..1
  QWidget
    QHBoxLayout margins 0,0,0,0 spacing 6
      QCheckBox tip[Apply this Fill effect to this channel] [] unchecked
      (next stretch 1)
      tsln::ChannelResourceHeader #channelResourceHeader tip[Drag a bake or image here to plug it into this channel — it overrides the value below. Use ✕ to remove it.]
        titleLabel [Channel 2]
        sourceLabel [AO]
  QWidget
    QHBoxLayout margins 28,0,0,0 spacing 6
      QComboBox width 56 items[R|G|B|A|RGB] current 4
      (next stretch 1)
      spacer
  QWidget
    QHBoxLayout margins 0,0,0,0 spacing 6
      QCheckBox tip[Apply this Fill effect to this channel] [] checked
      (next stretch 1)
      tsln::ChannelResourceHeader #channelResourceHeader tip[Drag a bake or image here to plug it into this channel — it overrides the value below. Use ✕ to remove it.]
        titleLabel [Channel 3]
        sourceLabel [uniform color]
  QWidget
    QHBoxLayout margins 28,0,0,0 spacing 6
      (next stretch 1)
      QFrame #colourSwatch height 20 colour #00ff00
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 4
      QLabel #sectionTitle [Texture Transform]
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Tiling U]
          tsln::ParamSlider height 18 value 1 shows[1.00] range 0.01..16
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Tiling V]
          tsln::ParamSlider height 18 value 1 shows[1.00] range 0.01..16
      QCheckBox [Link Tiling U/V] unchecked
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Offset U]
          tsln::ParamSlider height 18 value 0 shows[0.00] range -2..2
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Offset V]
          tsln::ParamSlider height 18 value 0 shows[0.00] range -2..2
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Rotation]
          tsln::ParamSlider height 18 value 0 shows[0] range -180..180
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Projection]
          QComboBox items[UV|Triplanar] current 0
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Wrap]
          QComboBox items[Repeat|Repeat H|Repeat V|Clamp|Mirror|Clip (decal)] current 0
      QWidget
        QGridLayout margins 0,0,0,0 spacing -1
          QLabel #rowLabel [Filter]
          QComboBox items[Bilinear|Nearest] current 0
  QLabel #noteLabel [A multi-channel fill blended over the layer's content. Toggle channels and pick a blend mode to layer materials in one layer.] wraps
)rows";

// Each control in page order, the step its edit makes and the part of the entry it changes.
const char* const kContentFillSteps = R"rows(QComboBox: Edit Fill Blend (blend)
QCheckBox []: Toggle Fill Channel (state 0)
QComboBox: Image Color Space (state 0)
QCheckBox [↕G]: Image Flip Green (state 0)
QComboBox: Pick Fill Channel (state 0)
QCheckBox []: Toggle Fill Channel (state 1)
tsln::ParamSlider: Edit Fill Value (fill 1)
QCheckBox []: Toggle Fill Channel (state 2)
QComboBox: Pick Fill Channel (state 2)
QCheckBox []:  ()
QFrame: Edit Fill Color (fill 3)
tsln::ParamSlider: Texture Transform (sample)
tsln::ParamSlider: Texture Transform (sample)
QCheckBox [Link Tiling U/V]: Texture Transform (sample)
tsln::ParamSlider: Texture Transform (sample)
tsln::ParamSlider: Texture Transform (sample)
tsln::ParamSlider: Texture Transform (sample)
QComboBox: Texture Transform (sample)
QComboBox: Texture Transform (sample)
QComboBox: Texture Transform (sample)
)rows";

// The content fill page as it was when its rows were first laid out from tables: every row's text,
// items, range and value in its place (a slot bound to an image, a uniform value, a map picked out
// of range on a slot switched off, a slot without a state), and the step each control makes and
// what it changes. Rebuilding the page's code moves none of it.
TEST(MaskEntryTexturePagesWidgetTest, TheContentFillPageKeepsEveryRowTextRangeValueAndStep)
{
    // The setup gives each slot a different situation, so that one page shows every form of row B.
    TextureSourceFixture f;
    ContentFillParams& p = f.contentFill();
    p.blendMode = BlendMode::HardLight;
    ChannelLayerState& image = p.channelStates[0];
    image.source = ChannelLayerState::Texture;
    image.texture.kind = TextureRef::Kind::Image;
    image.texture.imageAssetId = 7;
    image.texture.channel = 4;
    // Value 2 appears as item 2, Linear, in the expected rows.
    image.texture.colorSpace = TextureRef::ColorSpace(2);
    image.texture.normalFlipGL = true;
    p.channelFills[1] = {0.25f, 0.25f, 0.25f, 1.0f};
    ChannelLayerState& map = p.channelStates[2];
    map.enabled = false;
    map.source = ChannelLayerState::Texture;
    map.texture.kind = TextureRef::Kind::Bake;
    map.texture.bake = BakedMap::AO;
    // Slot 2 has no channel, so its picker has five items and the out of range 9 shows as item 4,
    // RGB. On Roughness the same 9 would end at A, item 3.
    map.texture.channel = 9;
    // A fourth fill without a fourth state still produces a row, titled "Channel 3". Its colour is
    // read from here, and its enable box makes no step, as the empty line in the expected steps
    // shows.
    p.channelFills.push_back({0.0f, 1.0f, 0.0f, 1.0f});
    const std::string rows = test::pageRows(*f.show(TransformHost::ContentFill)).text;
    // Compared as a bool so that a failure prints the first differing place instead of two whole
    // pages.
    EXPECT_TRUE(rows == kContentFillRows) << test::firstDifference(kContentFillRows, rows);

    const std::string steps = test::editSteps(
        [&] {
            // The answer is set each time the page is asked for, because the swatch among the
            // controls opens the colour dialog and needs a colour that differs from the stored
            // green.
            f.dialogAnswers = {QColor(10, 20, 30)};
            return f.refresh(TransformHost::ContentFill);
        },
        f.project.undoStack, [&] { f.project.undoStack.undo(); },
        [&] {
            // Takes a copy of the parameters now and returns a function that later names what
            // differs from that copy. The copy must be by value, while the fixture is held by
            // reference to see the edited model.
            return [&f, before = f.contentFill()] {
                const ContentFillParams& now = f.contentFill();
                std::string parts = before.blendMode != now.blendMode ? "blend" : "";
                for (std::size_t i = 0; i < now.channelFills.size(); ++i) {
                    if (before.channelFills[i] != now.channelFills[i])
                        parts += " fill " + std::to_string(i);
                    // There are four fills but only three states in this setup, so the index has
                    // to be checked before a state is read.
                    if (i < now.channelStates.size() && !(before.channelStates[i] == now.channelStates[i]))
                        parts += " state " + std::to_string(i);
                }
                if (!(before.sample == now.sample))
                    parts += " sample";
                // Each part except "blend" is added with a space in front. If it comes first that
                // space is cut, so " state 0" becomes "state 0", while "blend" is returned as it
                // is.
                return parts.starts_with(' ') ? parts.substr(1) : parts;
            };
        });
    EXPECT_TRUE(steps == kContentFillSteps) << test::firstDifference(kContentFillSteps, steps);
}

// A refresh keeps the texture sample and content fill pages while only values change: sliders,
// combos, boxes, swatches, the transform's values and the source headers (which image, its name
// and thumbnail) follow in place. The triplanar hardness row, another entry, a slot's source kind
// and a channel's component count build the page again. After every change the page equals a
// fresh one.
TEST(MaskEntryTexturePagesWidgetTest, TheTexturePagesKeepTheirWidgetsAndMatchAFreshPage)
{
    TextureSourceFixture f;
    f.show(TransformHost::TextureSample);
    // Both references point into the project, so the changes below edit the model directly and
    // make no steps. Only the refresh brings them to the page.
    GenTextureSampleParams& sample = f.texSample();
    ContentFillParams& fill = f.contentFill();
    const auto bindSlot = [&](int slot, std::uint32_t image) {
        ChannelLayerState& state = fill.channelStates[std::size_t(slot)];
        state.source = ChannelLayerState::Texture;
        state.texture.kind = TextureRef::Kind::Image;
        state.texture.imageAssetId = image;
    };
    // The changes build on each other in this order. The flag says whether the page must keep its
    // widgets: binding an image keeps the sample page, whose controls stay the same, but rebuilds
    // a fill slot, whose swatch gives way to colour space, flip and component controls.
    const test::KeptPageChange changes[] = {
        {"nothing", [] {}, true},
        {"gain, offset and invert",
         [&] {
             sample.gain = 0.25f;
             sample.offset = -0.5f;
             sample.invert = true;
         },
         true},
        {"the channel", [&] { sample.texture.channel = 2; }, true},
        {"bound to an image",
         [&] {
             sample.texture.kind = TextureRef::Kind::Image;
             sample.texture.imageAssetId = 7;
         },
         true},
        {"the image renamed", [&] { f.project.importedImages[0].name = "Old bricks"; }, true},
        {"another image", [&] { sample.texture.imageAssetId = 8; }, true},
        {"tiling and rotation",
         [&] {
             // Tiling, rotation and wrap are values of rows that exist already. The projection
             // after it is not: triplanar brings in the hardness row, and once that is there its
             // value can change in place.
             sample.sample.scale = {3.0f, 2.0f};
             sample.sample.rotation = 45.0f;
             sample.sample.wrap = 3;
         },
         true},
        {"triplanar", [&] { sample.sample.projection = SampleParams::Projection::Triplanar; }, false},
        {"its hardness", [&] { sample.sample.triHardness = 0.75f; }, true},
        {"the content fill",
         [&] {
             // Moves the editor from the mask's texture sample to the layer effect with entry 1,
             // the content fill. From here on the changes concern the other page.
             f.stack().setActiveLayer(f.paintId, LayerStack::EditTarget::LayerEffect);
             f.paintLayer().effects->activeEntryId = 1;
         },
         false},
        {"its blend mode", [&] { fill.blendMode = BlendMode::Screen; }, true},
        {"a value and a colour",
         [&] {
             fill.channelFills[1] = {0.25f, 0.25f, 0.25f, 1.0f};
             fill.channelFills[0] = {1.0f, 0.0f, 0.5f, 1.0f};
         },
         true},
        {"a slot off", [&] { fill.channelStates[0].enabled = false; }, true},
        {"a slot bound to an image", [&] { bindSlot(0, 7); }, false},
        {"its colour space, flip and component",
         [&] {
             TextureRef& texture = fill.channelStates[0].texture;
             // The slot was bound two entries up, so its colour space, flip and picker controls
             // exist and can simply take the new values.
             texture.colorSpace = TextureRef::ColorSpace(2);
             texture.normalFlipGL = true;
             texture.channel = 4;
         },
         true},
        {"another image on it", [&] { bindSlot(0, 8); }, true},
        {"the offset", [&] { fill.sample.offset = {0.5f, 0.25f}; }, true},
        {"a channel of one component more",
         [&] { f.project.textureSets[0].channels[1].format = ChannelFormat::RGB8; }, false},
    };
    // The refresh goes through the panel, and the editor it contains is the one whose page is
    // compared with a fresh page.
    test::expectKeptPagesMatchFresh(
        *f.entryEditor(), f.context, [&] { f.panel.refresh(); }, changes);
    // Back on the sample page the source is still image 8, set by the earlier change, so the later
    // edits of the fill did not reach it.
    EXPECT_EQ(sampleHeader(f.show(TransformHost::TextureSample))->findChild<QLabel*>("sourceLabel")->text(), "Tiles");
}

// A drop on a kept page's source header while editing is shut makes no step, and the header shows
// the model's source again, not the dropped one.
TEST(MaskEntryTexturePagesWidgetTest, ARefusedHeaderDropShowsTheModelsSourceAgain)
{
    for (const TransformHost host : {TransformHost::TextureSample, TransformHost::ContentFill}) {
        SCOPED_TRACE(int(host));
        TextureSourceFixture f;
        // The page for each host binds a different reference; this one name lets the rest of the
        // test treat both alike.
        TextureRef& bound = host == TransformHost::TextureSample ? f.texSample().texture
                                                                 : f.contentFill().channelStates[0].texture;
        // A fill slot uses its reference only when its source is Texture. The texture sample has
        // no such switch.
        if (host == TransformHost::ContentFill)
            f.contentFill().channelStates[0].source = ChannelLayerState::Texture;
        bound.kind = TextureRef::Kind::Image;
        bound.imageAssetId = 7;
        QWidget* body = f.show(host);
        // A refresh first, so that the kept header has shown the model once.
        ASSERT_EQ(f.refresh(host), body);
        // Taken once and used again after the refusal. That is valid because the body stays the
        // same object, which the check after the drop confirms.
        ChannelResourceHeader* header =
            host == TransformHost::TextureSample ? sampleHeader(body) : fillSlots(body).at(0).header;
        // While the project is busy the context takes no edits, so the drop reaches the header but
        // must not reach the undo stack.
        f.context.setProjectBusy(true);
        test::dropOn(header, imagePayload(8));
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(f.refresh(host), body) << "the page is kept";
        // Image 7 is "Bricks". A header that had taken over the refused image 8 would read
        // "Tiles".
        EXPECT_EQ(header->findChild<QLabel*>("sourceLabel")->text(), "Bricks");
        f.context.setProjectBusy(false);
    }
}

} // namespace mask_entry_texture_pages_test
