/*
 * Builds the sample project, images and texture records that the IO tests save, and compares
 * documents with golden files. fillProject sets up a project in memory, and documentBytes turns a
 * project into indented JSON through ProjectIO. expectGoldenDocument compares those bytes with a
 * stored file, while readGoldenDocument goes the other way, from the stored file into a project.
 * Mismatches are reported through gtest from inside the helpers, so a caller needs no checks of
 * its own beyond the result of readGoldenDocument.
 */
#include "ProjectFixtures.h"

#include "io/ProjectIO.h"
#include "support/ImageFixtures.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tsln::test {

// The checks are EXPECT rather than ASSERT, so one run reports each field that differs instead of
// stopping at the first.
void expectSameSet(const TextureSet& a, const TextureSet& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.bakeResolution, b.bakeResolution);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.activeChannelIndex, b.activeChannelIndex);
    EXPECT_EQ(a.layerStack.layers, b.layerStack.layers);
    EXPECT_EQ(a.layerStack.activeLayerId, b.layerStack.activeLayerId);
    EXPECT_EQ(a.layerStack.activeEditTarget, b.layerStack.activeEditTarget);
    EXPECT_EQ(a.layerStack.nextLayerId, b.layerStack.nextLayerId);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.linked, b.linked);
    EXPECT_EQ(a.meshMapSource, b.meshMapSource);
    EXPECT_EQ(a.meshMapImageId, b.meshMapImageId);
    EXPECT_EQ(a.meshMapFlipY, b.meshMapFlipY);
    EXPECT_EQ(a.aoBakeMode, b.aoBakeMode);
    EXPECT_EQ(a.heightDepth, b.heightDepth);
    EXPECT_EQ(a.idSource, b.idSource);
    EXPECT_EQ(a.highPolyPath, b.highPolyPath);
    EXPECT_EQ(a.visible, b.visible);
}

// The alpha flag follows the parity of the id: images 3 and 5 have alpha, image 4 has none. The
// image's bytes are not filled in, so an archive built from such an image holds no entry for it.
ImageAsset image(uint32_t id, bool sessionOnly)
{
    ImageAsset i;
    i.id = id;
    i.name = "img" + std::to_string(id);
    i.width = 16;
    i.height = 8;
    i.alpha = id % 2 == 1;
    i.sessionOnly = sessionOnly;
    return i;
}

void fillProject(Project& p)
{
    // The escapes are the UTF-8 bytes of an accented letter, so the path tests text outside ASCII.
    // The dot after them ends the hex escape.
    p.meshPath = "/meshes/crate \xc3\xa9.fbx";
    p.highPolyPath = "/meshes/crate_high.fbx";
    TextureSet a = TextureSet::makeDefault("Crate", 32);
    TextureSet b = TextureSet::makeWithChannels("Lid", 16, {ChannelKind::BaseColor, ChannelKind::Emissive});
    b.bakeResolution = 8;
    b.heightDepth = 3.5f;
    b.aoBakeMode = 1;
    b.idSource = 1;
    b.visible = false;
    b.highPolyPath = "lid_high.obj";
    b.status[2] = BakedMapStatus::Baked;
    b.linked[3] = false;
    b.meshMapSource[4] = 1;
    b.meshMapImageId[4] = 6;
    b.meshMapImageId[1] = 2; // stored for a baked-source map too
    b.meshMapFlipY[0] = true;
    b.activeChannelIndex = 1;
    const uint32_t folder = b.layerStack.addFolder("Folder", 0);
    // The 2 matches the two channels the set was made with; channel slots 0 and 1 used below
    // depend on it.
    const uint32_t painted = b.layerStack.addPaintLayer("Painted", 2);
    b.layerStack.reparentLayer(painted, folder, 0);
    b.layerStack.addMask(painted, true);
    b.layerStack.addMaskPaint(painted);
    // Looked up by id once the layers and the mask exist, so nothing is added to the stack while
    // the pointer is in use.
    Layer* layer = b.layerStack.findLayer(painted);
    layer->channelStates[0].source = ChannelLayerState::Texture;
    layer->channelStates[0].texture.kind = TextureRef::Kind::Image;
    layer->channelStates[0].texture.imageAssetId = 4;
    StrokeRecord r;
    r.channel = 1;
    r.channelKind = ChannelKind::Emissive;
    layer->strokes.push_back(r);
    b.layerStack.setActiveLayer(painted, LayerStack::EditTarget::MaskEntry);
    // A fill layer bound to an image, and a layer whose pixels replay cannot rebuild.
    a.layerStack.layers[0].channelStates[0].source = ChannelLayerState::Texture;
    a.layerStack.layers[0].channelStates[0].texture.kind = TextureRef::Kind::Image;
    a.layerStack.layers[0].channelStates[0].texture.imageAssetId = 3;
    a.layerStack.layers[1].baked = true;
    // The list copies both sets, so edits to a or b have to come before this line to reach the
    // project.
    p.textureSets = {a, b};
    p.activeTextureSetIndex = 1;
    p.importedImages = {image(3, false), image(4, true), image(5, true)};
    p.nextImageId = 6;
    p.brush.sizePixels = 77.0f;
    p.symmetry.enabled = true;
    p.lighting.exposureEV = 1.0f;
}

QImage noise(int size, QImage::Format format, quint32 seed)
{
    return noiseImage(size, format, seed);
}

ProjectTexture record(ProjectTexture::Kind kind, int set, uint32_t layer)
{
    ProjectTexture t;
    t.kind = kind;
    t.setIndex = set;
    t.layerId = layer;
    return t;
}

// The image is moved into the record, but QImage shares its pixels: a caller that keeps its own
// copy still holds a reference to the same data.
ProjectTexture channelPaint(int set, uint32_t layer, int slot, ChannelKind kind, QImage image)
{
    ProjectTexture t = record(ProjectTexture::Kind::LayerChannelPaint, set, layer);
    t.channelSlot = slot;
    t.channelKind = kind;
    t.image = std::move(image);
    return t;
}

ProjectTexture meshMap(int set, int map, QImage image, QByteArray raw)
{
    ProjectTexture t = record(ProjectTexture::Kind::MeshMap, set, 0);
    t.bakeMap = map;
    t.image = std::move(image);
    t.raw = std::move(raw);
    return t;
}

QByteArray documentBytes(const Project& p)
{
    return QJsonDocument(ProjectIO::projectToJson(p)).toJson(QJsonDocument::Indented);
}

// A missing file reads as empty bytes, so the emptiness check reports that case apart from a
// changed document. ASSERT returns only from this helper; the calling test carries on.
void expectGoldenDocument(const Project& p, const char* goldenPath)
{
    const QByteArray written = documentBytes(p);
    const QByteArray golden = fileBytes(QString::fromUtf8(goldenPath));
    ASSERT_FALSE(golden.isEmpty()) << "missing golden document " << goldenPath;
    EXPECT_EQ(written, golden) << "the document of " << goldenPath << " changed; written:\n"
                               << written.toStdString();
}

// EXPECT is used because ASSERT cannot return from a function with a result. The && keeps a file
// that is not a JSON object away from projectFromJson; the second failure then has an empty
// message.
bool readGoldenDocument(const char* goldenPath, Project& read)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fileBytes(QString::fromUtf8(goldenPath)));
    EXPECT_TRUE(doc.isObject()) << goldenPath;
    QString error;
    const bool ok = doc.isObject() && ProjectIO::projectFromJson(read, doc.object(), error);
    EXPECT_TRUE(ok) << error.toStdString();
    return ok;
}

} // namespace tsln::test
