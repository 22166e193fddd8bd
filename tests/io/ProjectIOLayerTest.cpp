// Layers with their masks, effect stacks, pre-lit parameters, strokes and children.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonKeys;
using tsln::test::jsonObject;
using tsln::test::LogCapture;

namespace {

// Checks that whole layers, with everything attached to them, read back equal, and which repairs
// the reader makes. One builder gives a plain layer and another a layer with each optional part
// filled in; the tests nest them in folders and send them through JSON text. Later tests feed
// hand-written JSON to the reader and check single fields. The last two follow entry ids: the
// reader must leave a next id that is free, and a layer stack then hands out ids from it.
Layer throughText(const Layer& layer)
{
    return deserializeLayer(test::throughText(serializeLayer(layer)));
}

// Adds a fill and a state together because the reader sizes the states by the fills, and unequal
// counts would not come back equal. The first component differs per channel, so fills that change
// places are noticed.
Layer paintLayer(uint32_t id, int channels)
{
    Layer l;
    l.id = id;
    l.name = "Layer " + std::to_string(id);
    for (int i = 0; i < channels; ++i) {
        l.channelFills.push_back({0.1f * float(i), 0.2f, 0.3f, 1.0f});
        l.channelStates.emplace_back();
    }
    return l;
}

// The values already obey the rules that the reader enforces, such as no fill entries in the mask
// and next ids above the stored ones. Otherwise a repair would change the layer and break the
// comparison.
Layer richLayer()
{
    Layer l = paintLayer(5, 3);
    l.kind = LayerKind::Fill;
    l.blendMode = BlendMode::SoftLight;
    l.opacity = 0.35f;
    l.visible = false;
    l.channelStates[1].source = ChannelLayerState::Texture;
    l.channelStates[1].texture.kind = TextureRef::Kind::Image;
    l.channelStates[1].texture.imageAssetId = 2;
    l.channelStates[2].enabled = false;
    // A projection other than the default gets the sampling written at all; the hardness and the
    // lock below are saved only along with it.
    l.sample.projection = SampleParams::Projection::Triplanar;
    l.sample.triHardness = 0.9f;
    l.sample.tilingLock = true;
    LayerMask mask;
    mask.initialBlack = false;
    // A paint entry at the bottom, since fill entries are dropped from masks on reading.
    mask.stack.push_back(makeMaskPaintEntry());
    mask.stack.back().id = 1;
    mask.stack.push_back(makeMaskGeneratorEntry(GeneratorType::AOCavity));
    mask.stack.back().id = 2;
    mask.stack.push_back(makeMaskFilterEntry(FilterType::Blur));
    mask.stack.back().id = 4;
    mask.activeEntryId = 2;
    // One above the highest id, 4. A lower number would be raised on reading.
    mask.nextEntryId = 5;
    l.mask = mask;
    EffectStack effects;
    effects.stack.push_back(makeContentFillEntry({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}));
    effects.stack.back().id = 1;
    effects.activeEntryId = 1;
    // Leaves a gap above the only id, 1, and the reader has to keep it.
    effects.nextEntryId = 9;
    l.effects = effects;
    PreLitDiffuseParams prelit;
    prelit.seed = 7;
    prelit.useSecondaryLight = true;
    l.prelit = prelit;
    for (int i = 0; i < 3; ++i) {
        StrokeRecord r;
        // The three records differ in channel kind and position, so their order is checked too.
        r.channelKind = ChannelKind(i);
        r.worldPos = {float(i), 0.5f, -1.0f};
        r.strokeId = 11;
        l.strokes.push_back(r);
    }
    // The top bit is set, so the value does not fit a signed 32-bit integer.
    l.colorTag = 0xFF336699u;
    l.baked = true;
    return l;
}

TEST(ProjectIOLayerTest, ATreeThreeLevelsDeepRoundTrips)
{
    Layer root;
    root.id = 1;
    root.name = "Root";
    root.kind = LayerKind::Folder;
    // Survives only on a folder; a fill layer with this mode reads back as Normal.
    root.blendMode = BlendMode::PassThrough;
    Layer inner;
    inner.id = 2;
    inner.kind = LayerKind::Folder;
    // Collapsed, because the expanded state is the default and leaves no key to test.
    inner.expanded = false;
    inner.children.push_back(richLayer());
    inner.children.push_back(paintLayer(9, 2));
    root.children.push_back(inner);
    root.children.push_back(paintLayer(3, 2));
    Layer emptyEffects = paintLayer(4, 1);
    // Having an empty effect stack is not the same as having none, and the difference must survive
    // the file.
    emptyEffects.effects = EffectStack();
    root.children.push_back(emptyEffects);

    EXPECT_EQ(throughText(root), root);
    EXPECT_EQ(throughText(richLayer()), richLayer());
}

TEST(ProjectIOLayerTest, DefaultsAreLeftOut)
{
    EXPECT_EQ(jsonKeys(serializeLayer(paintLayer(1, 2))),
              (QStringList{"blendMode", "channelFills", "channelStates", "id", "kind", "name", "opacity", "visible"}));

    Layer folder;
    folder.kind = LayerKind::Folder;
    EXPECT_FALSE(serializeLayer(folder).contains("expanded"));
    EXPECT_FALSE(serializeLayer(folder).contains("children"));
    folder.expanded = false;
    // Compared as a QJsonValue, since toBool() would also give false for a missing key.
    EXPECT_EQ(serializeLayer(folder)["expanded"], QJsonValue(false));
    EXPECT_FALSE(serializeLayer(folder).contains("children"));

    // Only the lock and the triplanar hardness differ: sampling counts as the identity.
    Layer locked = paintLayer(1, 1);
    locked.sample.tilingLock = true;
    locked.sample.triHardness = 0.5f;
    EXPECT_FALSE(serializeLayer(locked).contains("sample"));
    // Lock and hardness are not kept in this case and come back as their defaults.
    EXPECT_EQ(throughText(locked).sample, SampleParams());

    Layer collapsedPaint = paintLayer(1, 1);
    collapsedPaint.expanded = false;
    EXPECT_FALSE(serializeLayer(collapsedPaint).contains("expanded")) << "only folders save their expansion";
}

TEST(ProjectIOLayerTest, ReadingRepairsAndReadsLeniently)
{
    // Each document holds just the keys under test, and what it leaves out takes its default.
    struct Case
    {
        const char* json;
        std::function<void(const Layer&)> check;
    };
    const Case cases[] = {
        {R"({"kind": "Paint", "children": [{"id": 4}]})", [](auto& l) { EXPECT_TRUE(l.children.empty()); }},
        {R"({"kind": "Fill", "blendMode": "PassThrough"})", [](auto& l) { EXPECT_EQ(l.blendMode, BlendMode::Normal); }},
        {R"({"kind": "Folder", "blendMode": "PassThrough", "children": [5, {"id": 7, "kind": "folder"}]})",
         [](auto& l) {
             EXPECT_EQ(l.blendMode, BlendMode::PassThrough);
             ASSERT_EQ(l.children.size(), 2u);
             // A child that is not an object becomes a default layer and keeps its place, so the
             // children after it do not move up.
             EXPECT_EQ(l.children[0], Layer());
             EXPECT_EQ(l.children[1].id, 7u);
             // Names are matched with their case, so "folder" is unknown and falls back to Paint.
             EXPECT_EQ(l.children[1].kind, LayerKind::Paint);
         }},
        {R"({"channelStates": [{"enabled": false}]})", [](auto& l) {
             // The fills set the number of channels, so without fills the stored states have
             // nowhere to go.
             EXPECT_TRUE(l.channelFills.empty());
             EXPECT_TRUE(l.channelStates.empty());
         }},
        {R"({"channelFills": [[1], [2], [3]], "channelStates": [{}, {"enabled": false}, {}, {}, {"enabled": false}]})",
         [](auto& l) {
             ASSERT_EQ(l.channelStates.size(), 3u);
             EXPECT_FALSE(l.channelStates[1].enabled);
             EXPECT_TRUE(l.channelStates[2].enabled);
         }},
        {R"({"channelFills": [[1], [2]], "channelEnabled": [false, "x", true]})", [](auto& l) {
             // The older flag list is applied by index: "x" is not a flag and leaves its channel
             // enabled, and the third flag has no channel.
             ASSERT_EQ(l.channelStates.size(), 2u);
             EXPECT_FALSE(l.channelStates[0].enabled);
             EXPECT_TRUE(l.channelStates[1].enabled);
         }},
        {R"({"channelFills": [[1]], "channelStates": [{}], "channelEnabled": [false]})",
         [](auto& l) { EXPECT_TRUE(l.channelStates[0].enabled) << "states win over the older flags"; }},
        {R"({"channelFills": [[1]], "channelStates": 4, "channelEnabled": [false]})",
         [](auto& l) { EXPECT_TRUE(l.channelStates[0].enabled); }},
        {R"({"mask": null})", [](auto& l) {
             // The key alone creates the mask, even with null as its value. The next id starts at
             // 1 because 0 stands for no entry.
             ASSERT_TRUE(l.mask.has_value());
             EXPECT_TRUE(l.mask->initialBlack);
             EXPECT_TRUE(l.mask->stack.empty());
             EXPECT_EQ(l.mask->activeEntryId, 0u);
             EXPECT_EQ(l.mask->nextEntryId, 1u);
         }},
        {R"({"effects": {}})", [](auto& l) {
             ASSERT_TRUE(l.effects.has_value());
             EXPECT_EQ(l.effects->nextEntryId, 1u);
         }},
        {R"({"prelit": "x", "sample": 3})", [](auto& l) {
             // The pre-lit parameters are present with their defaults, not absent: an empty
             // optional would not equal the struct.
             EXPECT_EQ(l.prelit, PreLitDiffuseParams());
             EXPECT_EQ(l.sample, SampleParams());
         }},
        {R"({"strokes": [{"ch": 2}, 7]})", [](auto& l) {
             ASSERT_EQ(l.strokes.size(), 2u);
             EXPECT_EQ(l.strokes[0].channel, 2);
             // A stroke that is not an object is kept as a default record.
             EXPECT_EQ(l.strokes[1], StrokeRecord());
         }},
        {R"({"id": "12", "colorTag": 4294967295, "baked": 1, "expanded": false, "opacity": "x", "kind": "fill"})",
         [](auto& l) {
             EXPECT_EQ(l.id, 12u);
             EXPECT_EQ(l.colorTag, 0xFFFFFFFFu);
             // The number 1 is not accepted as a flag.
             EXPECT_FALSE(l.baked);
             // Read for a paint layer too, although the writer saves it only for folders.
             EXPECT_FALSE(l.expanded);
             EXPECT_EQ(l.opacity, 1.0f);
             EXPECT_EQ(l.kind, LayerKind::Paint);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(deserializeLayer(jsonObject(c.json)));
    }
}

TEST(ProjectIOLayerTest, MaskFillEntriesAreDroppedAndNextIdsStayAboveStoredIds)
{
    const char* stack = R"([{"id": 3, "kind": "Fill"}, {"id": 8, "kind": "Paint"}, {"id": 5, "kind": "Fill"}])";
    // QString::arg replaces both %1 marks, so mask and effects read the same three entries and
    // differ only by their own rules.
    const Layer masked = deserializeLayer(jsonObject(
        QStringLiteral(R"({"mask": {"activeEntryId": 3, "nextEntryId": 0, "stack": %1},
                           "effects": {"activeEntryId": 3, "stack": %1}})").arg(stack).toUtf8().constData()));
    ASSERT_EQ(masked.mask->stack.size(), 2u);
    EXPECT_EQ(masked.mask->stack[0].id, 8u);
    // The active entry 3 was a fill and is gone, so the remaining entry takes over.
    EXPECT_EQ(masked.mask->activeEntryId, 8u);
    EXPECT_EQ(masked.mask->nextEntryId, 9u) << "never reuse a stored id";
    ASSERT_EQ(masked.effects->stack.size(), 3u) << "effect stacks keep a bottom fill";
    EXPECT_EQ(masked.effects->activeEntryId, 3u);
    // Without a stored next id the highest id counts, not the last one: 8 + 1 = 9, although the
    // stack ends with id 5.
    EXPECT_EQ(masked.effects->nextEntryId, 9u);

    // An entry without a kind reads as a fill, so the mask ends up empty and has no active entry.
    const Layer only = deserializeLayer(jsonObject(R"({"mask": {"activeEntryId": 3, "stack": [{"id": 3}]}})"));
    EXPECT_TRUE(only.mask->stack.empty());
    EXPECT_EQ(only.mask->activeEntryId, 0u);
    const Layer otherActive = deserializeLayer(jsonObject(
        R"({"mask": {"activeEntryId": 8, "nextEntryId": 50, "stack": [{"id": 3}, {"id": 8, "kind": "Paint"}]}})"));
    EXPECT_EQ(otherActive.mask->activeEntryId, 8u);
    EXPECT_EQ(otherActive.mask->nextEntryId, 50u) << "a stored value above every id stays";
}

// A stack holding the largest entry id has nothing left above it: adding must be refused rather
// than count on to that id and hand it out a second time.
TEST(ProjectIOLayerTest, AStackHoldingTheLargestEntryIdHandsOutNoIdTwice)
{
    // The first value lies below the stored ids. The second lies above id 5 but 15 below the
    // largest id, so plain counting would reach that id within the 20 rounds.
    for (const char* stored : {"0", "4294967280"}) {
        SCOPED_TRACE(stored);
        // Has to exist before the layer is read, because the warning counted below is raised by
        // then.
        LogCapture log;
        LayerStack stack;
        stack.layers.push_back(deserializeLayer(jsonObject(
            QStringLiteral(R"({"id": 1, "effects": {"nextEntryId": %1, "stack": [{"id": 5, "kind": "Paint"},
                                                      {"id": 4294967295, "kind": "Paint"}]}})")
                .arg(stored)
                .toUtf8()
                .constData())));
        // One more than the largest 32-bit id wraps round to 0, which here means that no id is
        // left.
        EXPECT_EQ(stack.layers[0].effects->nextEntryId, 0u) << "used up";
        EXPECT_EQ(log.warnings().size(), 1);
        for (int round = 0; round < 20; ++round) {
            const uint32_t id = stack.addLayerEffect(1, FilterType::Blur);
            const auto& entries = stack.layers[0].effects->stack;
            const auto same = std::count_if(entries.begin(), entries.end(), [&](const MaskEntry& e) { return e.id == id; });
            // Either the stack refuses with 0 or exactly one entry carries the new id. A count of
            // 2 would mean that a stored entry, such as 5, already had it.
            ASSERT_TRUE(id == 0 || same == 1) << "id " << id << " handed out while in use";
            // Takes the new entry out again, so each round starts with just the two stored
            // entries.
            if (id != 0)
                stack.removeLayerEffectEntry(1, id);
        }
    }
}

} // namespace
