/*
 * Builds the inputs and comparison values for project tests: a project with a known layer tree,
 * noise pixels for its texture records, and small files on disk. The ids returned from filling the
 * project let a test find its layers and mask entries again. A texture record gets its pixels from
 * a seed, and its key and pixel bytes can then be matched against another record, for example one
 * read back from a file. No state is kept between calls.
 */
#include "ProjectSessionFixtures.h"

#include "model/MaskEntry.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tsln::test {

namespace {

// Takes the id from the mask's own counter, so ids are unique within one mask but can repeat in
// another.
std::uint32_t addEntry(LayerMask& mask, MaskEntry entry)
{
    entry.id = mask.nextEntryId++;
    mask.stack.push_back(std::move(entry));
    return mask.stack.back().id;
}

} // namespace

SessionProjectIds fillSessionProject(Project& project, int resolution)
{
    SessionProjectIds ids;
    project.textureSets.clear();
    // The ids below need this set to start with at least two layers, since at() throws otherwise.
    project.textureSets.push_back(
        TextureSet::makeWithChannels("Body", resolution, {ChannelKind::BaseColor, ChannelKind::Roughness}));
    project.activeTextureSetIndex = 0;
    TextureSet& set = project.textureSets[0];
    set.bakeResolution = resolution;
    LayerStack& stack = set.layerStack;
    ids.base = stack.layers.at(0).id;
    ids.paint = stack.layers.at(1).id;

    stack.addMask(ids.base, false);
    LayerMask& baseMask = *stack.findLayer(ids.base)->mask;
    // The generator entry between the two paint entries takes an id as well, so B's id is A's plus
    // two.
    ids.baseEntryA = addEntry(baseMask, makeMaskPaintEntry());
    addEntry(baseMask, makeMaskGeneratorEntry(GeneratorType::CurvatureWear));
    ids.baseEntryB = addEntry(baseMask, makeMaskPaintEntry());

    ids.baked = stack.addPaintLayer("Baked", 2);
    stack.findLayer(ids.baked)->baked = true;

    ids.folder = stack.addFolder("Group", 0);
    ids.inner = stack.addPaintLayer("Inner", 2);
    // Moved into the folder by hand: the add operations place layers at the top level here.
    auto innerAt = std::find_if(stack.layers.begin(), stack.layers.end(),
                                [&](const Layer& l) { return l.id == ids.inner; });
    // Moved out before the erase destroys the element; the folder is looked up only afterwards,
    // because erasing shifts the layers behind it.
    Layer inner = std::move(*innerAt);
    stack.layers.erase(innerAt);
    stack.findLayer(ids.folder)->children.push_back(std::move(inner));
    stack.addMask(ids.folder, false);
    ids.folderEntry = addEntry(*stack.findLayer(ids.folder)->mask, makeMaskPaintEntry());

    // Only the status is set; no map pixels are made here.
    set.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    set.status[size_t(BakedMap::MaterialID)] = BakedMapStatus::Baked;
    return ids;
}


// Copies the target's identifying fields and fills in only the pixels, in the layout its kind
// uses.
ProjectTexture noiseRecord(const ProjectTexture& target, int resolution, std::uint32_t seed)
{
    ProjectTexture r = target;
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        r.image = noiseImage(resolution, QImage::Format_RGBA8888, seed);
        // A scalar channel's paint keeps two components: value and coverage.
        if (channelIsScalar(r.channelKind)) {
            for (int y = 0; y < resolution; ++y) {
                uchar* line = r.image.scanLine(y);
                for (int x = 0; x < resolution; ++x) {
                    line[x * 4 + 2] = 0;
                    line[x * 4 + 3] = 255;
                }
            }
        }
        break;
    case ProjectTexture::Kind::LayerMaskPaint:
    case ProjectTexture::Kind::MaskEntryPaint:
        r.image = noiseImage(resolution, QImage::Format_Grayscale8, seed);
        break;
    case ProjectTexture::Kind::MeshMap:
        if (r.bakeMap == int(BakedMap::MaterialID)) {
            r.image = noiseImage(resolution, QImage::Format_RGBA8888, seed);
        } else {
            // Two bytes per texel: at resolution 4 the 8 × 8 grey image supplies the 32 bytes
            // taken. QByteArray copies them, so they outlive the image.
            const QImage bytes = noiseImage(resolution * 2, QImage::Format_Grayscale8, seed);
            r.raw = QByteArray(reinterpret_cast<const char*>(bytes.constBits()), qsizetype(resolution) * resolution * 2);
        }
        break;
    }
    return r;
}

// The layer id is part of an entry's key because entry ids repeat between masks. The leading word
// keeps "mask 0/3" apart from "map 0/3".
QString textureKey(const ProjectTexture& t)
{
    switch (t.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return QStringLiteral("paint %1/%2/%3").arg(t.setIndex).arg(t.layerId).arg(t.channelSlot);
    case ProjectTexture::Kind::LayerMaskPaint:
        return QStringLiteral("mask %1/%2").arg(t.setIndex).arg(t.layerId);
    case ProjectTexture::Kind::MeshMap:
        return QStringLiteral("map %1/%2").arg(t.setIndex).arg(t.bakeMap);
    case ProjectTexture::Kind::MaskEntryPaint:
        return QStringLiteral("entry %1/%2/%3").arg(t.setIndex).arg(t.layerId).arg(t.maskEntryId);
    }
    return {};
}

// Raw bytes win over an image, and a record with neither gives an empty array. Dimensions aren't
// included, so 2 × 8 and 4 × 4 images can compare equal.
QByteArray texturePixels(const ProjectTexture& t)
{
    if (!t.raw.isEmpty())
        return t.raw;
    if (t.image.isNull())
        return {};
    // Grey as RGBA the way project files read it back: the value in red, green and blue.
    const QImage rgba = t.image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

// A file that can't be opened and an empty one both give an empty array.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces existing content. A failed or short write marks the test as failed but doesn't stop it,
// so callers can check the result.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    EXPECT_TRUE(ok) << "cannot write " << path.toStdString();
    return ok;
}

// Materials take the quad's two triangles in turn: with three, the third repeats the first
// triangle; with one, only half the quad is covered.
QByteArray quadObj(const std::vector<const char*>& materials)
{
    QByteArray text("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n");
    if (materials.empty())
        return text + "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
    const char* faces[2] = {"f 1/1/1 2/2/1 3/3/1\n", "f 1/1/1 3/3/1 4/4/1\n"};
    for (size_t i = 0; i < materials.size(); ++i)
        text += QByteArray("usemtl ") + materials[i] + "\n" + faces[i % 2];
    return text;
}

} // namespace tsln::test
