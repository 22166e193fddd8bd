// The project document: texture sets, channels, layer stacks, mesh-map state, images, and the
// repairs made on reading.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"
#include "support/LogCapture.h"
#include "ProjectFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonObject;
using tsln::test::LogCapture;
using tsln::test::expectSameSet;
using tsln::test::fillProject;
using tsln::test::image;

namespace {

// Saves a filled project, reads it into an empty one and compares the two, then checks what is
// deliberately not carried over: unreferenced images and the layer-effect edit target.
TEST(ProjectIOProjectTest, AProjectRoundTripsThroughText)
{
    Project source;
    fillProject(source);
    const QJsonObject root = projectToJson(source);
    EXPECT_EQ(root["schemaVersion"].toInt(), 1);
    EXPECT_EQ(root["app"].toString(), "Tessaline");
    const QJsonObject setA = root["textureSets"][0].toObject();
    // The writer leaves these keys out of the first set, so a reader must cope with their absence.
    EXPECT_FALSE(setA.contains("bakeResolution") || setA.contains("heightDepth"));
    EXPECT_FALSE(setA["bakedMaps"].toObject().contains("meshMapSource"));
    EXPECT_FALSE(setA["bakedMaps"].toObject().contains("meshMapFlipY"));

    Project back;
    QString error;
    ASSERT_TRUE(projectFromJson(back, tsln::test::throughText(root), error))
        << error.toStdString();
    ASSERT_EQ(back.textureSets.size(), 2u);
    expectSameSet(back.textureSets[0], source.textureSets[0]);
    expectSameSet(back.textureSets[1], source.textureSets[1]);
    EXPECT_EQ(back.activeTextureSetIndex, 1);
    EXPECT_EQ(back.meshPath, source.meshPath);
    EXPECT_EQ(back.highPolyPath, source.highPolyPath);
    EXPECT_EQ(back.brush.sizePixels, 77.0f);
    EXPECT_TRUE(back.symmetry.enabled);
    EXPECT_EQ(back.lighting.exposureEV, 1.0f);
    // Image 5 is kept only while referenced and nothing references it; 4 is referenced.
    ImageAsset i3 = image(3, false), i4 = image(4, false);
    EXPECT_EQ(back.importedImages, (std::vector<ImageAsset>{i3, i4}));
    // The next id is one above the highest image kept, 4 + 1. The dropped image 5 does not count,
    // so its id may be given out again.
    EXPECT_EQ(back.nextImageId, 5u);

    // The layer-effect target is written as Content.
    source.textureSets[1].layerStack.activeEditTarget = LayerStack::EditTarget::LayerEffect;
    ASSERT_TRUE(projectFromJson(back, projectToJson(source), error));
    EXPECT_EQ(back.textureSets[1].layerStack.activeEditTarget, LayerStack::EditTarget::Content);
}

// Starts with four images that nothing uses, then adds one reference of each sort and checks which
// ids the saved list holds.
TEST(ProjectIOProjectTest, ImagesAreListedUnlessOnlyKeptWhileReferencedAndUnused)
{
    Project p;
    p.textureSets = {TextureSet::makeDefault("S", 64)};
    EXPECT_FALSE(projectToJson(p).contains("importedImages"));
    p.importedImages = {image(1, true), image(2, true), image(3, true), image(4, true)};
    // A missing key also converts to an empty array, so this accepts either an empty list or none
    // at all.
    EXPECT_EQ(projectToJson(p)["importedImages"].toArray().size(), 0);

    TextureSet& set = p.textureSets[0];
    Layer& base = set.layerStack.layers[0];
    base.channelStates[0].enabled = false; // disabled, constant source: still a reference
    base.channelStates[0].texture.kind = TextureRef::Kind::Image;
    base.channelStates[0].texture.imageAssetId = 1;
    // The layer is remembered by id and looked up again after the mask and generator are added, so
    // no layer reference has to outlive those edits.
    const uint32_t top = set.layerStack.layers[1].id;
    set.layerStack.addMask(top, false);
    set.layerStack.addMaskGenerator(top, GeneratorType::TextureSample);
    // The last member, 2, is the image id. It sits inside the parameters of a mask generator, so
    // the search for references has to go down into mask stacks and not stop at channel states.
    std::get<GenTextureSampleParams>(set.layerStack.findLayer(top)->mask->stack.back().params).texture =
        TextureRef{TextureRef::Kind::Image, 0, TextureRef::ColorSpace::Auto, false, BakedMap::Curvature, 2};
    set.meshMapSource[0] = 1;
    set.meshMapImageId[0] = 3; // a mesh map made from an image keeps it listed
    set.meshMapImageId[1] = 4; // a baked map's stored id names nothing
    QStringList ids;
    for (const QJsonValue& v : projectToJson(p)["importedImages"].toArray())
        ids << QString::number(v["id"].toInt());
    EXPECT_EQ(ids, (QStringList{"1", "2", "3"}));
}

// The version must be a whole number other than 0; text and fractions count as missing. Only
// versions above 1 are too new, so -1 is still read, and the "app" name is not checked.
TEST(ProjectIOProjectTest, SchemaVersionDecidesWhetherTheDocumentIsRead)
{
    struct Case
    {
        const char* json;
        // Null marks a document that must be accepted.
        const char* message;
    };
    const Case cases[] = {
        {R"({})", "Missing schemaVersion \u2014 not a Tessaline project document."},
        {R"({"schemaVersion": 0})", "Missing schemaVersion \u2014 not a Tessaline project document."},
        {R"({"schemaVersion": "1"})", "Missing schemaVersion \u2014 not a Tessaline project document."},
        {R"({"schemaVersion": 1.5})", "Missing schemaVersion \u2014 not a Tessaline project document."},
        {R"({"schemaVersion": 2})", "Project schema v2 newer than this build (v1)."},
        {R"({"schemaVersion": -1, "meshPath": "m.obj"})", nullptr},
        {R"({"schemaVersion": 1, "app": "Other", "meshPath": "m.obj"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Project p;
        // The project is filled first so that both outcomes show: a refusal must leave the two
        // sets in place, while an accepted document without sets must clear them and still keep
        // the brush.
        fillProject(p);
        QString error;
        const bool ok = projectFromJson(p, jsonObject(c.json), error);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.toStdString(), c.message);
            EXPECT_EQ(p.textureSets.size(), 2u) << "a refused document changes nothing";
            EXPECT_EQ(p.brush.sizePixels, 77.0f);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(p.meshPath, "m.obj");
            EXPECT_TRUE(p.textureSets.empty());
            EXPECT_EQ(p.brush.sizePixels, 77.0f) << "settings the document lacks stay";
        }
    }
}

// Reads two damaged documents and checks each repair. The first covers layers, channels and
// strokes and is also saved and reopened; the second covers numeric settings and image ids.
TEST(ProjectIOProjectTest, TextureSetsAreRepairedOnReading)
{
    {
        LogCapture log;
        Project p;
        QString error;
        // Set A has no channels. Set B has four, and the slot numbers expected below count them in
        // this order: BaseColor, Height, BaseColor again (the unknown name "AmbientOcclusion"
        // falls back to it) and AO.
        ASSERT_TRUE(projectFromJson(p, jsonObject(R"({"schemaVersion": 1, "activeTextureSetIndex": 9,
            "textureSets": [
              {"name": "A", "layerStack": {"layers": [{"id": 4, "kind": "Fill", "channelFills": [[1, 1, 1, 1]]}]}},
              {"name": "B", "activeChannelIndex": 7,
               "channels": [{"kind": "BaseColor", "fill": [0.1, 0.2]}, {"kind": "Height"}, {"kind": "AmbientOcclusion"},
                            {"kind": "AO", "format": "RGBA8"}],
               "layerStack": {"activeLayerId": 6, "activeEditTarget": "Mask", "layers": [
                 {"id": 5, "kind": "Fill", "channelFills": [[1, 0, 0, 1], [0, 1, 0, 1]],
                  "strokes": [{"ch": -1, "ck": "Height"}, {"ck": "Metallic"}, {"ch": 1, "ck": "x"}, {"ch": 2},
                              {"ch": 9}, {"ch": -4, "m": true}]},
                 {"id": 6, "kind": "Paint", "channelFills": [[1, 1, 1, 1]]},
                 {"id": 2, "kind": "Folder", "channelFills": [[1, 1, 1, 1]], "channelStates": [{}],
                  "children": [{"id": 8, "channelFills": [[1], [1], [1], [1], [1]]}]}]},
               "bakedMaps": {"status": ["Baked", "baked", 1], "linked": [false, 3], "meshMapImageId": [7, 7, 7],
                             "meshMapFlipY": [true, 1, true, true, true, true, true, true, true]}},
              7]})"), error));
        ASSERT_EQ(p.textureSets.size(), 3u);
        EXPECT_EQ(p.activeTextureSetIndex, 0) << "an index naming no set is ignored";

        const TextureSet& a = p.textureSets[0];
        // Without channels there is no valid index, so -1 stands for none, and the layer's single
        // fill is cut to match the zero channels.
        EXPECT_EQ(a.activeChannelIndex, -1);
        EXPECT_TRUE(a.layerStack.layers[0].channelFills.empty());
        EXPECT_EQ(a.layerStack.activeLayerId, 0u);
        // The next layer id is one above the highest in use, here 4 + 1.
        EXPECT_EQ(a.layerStack.nextLayerId, 5u);

        const TextureSet& b = p.textureSets[1];
        ASSERT_EQ(b.channels.size(), 4u);
        // Index 7 is past the end and is clamped to the last of the four channels.
        EXPECT_EQ(b.activeChannelIndex, 3);
        // The file gives two components; the other two come from the default fill. A channel
        // without a format gets the one that suits its kind, so BaseColor and Height differ below.
        EXPECT_EQ(b.channels[0].fill, (std::array<float, 4>{0.1f, 0.2f, 0.5f, 1.0f}));
        EXPECT_EQ(b.channels[0].format, ChannelFormat::sRGB8);
        EXPECT_TRUE(b.channels[1].name.empty());
        EXPECT_EQ(b.channels[1].format, ChannelFormat::L16F);
        EXPECT_EQ(b.channels[2].kind, ChannelKind::BaseColor);
        // The format is chosen after the kind has been resolved, so this channel gets BaseColor's.
        EXPECT_EQ(b.channels[2].format, ChannelFormat::sRGB8);
        EXPECT_EQ(b.channels[3].format, ChannelFormat::RGBA8);
        EXPECT_EQ(b.layerStack.activeLayerId, 6u);
        EXPECT_EQ(b.layerStack.activeEditTarget, LayerStack::EditTarget::Content) << "Mask on a layer without one";
        // Layer 8 lies inside the folder, so the search for the highest id must include children.
        // Counting only the top level would give 7, and the ids handed out from there would soon
        // reach 8 a second time.
        EXPECT_EQ(b.layerStack.nextLayerId, 9u);

        const Layer& fill = b.layerStack.layers[0];
        // Layer 5 came with two fills and no states; both lists must be as long as the channel
        // list because they are indexed by channel slot.
        ASSERT_EQ(fill.channelFills.size(), 4u);
        EXPECT_EQ(fill.channelFills[2], b.channels[2].fill) << "a fill layer pads with the channel's fill";
        EXPECT_EQ(fill.channelStates.size(), 4u);
        // A paint layer pads with transparent zeros, unlike the fill layer above, so the added
        // channel starts out empty.
        EXPECT_EQ(b.layerStack.layers[1].channelFills[3], (std::array<float, 4>{0, 0, 0, 0}));
        // A folder keeps neither list, yet its child is still normalized: five fills are cut to
        // four.
        EXPECT_TRUE(b.layerStack.layers[2].channelFills.empty());
        EXPECT_TRUE(b.layerStack.layers[2].channelStates.empty());
        EXPECT_EQ(b.layerStack.layers[2].children[0].channelFills.size(), 4u);

        const auto& s = fill.strokes;
        // When "ck" is present it decides the slot and "ch" is ignored, so Height turns -1 into 1.
        // Without "ck" the slot is kept and the kind is taken from the channel there, as stroke 3
        // shows with slot 2.
        EXPECT_EQ(s[0].channel, 1);
        EXPECT_EQ(s[1].channel, -1) << "a kind the set lacks (a removed channel) names no slot";
        EXPECT_EQ(s[2].channel, 0) << "\"ck\" present: the slot is resolved from BaseColor";
        EXPECT_EQ(s[3].channel, 2);
        EXPECT_EQ(s[3].channelKind, ChannelKind::BaseColor);
        // Slot 9 names no channel, but it is neither clamped nor reset, as either could move the
        // stroke onto a real channel.
        EXPECT_EQ(s[4].channel, 9);
        EXPECT_EQ(s[5].channel, -4) << "mask strokes are left alone";

        using S = BakedMapStatus;
        // Matching is case-sensitive and needs text, so "baked" and 1 both read as not baked.
        // Short arrays leave the remaining maps at their defaults, which is true for the linked
        // flags.
        EXPECT_EQ(b.status, (std::array<S, 7>{S::Baked, S::NotBaked, S::NotBaked, S::NotBaked, S::NotBaked, S::NotBaked, S::NotBaked}));
        EXPECT_EQ(b.linked, (std::array<bool, 7>{false, true, true, true, true, true, true}));
        EXPECT_EQ(b.meshMapImageId, (std::array<uint32_t, 7>{})) << "ids are read only beside the sources";
        // Nine entries are given for seven maps, and the surplus is ignored. The number 1 is no
        // boolean, so that entry stays false.
        EXPECT_EQ(b.meshMapFlipY, (std::array<bool, 7>{true, false, true, true, true, true, true}));

        EXPECT_EQ(p.textureSets[2].name, "") << "a non-object set reads as an empty one";
        EXPECT_EQ(p.textureSets[2].resolution, 1024);

        // Four layers of B have lists of the wrong length, yet the whole read logs only two
        // warnings, so the message is given per set and not per layer.
        ASSERT_EQ(log.warnings().size(), 2) << log.warnings().join("\n").toStdString();
        EXPECT_EQ(log.warnings()[1].toStdString(),
                  "[ProjectIO] Texture set \"B\": per-layer channelFills/channelStates lengths didn't match "
                  "channels.size()=4 \u2014 normalized (pad/truncate). Possible hand-edited JSON, schema drift, or "
                  "mid-CRUD save corruption.");

        // A save and reopen reads the repaired document again: the stroke on the second BaseColor
        // channel stays there and the one beyond the channels is still replayed nowhere.
        const QJsonObject saved = projectToJson(p);
        Project reopened;
        ASSERT_TRUE(projectFromJson(reopened, saved, error));
        const auto& again = reopened.textureSets[1].layerStack.layers[0].strokes;
        // Looking this stroke up by its kind alone would find the first BaseColor channel and move
        // it from slot 2 to slot 0.
        EXPECT_EQ(again[3].channel, 2);
        EXPECT_EQ(again[4].channel, 9);
        // Saving the reopened project must give identical text, which shows that the repairs
        // settle after one pass.
        EXPECT_EQ(QJsonDocument(projectToJson(reopened)).toJson().toStdString(), QJsonDocument(saved).toJson().toStdString());
    }
    {
        Project p;
        QString error;
        ASSERT_TRUE(projectFromJson(p, jsonObject(R"({"schemaVersion": 1, "activeTextureSetIndex": 1,
            "textureSets": [{}, {"activeChannelIndex": -5, "channels": [{}], "aoBakeMode": 2, "idSource": true,
                                 "bakedMaps": {"meshMapSource": [1, 2, "1", 257], "meshMapImageId": ["12", 4294967301]}}],
            "importedImages": [{"id": 7, "alpha": true}, {"id": 3}, 5]})"), error));
        EXPECT_EQ(p.activeTextureSetIndex, 1);
        const TextureSet& s = p.textureSets[1];
        // A negative index moves to the first channel, since this set has one.
        EXPECT_EQ(s.activeChannelIndex, 0);
        EXPECT_EQ(s.aoBakeMode, 0);
        EXPECT_EQ(s.idSource, 0);
        // Only the number 1 is taken as a source here: 2 and the text "1" both become 0.
        EXPECT_EQ(s.meshMapSource, (std::array<uint8_t, 7>{1, 0, 0, 0, 0, 0, 0})) << "257 is no 1, whatever its low byte";
        EXPECT_EQ(s.meshMapImageId[0], 12u);
        // With the sources present the ids are read, wrapping at 32 bits: 4294967301 - 4294967296
        // = 5.
        EXPECT_EQ(s.meshMapImageId[1], 5u);
        ASSERT_EQ(p.importedImages.size(), 3u);
        EXPECT_TRUE(p.importedImages[0].alpha);
        // The highest id decides, not the last: 7 comes first in the list, and 7 + 1 = 8. The bare
        // number 5 still becomes an entry, but its value is not used as an id.
        EXPECT_EQ(p.nextImageId, 8u);
        ASSERT_TRUE(projectFromJson(p, jsonObject(R"({"schemaVersion": 1})"), error));
        // Reading into the same project starts the counter again at 1 instead of keeping 8 from
        // the document before.
        EXPECT_EQ(p.nextImageId, 1u);
    }
}

// A crafted file must not be able to ask for textures larger than any the program offers.
TEST(ProjectIOProjectTest, ResolutionsOutsideTheOfferedSizesAreReplaced)
{
    struct Case
    {
        const char* json;
        int resolution;
        int bakeResolution;
        int warnings;
    };
    // A resolution must lie in 1 to 8192 and is otherwise replaced by 1024; a bake resolution may
    // also be 0, which is its replacement too. Each replaced field logs one warning. 2000000000
    // fits an int and so reaches the range check, while 2.5 is no whole number and gives the
    // default without a warning.
    const Case cases[] = {
        {R"({"resolution": 4096, "bakeResolution": 8192})", 4096, 8192, 0},
        {R"({"resolution": 1, "bakeResolution": 0})", 1, 0, 0},
        {R"({"resolution": 8192})", 8192, 0, 0},
        {R"({"resolution": 8193, "bakeResolution": 8193})", 1024, 0, 2},
        {R"({"resolution": 0, "bakeResolution": -1})", 1024, 0, 2},
        {R"({"resolution": 2000000000})", 1024, 0, 1},
        {R"({"resolution": 2.5})", 1024, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A new capture for each case keeps the warnings of one row out of the count of the next.
        LogCapture log;
        TextureSet set;
        textureSetFromJson(set, jsonObject(c.json));
        EXPECT_EQ(set.resolution, c.resolution);
        EXPECT_EQ(set.bakeResolution, c.bakeResolution);
        EXPECT_EQ(log.warnings().size(), c.warnings) << log.warnings().join("\n").toStdString();
    }
}

} // namespace
