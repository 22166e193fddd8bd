// The document JSON of texture sets, channels, mesh-map slots and layer attributes, compared byte for
// byte with what saved files hold: one set with every field away from its default (every storage
// format, imported and flipped mesh maps, hidden, tagged and baked layers, a closed folder) and one
// new set whose conditional keys stay out.
#include "io/ProjectIO.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

using namespace tsln;

namespace {

const char* const kSetGoldenPath = TSLN_IO_GOLDEN_DIR "/set_fields_document.json";

Channel channel(ChannelKind kind, const char* name, ChannelFormat format, float base)
{
    Channel c;
    c.kind = kind;
    c.name = name;
    c.fill = {base, base + 0.125f, base + 0.25f, 0.75f};
    c.format = format;
    return c;
}

// Every stored format once, legacy ones included, over the eight kinds.
std::vector<Channel> everyChannel()
{
    return {
        channel(ChannelKind::BaseColor, "Albedo \xc3\xa9", ChannelFormat::sRGB8, 0.1f),
        channel(ChannelKind::Roughness, "Rough", ChannelFormat::L8, 0.2f),
        channel(ChannelKind::Metallic, "Metal", ChannelFormat::L16, 0.3f),
        channel(ChannelKind::Normal, "Normal", ChannelFormat::RGB16F, 0.4f),
        channel(ChannelKind::Height, "Height", ChannelFormat::L32F, 0.5f),
        channel(ChannelKind::Emissive, "Glow", ChannelFormat::RGB32F, 0.6f),
        channel(ChannelKind::Opacity, "Alpha", ChannelFormat::R16F, 0.05f),
        channel(ChannelKind::AmbientOcclusion, "Occlusion", ChannelFormat::RGBA8, 0.15f),
    };
}

// Builds equal sets on every call, which both tests rely on: one writes the set, the other
// compares a set read from the file with it. A value changed here changes the document bytes, so
// the golden file has to change with it.
TextureSet everySetField()
{
    TextureSet set;
    set.name = "Set \"quoted\" \xe2\x9c\x93";
    set.resolution = 512;
    set.bakeResolution = 256;
    set.channels = everyChannel();
    set.activeChannelIndex = 3;
    set.visible = false;
    set.aoBakeMode = 1;
    set.heightDepth = 3.5f;
    set.idSource = 1;
    set.highPolyPath = "/meshes/high poly.fbx";
    // Taken after the channels are assigned, since the fill and paint layers below are created for
    // this number of channels, eight here.
    const int channels = int(set.channels.size());

    LayerStack& stack = set.layerStack;
    // Starts from an empty list so that the stack holds only the layers added below.
    stack.layers.clear();
    const uint32_t base = stack.addFillLayer("Base", {0.2f, 0.4f, 0.6f, 1.0f}, channels);
    const uint32_t folder = stack.addFolder("Folder \xe2\x80\x94 closed", 0);
    const uint32_t inner = stack.addPaintLayer("Inner", channels);
    stack.reparentLayer(inner, folder, 0);
    const uint32_t top = stack.addPaintLayer("Top", channels);

    // Layers are looked up by id only after the last one is added and moved, since changing the
    // tree may relocate the layers that earlier pointers refer to.
    Layer* fill = stack.findLayer(base);
    fill->blendMode = BlendMode::Multiply;
    fill->opacity = 0.37f;
    fill->colorTag = 0xFF3366CCu;
    Layer* closed = stack.findLayer(folder);
    closed->expanded = false;
    closed->visible = false;
    closed->blendMode = BlendMode::Screen;
    closed->opacity = 0.5f;
    closed->colorTag = 0x80FFFFFFu;
    Layer* painted = stack.findLayer(inner);
    // A stored zero has to come back as zero and not as a missing value.
    painted->opacity = 0.0f;
    painted->baked = true;
    painted->blendMode = BlendMode::Overlay;
    Layer* last = stack.findLayer(top);
    last->visible = false;
    last->blendMode = BlendMode::LinearDodge;
    stack.setActiveLayer(inner, LayerStack::EditTarget::Mask);

    // The differing moduli mix the flags: slot 0 is baked and unlinked, 1 is linked but not baked,
    // 2 is both, 3 is neither. Slots 2 and 5 take imported images, and only 5 is flipped.
    for (int m = 0; m < kBakedMapCount; ++m) {
        const auto i = size_t(m);
        set.status[i] = m % 2 == 0 ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
        set.linked[i] = m % 3 != 0;
        set.meshMapSource[i] = uint8_t(m == 2 || m == 5 ? 1 : 0);
        // 4000000000 is above the signed 32-bit limit of 2147483647, so an id squeezed through an
        // int on the way would not survive.
        set.meshMapImageId[i] = m == 2 ? 4u : m == 5 ? 4000000000u : 0u;
        set.meshMapFlipY[i] = m == 5;
    }
    return set;
}

void fillSets(Project& p)
{
    p.textureSets = {everySetField(), TextureSet::makeDefault("Plain", 2048)};
    // The second set is the active one, so an index that is lost and falls back to 0 changes the
    // bytes.
    p.activeTextureSetIndex = 1;
    p.meshPath = "/meshes/low.obj";
    p.highPolyPath = "/meshes/high.obj";
    ImageAsset image;
    image.id = 4;
    image.name = "ao.png";
    image.width = 64;
    image.height = 32;
    image.alpha = true;
    p.importedImages = {image};
    ImageAsset other = image;
    other.id = 4000000000u;
    other.name = "thickness.png";
    other.alpha = false;
    p.importedImages.push_back(other);
    // One above the highest id in use, 4000000000.
    p.nextImageId = 4000000001u;
}

TEST(ProjectIOSetGoldenTest, SetChannelAndLayerFieldsWriteTheStoredBytes)
{
    Project project;
    fillSets(project);
    test::expectGoldenDocument(project, kSetGoldenPath);
}

TEST(ProjectIOSetGoldenTest, TheGoldenSetDocumentReadsBackToTheSameSets)
{
    Project expected;
    fillSets(expected);
    Project read;
    ASSERT_TRUE(test::readGoldenDocument(kSetGoldenPath, read));
    // Asserted because the loop below indexes two sets.
    ASSERT_EQ(read.textureSets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        test::expectSameSet(read.textureSets[i], expected.textureSets[i]);
    }
    // Written again, the bytes are the golden's.
    EXPECT_EQ(test::documentBytes(read), test::documentBytes(expected));
}

} // namespace
