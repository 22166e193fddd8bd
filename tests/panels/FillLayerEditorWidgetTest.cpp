// The fill layer editor's channels page, offscreen without a viewport: the blocks by channel format,
// each control as an undo step (name, merging, undo and redo), source binding by drops and ✕, the
// merge keys against other targets, a page left stale by a step made elsewhere, thumbnails of
// imported images and the scroll position across rebuilds.
#include "FillLayerFixtures.h"
#include "PanelTestHelpers.h"
#include "support/MouseDrags.h"

#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/Layer.h"
#include "panels/PanelEdits.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace tsln;
using test::ChannelBlock;
using test::FillEditorFixture;

namespace {

// Saves through an in-memory buffer. A quality of -1 leaves the choice to Qt. A failed save is
// reported as a test failure but does not stop the caller, which then gets whatever bytes were
// written.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return {bytes.begin(), bytes.end()};
}

// Red rises with x and green with y while blue stays at 128. The integer division keeps both ramps
// below 255: at w = 4 the last column has red 3 * 255 / 4 = 191.
QImage gradientImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return image;
}

// Bitwise CRC-32 with the reflected polynomial, the checksum PNG chunks carry. `0u - (crc & 1u)`
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in without a
// branch.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims `side` × `side` pixels, with a valid header checksum.
std::vector<std::uint8_t> pngClaiming(std::uint32_t side)
{
    // A real 4 × 4 image supplies the chunks, so only the claimed size is false and the file
    // itself stays a few bytes long.
    std::vector<std::uint8_t> bytes = encoded(gradientImage(4, 4), "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), width at 16, height at 20, CRC at 29.
    for (int i = 0; i < 4; ++i) {
        // PNG stores integers with the high byte first, hence the shifts 24, 16, 8, 0. A side of
        // 100000 (0x000186A0) is written as 00 01 86 A0.
        bytes[16 + i] = std::uint8_t(side >> (24 - 8 * i));
        bytes[20 + i] = std::uint8_t(side >> (24 - 8 * i));
    }
    // A chunk's checksum covers its type and data but not its length: 4 bytes of "IHDR" plus 13 of
    // header fields, 17 from offset 12. With the old checksum a decoder could reject the header as
    // damaged before the claimed size mattered.
    const std::uint32_t crc = crc32Of(bytes.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    return bytes;
}

// Sends one wheel notch to the widget's centre; Qt counts 120 units for a usual notch. `sendEvent`
// delivers it synchronously, so callers can check the model on the next line.
void wheelUp(QWidget* w)
{
    const QPointF at = w->rect().center();
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}

// Writes odd data straight into the layer and checks how the page shows it, first with uniform
// fills and then with bound textures. The step count taken before the first `target()` must hold
// to the end, as showing or repairing a layer is not an edit.
TEST(FillLayerEditorWidgetTest, ChannelBlocksFollowTheSetsChannelsAndFormats)
{
    FillEditorFixture f({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Normal, ChannelKind::Metallic,
                         ChannelKind::Height});
    Layer& fill = f.layer();
    // Three fills for five channels, one state, and values a file may hold.
    fill.channelFills = {{0.5f, 0.25f, 1.0f, 1.0f}, {0.3f, 0.0f, 0.0f, 1.0f}, {NAN, 1e30f, -4.0f, 1.0f}};
    // Leaves four of the five channels without a state, so that `target()` has to add them.
    fill.channelStates.resize(1);
    const std::size_t steps = f.steps();
    f.target();

    // `target()` extends the states in place in the model, which is why tests that compare whole
    // layers take their copy after targeting.
    EXPECT_EQ(fill.channelStates.size(), 5u) << "default states for every channel of the set";
    EXPECT_EQ(f.steps(), steps) << "without an undo step";
    const std::vector<ChannelBlock> blocks = f.blocks();
    // An assertion rather than an expectation, because the lines below index the three blocks.
    ASSERT_EQ(blocks.size(), 3u) << "one block per channel that has a fill";
    EXPECT_EQ(blocks[0].headerTexts(), (QStringList{"Base Color", "uniform color"}));
    EXPECT_EQ(blocks[1].headerTexts(), (QStringList{"Roughness", "uniform color"}));
    EXPECT_EQ(blocks[2].headerTexts(), (QStringList{"Normal", "uniform color"}));
    // Colour formats show a swatch, one-component formats a slider.
    ASSERT_TRUE(blocks[0].swatch && blocks[2].swatch && blocks[1].slider);
    EXPECT_FALSE(blocks[0].slider || blocks[1].swatch);
    // Components are scaled to 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.25 gives 63.75 and
    // so 0x40.
    EXPECT_EQ(blocks[0].swatch->color(), QColor("#8040ff"));
    // NaN shows as 0, 1e30 as 1 and -4 as 0, which leaves pure green.
    EXPECT_EQ(blocks[2].swatch->color(), QColor("#00ff00")) << "NaN, huge and negative components clamp";
    // The fill is stored as a float, so the expected value is the float widened to double; the
    // literal 0.3 is a different double.
    EXPECT_DOUBLE_EQ(blocks[1].slider->value(), double(0.3f));
    for (const ChannelBlock& b : blocks) {
        EXPECT_TRUE(b.enable->isChecked());
        EXPECT_FALSE(b.component) << "no channel picker while unbound";
    }

    // Bound sources: the channel picker offers RGB only for formats of more than one component; a
    // stored component the picker lacks, a colour space out of range and a disabled channel.
    fill.channelStates[0].source = ChannelLayerState::Texture;
    fill.channelStates[0].texture.kind = TextureRef::Kind::Image;
    // No colour space has this number. The combo has to show an entry all the same, "Raw" as
    // checked below.
    fill.channelStates[0].texture.colorSpace = TextureRef::ColorSpace(200);
    fill.channelStates[0].texture.normalFlipGL = true;
    fill.channelStates[0].texture.channel = 2;
    fill.channelStates[1].source = ChannelLayerState::Texture;
    // Index 4 is RGB in the five-item picker. Roughness has a picker of four items, so the stored
    // index lies past its end.
    fill.channelStates[1].texture.channel = 4;
    fill.channelStates[2].enabled = false;
    // The fields were written directly, without a command, so the page has to be rebuilt by hand
    // before it shows them. The blocks are then fetched again, since those found earlier belong to
    // the page before the rebuild.
    f.editor->rebuild();
    test::dropOldRows();
    const std::vector<ChannelBlock> bound = f.blocks();
    ASSERT_TRUE(bound[0].component && bound[0].colorSpace && bound[0].flip);
    EXPECT_EQ(bound[0].componentItems(), (QStringList{"R", "G", "B", "A", "RGB"}));
    EXPECT_EQ(bound[0].component->currentText(), "B");
    EXPECT_EQ(bound[0].colorSpace->currentText(), "Raw");
    EXPECT_TRUE(bound[0].flip->isChecked());
    EXPECT_EQ(bound[0].headerTexts(), (QStringList{"Base Color", "Image"}));
    ASSERT_TRUE(bound[1].component);
    EXPECT_FALSE(bound[1].colorSpace) << "a mesh map has no colour space";
    EXPECT_EQ(bound[1].componentItems(), (QStringList{"R", "G", "B", "A"}));
    EXPECT_EQ(bound[1].component->currentText(), "R") << "RGB on a one-component format shows the first item";
    // Only the source and the component were set on this state, so the header names the mesh map a
    // default texture reference holds.
    EXPECT_EQ(bound[1].headerTexts(), (QStringList{"Roughness", "Curvature"}));
    EXPECT_FALSE(bound[2].enable->isChecked());
    // Disabling a channel greys its header and value control, while the enable box must stay
    // usable to turn it on again.
    EXPECT_FALSE(bound[2].header->isEnabled());
    EXPECT_FALSE(bound[2].swatch->isEnabled());
    EXPECT_EQ(f.steps(), steps);
}

TEST(FillLayerEditorWidgetTest, WithoutATargetTheEditorSaysSo)
{
    FillEditorFixture f;
    f.target(0);
    // Exactly one label means that no channel block was built beside the message.
    ASSERT_EQ(f.editor->findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(f.editor->findChild<QLabel*>()->text(), "No fill layer selected.");
    f.target(99);
    EXPECT_EQ(f.editor->findChild<QLabel*>()->text(), "No fill layer selected.") << "an id the set lacks";
}

// One control at a time: the steps it leaves, their name, and what undo and redo bring back.
TEST(FillLayerEditorWidgetTest, EachControlIsAnUndoStepThatMergesOnlyWhereItShould)
{
    // One row per kind of control. `value` reduces the edited field to a float so that a single
    // loop can compare all kinds, and `steps` is the count expected after both edits: 1 if the
    // second merges into the first, 2 if it does not.
    struct Case
    {
        const char* name;
        bool boundImage;
        std::function<void(FillEditorFixture&)> firstEdit;
        std::function<void(FillEditorFixture&)> secondEdit;
        std::function<float(const Layer&)> value;
        std::size_t steps;
        const char* stepName;
    };
    // Looks the block up on each call, because an edit may rebuild the page and leave earlier
    // widget pointers dangling.
    const auto roughness = [](FillEditorFixture& f) { return f.blocks()[1]; };
    // `from` and `to` are fractions of the slider's width, with `width - 1` as the last pixel. The
    // returned function captures by copy because it runs after `slideTo` has returned.
    const auto slideTo = [&](double from, double to) {
        return [=](FillEditorFixture& f) {
            ParamSlider* s = roughness(f).slider;
            test::dragAcross(s, QPointF(from * (s->width() - 1), s->height() / 2.0),
                         QPointF(to * (s->width() - 1), s->height() / 2.0));
        };
    };
    // Down moves a combo box to its next item, so two presses are two changes of the same field.
    const auto keyDown = [&](bool colorSpace) {
        return [=](FillEditorFixture& f) {
            ChannelBlock b = f.blocks()[0];
            QTest::keyClick(colorSpace ? b.colorSpace : b.component, Qt::Key_Down);
        };
    };
    const auto clickFlip = [](FillEditorFixture& f) { QTest::mouseClick(f.blocks()[0].flip, Qt::LeftButton); };
    const auto clickEnable = [](FillEditorFixture& f) {
        QTest::mouseClick(f.blocks()[1].enable, Qt::LeftButton);
        test::dropOldRows();
    };
    // Queues the answer before the click, since the colour dialog takes its result from
    // `dialogAnswers`.
    const auto pick = [](QColor colour) {
        return [=](FillEditorFixture& f) {
            f.dialogAnswers.push_back(colour);
            f.clickSwatch(f.blocks()[0].swatch);
        };
    };
    // The second drag starts at 0.5, where the first one ended, so pressing the mouse does not
    // make the value jump. The colour picks are read as red + 2 * blue, which gives 1 for red and
    // 2 for blue and so tells the two picks apart.
    const Case cases[] = {
        {"two value drags", false, slideTo(0.2, 0.5), slideTo(0.5, 0.8),
         [](const Layer& l) { return l.channelFills[1][0]; }, 2, "Edit Channel Fill"},
        {"two channel picks", true, keyDown(false), keyDown(false),
         [](const Layer& l) { return float(l.channelStates[0].texture.channel); }, 1, "Pick Texture Channel"},
        {"two colour spaces", true, keyDown(true), keyDown(true),
         [](const Layer& l) { return float(l.channelStates[0].texture.colorSpace); }, 1, "Image Color Space"},
        {"two green flips", true, clickFlip, clickFlip,
         [](const Layer& l) { return l.channelStates[0].texture.normalFlipGL ? 1.0f : 0.0f; }, 1,
         "Image Flip Green"},
        {"two enable clicks", false, clickEnable, clickEnable,
         [](const Layer& l) { return l.channelStates[1].enabled ? 1.0f : 0.0f; }, 2, "Toggle Channel"},
        {"two colour picks", false, pick(QColor(255, 0, 0)), pick(QColor(0, 0, 255)),
         [](const Layer& l) { return l.channelFills[0][0] + 2.0f * l.channelFills[0][2]; }, 2, "Base Color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillEditorFixture f;
        Layer& layer = f.layer();
        layer.channelFills[1] = {0.2f, 0.2f, 0.2f, 1.0f}; // a value slider writes all four
        layer.channelFills[0][3] = 0.5f; // undo of a colour pick brings the alpha back too
        // The channel and colour-space combos and the flip box are looked up on channel 0, which
        // shows them only while it is bound to an image.
        if (c.boundImage) {
            layer.channelStates[0].source = ChannelLayerState::Texture;
            layer.channelStates[0].texture.kind = TextureRef::Kind::Image;
        }
        f.target();
        // Copied after `target()`, which may add missing channel states without an undo step; a
        // copy taken earlier could differ from what undo restores.
        const Layer original = layer;
        // With the gate shut (a save runs) the control changes nothing; the editor is then shown again.
        f.context.setProjectBusy(true);
        c.firstEdit(f);
        EXPECT_EQ(f.steps(), 0u) << "gate shut";
        EXPECT_EQ(layer, original) << "gate shut";
        f.context.setProjectBusy(false);
        // Drops an answer the refused pick may have left in the queue, so that the next pick does
        // not find two.
        f.dialogAnswers.clear();
        f.target();
        c.firstEdit(f);
        const float afterFirst = c.value(layer);
        c.secondEdit(f);
        const float afterSecond = c.value(layer);
        // Guards against a control that did nothing, for which the undo checks below would pass
        // trivially.
        ASSERT_NE(afterFirst, c.value(original));
        ASSERT_EQ(f.steps(), c.steps);
        EXPECT_EQ(std::string(f.project.undoStack.undoCommands.back()->name()), c.stepName);
        // Only separate steps have a state between them to return to. The inequality is asked only
        // here because two merged flips end where they began: 0, then 1, then 0 again, still as
        // one step.
        if (c.steps == 2) {
            ASSERT_NE(afterSecond, afterFirst);
            f.undo();
            EXPECT_EQ(c.value(layer), afterFirst);
        }
        // Undoes the only step of a merged pair, or the first step of two.
        f.undo();
        EXPECT_EQ(layer, original) << "every undo together restores the layer exactly";
        for (std::size_t i = 0; i < c.steps; ++i)
            f.redo();
        // The redo loop must end at the value after the second edit; a merged step that kept only
        // its first new value would fail here.
        EXPECT_EQ(c.value(layer), afterSecond) << "redo restores the latest value";
    }
}

// The slot's fields are rows of two tables (the layer's fills, the texture reference): each field
// of one channel has a key of its own, and the same field of another channel another.
TEST(FillLayerEditorWidgetTest, EachChannelSlotFieldMergesOnlyWithItself)
{
    // Every field of a channel slot that the editor can change by number, from both tables, so
    // that a clash between tables shows up as well.
    const NumberField<LayerChannelSlot> fields[] = {
        slotFillField("fill", bothMarks), slotTextureField<&TextureRef::kind>("kind", bothMarks),
        slotTextureField<&TextureRef::channel>("channel", bothMarks),
        slotTextureField<&TextureRef::colorSpace>("space", bothMarks),
        slotTextureField<&TextureRef::normalFlipGL>("flip", bothMarks)};
    std::set<std::uint64_t> keys;
    for (const auto& field : fields) {
        for (std::uint32_t channel : {0u, 1u}) {
            // Set 0 and layer 1 stay fixed, so only the field and the channel can make keys
            // differ. The record is passed along with the row because a row number is only
            // meaningful within its own table.
            const std::uint64_t key = fieldMergeKey(field.record, {0, 1, channel}, field.row);
            EXPECT_NE(key, kNoMergeKey) << field.name;
            // `insert` reports false for a key already in the set, so five fields over two
            // channels must yield ten different keys.
            EXPECT_TRUE(keys.insert(key).second) << field.name << " of channel " << channel;
        }
    }
}

TEST(FillLayerEditorWidgetTest, ADragIsOneStepFromWhereItStartedToWhereItEnded)
{
    FillEditorFixture f;
    // Matches the point where the drag begins, so the press itself does not move the value.
    f.layer().channelFills[1] = {0.2f, 0.2f, 0.2f, 1.0f};
    f.target();
    ParamSlider* slider = f.blocks()[1].slider;
    const double y = slider->height() / 2.0;
    test::dragAcross(slider, QPointF(0.2 * (slider->width() - 1), y), QPointF(0.8 * (slider->width() - 1), y));
    ASSERT_EQ(f.steps(), 1u);
    // The cast gives access to the step's old and new values and yields null for another command
    // type, which the assertion catches.
    const auto* step = dynamic_cast<const ScalarEditCommand*>(f.project.undoStack.undoCommands.back().get());
    ASSERT_TRUE(step);
    // The tolerance allows for the pixel grid of the drag. An old value near 0.2 shows that the
    // step kept the value from the press and not one from halfway through the drag.
    EXPECT_NEAR(step->oldValue(), 0.2f, 0.01f);
    EXPECT_NEAR(step->newValue(), 0.8f, 0.01f);
    // Exact, unlike the checks above: the layer must hold the very value the step recorded, in all
    // three colour components, with alpha at 1.
    EXPECT_EQ(f.layer().channelFills[1], (std::array<float, 4>{step->newValue(), step->newValue(), step->newValue(), 1.0f}));
    // A cancelled colour dialog changes nothing and rebuilds nothing.
    QPointer<ClickableSwatch> swatch = f.blocks()[0].swatch;
    // No answer is queued, which the fixture treats as a cancelled dialog. The recorded title
    // proves that the dialog was opened at all.
    f.clickSwatch(swatch);
    EXPECT_EQ(f.dialogTitles, (std::vector<QString>{"Base Color"}));
    EXPECT_EQ(f.steps(), 1u);
    // A `QPointer` turns null when its widget is deleted, so a non-null one shows that the page
    // was not rebuilt.
    EXPECT_TRUE(swatch) << "no rebuild";
}

TEST(FillLayerEditorWidgetTest, BindingsAreStepsOfTheirOwnThatUndoAndRedoExactly)
{
    FillEditorFixture f;
    ImageAsset image;
    // The id is what the image drops below carry; the name is what the block's header shows once
    // it is bound.
    image.id = 7;
    image.name = "Bricks";
    image.bytes = encoded(gradientImage(8, 8), "PNG");
    f.project.importedImages.push_back(image);
    Layer& layer = f.layer();
    layer.channelStates[1].texture.channel = 2; // kept by drops and by ✕
    f.target();
    // This and the later snapshots are copies, not references, because the same state goes on
    // changing and is compared with them after undo and redo.
    const ChannelLayerState unbound = layer.channelStates[1];

    // Two different drops: a mesh map, then the image.
    test::dropOn(f.blocks()[1].header, test::textureRefBytes(TextureRef::Kind::Bake, BakedMap::AO, 0));
    const ChannelLayerState ao = layer.channelStates[1];
    EXPECT_EQ(ao.source, ChannelLayerState::Texture);
    EXPECT_EQ(ao.texture.bake, BakedMap::AO);
    EXPECT_EQ(ao.texture.channel, 2);
    EXPECT_EQ(f.blocks()[1].headerTexts(), (QStringList{"Roughness", "AO"}));
    test::dropOn(f.blocks()[1].header, test::textureRefBytes(TextureRef::Kind::Image, BakedMap::AO, 7));
    const ChannelLayerState bricks = layer.channelStates[1];
    EXPECT_EQ(bricks.texture.kind, TextureRef::Kind::Image);
    EXPECT_EQ(bricks.texture.imageAssetId, 7u);
    EXPECT_EQ(f.blocks()[1].headerTexts(), (QStringList{"Roughness", "Bricks"}));
    // Both drops hit the same channel under the same step name and still stay separate, unlike
    // repeated picks in a combo box.
    ASSERT_EQ(test::undoNames(f.project.undoStack), "Set Channel Source; Set Channel Source");

    // The same source again adds nothing.
    test::dropOn(f.blocks()[1].header, test::textureRefBytes(TextureRef::Kind::Image, BakedMap::AO, 7));
    // A drop that would leave the binding as it is must not push a step, or undo would seem to do
    // nothing once.
    EXPECT_EQ(f.steps(), 2u);

    f.undo();
    EXPECT_EQ(layer.channelStates[1], ao);
    f.undo();
    EXPECT_EQ(layer.channelStates[1], unbound);
    f.redo();
    EXPECT_EQ(layer.channelStates[1], ao);
    f.redo();
    EXPECT_EQ(layer.channelStates[1], bricks) << "redo brings back the latest binding";

    // ✕ unbinds and keeps the reference; its undo binds the image again.
    QTest::mouseClick(f.blocks()[1].removeButton(), Qt::LeftButton);
    test::dropOldRows();
    EXPECT_EQ(layer.channelStates[1].source, ChannelLayerState::Constant);
    // Only `source` goes back to `Constant`. The reference keeps its image and its component 2.
    EXPECT_EQ(layer.channelStates[1].texture, bricks.texture);
    EXPECT_EQ(f.steps(), 3u);
    EXPECT_TRUE(f.blocks()[1].slider) << "the uniform value is back";
    f.undo();
    EXPECT_EQ(layer.channelStates[1], bricks);
}

// Pairs of edits through the editor's controls: only edits of the same field of the same channel
// of the same layer of the same set merge.
TEST(FillLayerEditorWidgetTest, EditsOfOtherTargetsNeverMergeIntoTheStepBefore)
{
    // Where one edit lands. The four members together decide whether two edits may share a step.
    struct Target
    {
        int set;
        std::uint32_t layer;
        int channel;
        bool colorSpace; // the image's colour-space combo rather than the channel picker
    };
    struct Case
    {
        const char* name;
        Target first;
        Target second;
        std::size_t steps;
    };
    // The first row repeats one target exactly; each later row changes a single coordinate, so a
    // failing row names the part that the merge key ignores.
    const Case cases[] = {
        {"same field of the same channel", {0, 3, 0, false}, {0, 3, 0, false}, 1},
        {"same layer id in another set", {0, 3, 0, false}, {1, 3, 0, false}, 2},
        {"another layer", {0, 3, 0, false}, {0, 1, 0, false}, 2},
        {"another channel", {0, 3, 0, false}, {0, 3, 2, false}, 2},
        {"another field", {0, 3, 0, false}, {0, 3, 0, true}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillEditorFixture f;
        // Binds every channel of both layers in both sets to an image, so that each block has both
        // combos whichever target a row picks.
        for (int set = 0; set < 2; ++set) {
            for (std::uint32_t id : {1u, 3u}) {
                for (ChannelLayerState& state : f.layer(id, set).channelStates) {
                    state.source = ChannelLayerState::Texture;
                    state.texture.kind = TextureRef::Kind::Image;
                }
            }
        }
        for (const Target& t : {c.first, c.second}) {
            // The page is targeted anew before each edit, even when both targets are equal. The
            // first row therefore also shows that merging depends on what is edited and not on the
            // widget being the same.
            f.target(t.layer, t.set);
            ChannelBlock b = f.blocks()[std::size_t(t.channel)];
            QTest::keyClick(t.colorSpace ? b.colorSpace : b.component, Qt::Key_Down);
        }
        // Counts steps before the undo loop below empties the stack.
        EXPECT_EQ(f.steps(), c.steps);
        // Undoing everything leaves every layer as it was, whichever setter a merge kept.
        while (!f.project.undoStack.undoCommands.empty())
            f.undo();
        for (int set = 0; set < 2; ++set)
            for (std::uint32_t id : {1u, 3u})
                for (const ChannelLayerState& state : f.layer(id, set).channelStates) {
                    // Each Down press moved one of these fields off its default. Checking every
                    // layer also catches a step that wrote its old value back to the wrong target.
                    EXPECT_EQ(state.texture.channel, 0);
                    EXPECT_EQ(state.texture.colorSpace, TextureRef::ColorSpace::Auto);
                }
    }

    // A content-fill effect of the same layer whose id equals the channel index.
    FillEditorFixture f;
    Layer& layer = f.layer();
    layer.effects = EffectStack{};
    MaskEntry entry;
    // Entry id 1 equals the index of the channel edited below, and both edits are on layer 3 of
    // set 0. Only the kind of target is left to keep the two steps apart.
    entry.id = 1;
    entry.kind = MaskEntryKind::ContentFill;
    entry.params = ContentFillParams{};
    layer.effects->stack.push_back(entry);
    // Keeps the next id to be handed out beyond the one used by hand.
    layer.effects->nextEntryId = 2;
    layer.channelFills[1][0] = 0.2f;
    f.target();
    // Makes the first step directly, without the page, so the wheel edit below finds it on top of
    // the undo stack.
    ASSERT_TRUE(editEntryParam(f.context, EntryRef{0, 3, EntryStack::Effect, 1}, kContentFillFields[0], 3.0));
    wheelUp(f.blocks()[1].slider);
    EXPECT_EQ(f.steps(), 2u) << "a channel edit never merges into an entry's step";
}

// Build the page, change the tree through a command without a refresh, then use the old controls.
TEST(FillLayerEditorWidgetTest, AStalePageFindsItsLayerAgainOrDoesNothing)
{
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "layer removed" : "layer moved");
        FillEditorFixture f;
        f.layer().channelFills[1][0] = 0.2f;
        f.target();
        // Taken before the tree changes and used after it on purpose: these controls were built
        // for the layer's earlier place.
        std::vector<ChannelBlock> blocks = f.blocks();
        if (remove)
            f.project.undoStack.push(std::make_unique<RemoveLayerCommand>(&f.project, nullptr, 0, 3));
        else
            f.project.undoStack.push(std::make_unique<ReorderLayerCommand>(&f.project, nullptr, 0, 3, -2));
        // Closes merging, so the edits below cannot join the step just pushed and have to show up
        // in the count.
        f.project.undoStack.mergeOpen = false;
        const std::size_t steps = f.steps();
        // A copy of the whole stack; after a removal neither control may change anything in it.
        const auto tree = f.project.textureSets[0].layerStack.layers;

        wheelUp(blocks[1].slider);
        QTest::mouseClick(blocks[0].enable, Qt::LeftButton);
        test::dropOldRows();
        if (remove) {
            EXPECT_EQ(f.steps(), steps);
            EXPECT_EQ(f.project.textureSets[0].layerStack.layers, tree);
        } else {
            // The layer moved to the bottom; the edits reach it there.
            const Layer& moved = f.project.textureSets[0].layerStack.layers.front();
            ASSERT_EQ(moved.id, 3u);
            // One wheel notch adds 0.01 to the 0.2 set above.
            EXPECT_NEAR(moved.channelFills[1][0], 0.21f, 1e-4f);
            EXPECT_FALSE(moved.channelStates[0].enabled);
            // One step for the wheel and one for the enable box, on top of the reorder.
            EXPECT_EQ(f.steps(), steps + 2);
        }
    }
}

TEST(FillLayerEditorWidgetTest, ImportedImagesOfAnyFormatShowAThumbnailDecodedOnce)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool thumbnail;
    };
    const QImage picture = gradientImage(300, 150);
    // Cutting a valid PNG to a third keeps its signature and header but loses pixel data, so the
    // failure comes during decoding and not at recognising the format.
    std::vector<std::uint8_t> damaged = encoded(picture, "PNG");
    damaged.resize(damaged.size() / 3);
    const Case cases[] = {
        {"PNG", encoded(picture, "PNG"), true},
        {"JPEG", encoded(picture, "JPG", 90), true},
        {"BMP", encoded(picture, "BMP"), true},
        {"cut short", damaged, false},
        {"not an image", {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"a PNG claiming 100000 × 100000 pixels", pngClaiming(100000), false},
    };
    // Six channels, one for each case, since every case needs a block of its own.
    FillEditorFixture f({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Normal, ChannelKind::Metallic,
                         ChannelKind::Height, ChannelKind::Emissive});
    Layer& layer = f.layer();
    std::uint32_t id = 1;
    for (const Case& c : cases) {
        ImageAsset image;
        image.id = id;
        image.name = c.name;
        image.bytes = c.bytes;
        f.project.importedImages.push_back(image);
        // Asset ids start at 1 and channels at 0, so the image with id n is bound to channel n -
        // 1.
        ChannelLayerState& state = layer.channelStates[id - 1];
        state.source = ChannelLayerState::Texture;
        state.texture.kind = TextureRef::Kind::Image;
        state.texture.imageAssetId = id;
        ++id;
    }
    QElapsedTimer clock;
    clock.start();
    f.target();
    // The bound is generous and meant to catch an attempt to decode the oversized claim: 100000 ×
    // 100000 pixels at 4 bytes each would be 40 GB.
    EXPECT_LT(clock.elapsed(), 5000) << "no image stalls the page";
    std::vector<ChannelBlock> blocks = f.blocks();
    ASSERT_EQ(blocks.size(), std::size(cases));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(blocks[i].headerTexts()[1].toStdString(), cases[i].name);
        const QPixmap shown = blocks[i].thumbnail()->pixmap();
        // A failed image leaves its thumbnail label with a null pixmap, while its block and name
        // still appear.
        EXPECT_EQ(!shown.isNull(), cases[i].thumbnail);
        if (cases[i].thumbnail)
            EXPECT_EQ(shown.size(), QSize(24, 12));
    }
    f.target();
    f.target();
    // Three builds of the page leave one cache entry per image. Failures need an entry too, or a
    // broken file would be decoded again at each rebuild.
    EXPECT_EQ(f.editor->thumbnails().size(), std::size(cases)) << "one decode per image, failures included";
}

TEST(FillLayerEditorWidgetTest, RebuildsOfTheSameTargetKeepTheScrollPosition)
{
    FillEditorFixture f({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Normal, ChannelKind::Metallic,
                         ChannelKind::Height, ChannelKind::Emissive, ChannelKind::Opacity,
                         ChannelKind::AmbientOcclusion});
    // Small enough that eight blocks overflow the area and give the scroll bar a range.
    f.area.resize(320, 160);
    f.target();
    // Lets the pending layout work run, so that the scroll bar's range is known before it is read.
    QCoreApplication::processEvents();
    QScrollBar* bar = f.area.verticalScrollBar();
    // With a smaller range `setValue(60)` would be clamped and the checks for 60 below could not
    // hold.
    ASSERT_GT(bar->maximum(), 60);
    bar->setValue(60);
    f.target();
    EXPECT_EQ(bar->value(), 60);
    QTest::mouseClick(f.blocks()[3].enable, Qt::LeftButton); // a rebuild from the page's own control
    test::dropOldRows();
    EXPECT_EQ(bar->value(), 60);
    f.target(1);
    EXPECT_EQ(bar->value(), 0) << "another layer starts at the top";
}

} // namespace
