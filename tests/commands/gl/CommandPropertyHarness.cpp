/*
 * Builds the two-set project that command rows run against, turns a project and its view textures
 * into comparable bytes, and keeps the table of rows. The fixture queues pixel uploads and a
 * stroke replay and then settles the view, so textures should be captured only after that. A
 * capture strips volatile keys from the project JSON and reads textures back under readable keys.
 * The comparison works on two such captures and reports differences as non-fatal test failures.
 * Registrars append to one shared table as they are constructed.
 */
#include "commands/gl/CommandPropertyHarness.h"

#include "io/ProjectIO.h"
#include "renderer/TextureAccessFixture.h"
#include "support/MeshFixtures.h"
#include "support/TextureSetInvariants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tsln::test {

// Distance is measured in UV space, so radiusUv is the radius that varies between dabs. The 3D and
// pixel radii, hardness and opacity are fixed, which keeps the dabs repeatable.
StrokeRecord uvDab(int channel, ChannelKind kind, float u, float v, float radiusUv, const std::array<float, 4>& color,
                   std::uint32_t strokeId)
{
    StrokeRecord r;
    r.channel = channel;
    r.channelKind = kind;
    r.useUvDistance = 1;
    r.uv = {u, v};
    r.radiusUV = radiusUv;
    r.radius3D = 0.2f;
    r.radiusPx = 4.0f;
    r.color = color;
    r.hardness = 0.6f;
    r.opacity = 1.0f;
    r.strokeId = strokeId;
    return r;
}

StrokeRecord uvMaskDab(std::uint32_t entryId, float u, float v, float radiusUv, float value, std::uint32_t strokeId)
{
    // Channel 0 and BaseColor only satisfy uvDab's parameters; toMask and maskEntryId redirect the
    // dab. The grey value is written to all three colour components.
    StrokeRecord r = uvDab(0, ChannelKind::BaseColor, u, v, radiusUv, {value, value, value, 1.0f}, strokeId);
    r.toMask = true;
    r.maskEntryId = entryId;
    return r;
}

QImage fixtureRgba(int seed, int res)
{
    // The pattern helper takes the resolution first and the seed second, the reverse of this
    // function. Both are ints, so a mix-up would still compile.
    return render::patternRgba(res, seed);
}

QImage fixtureGrey(int seed, int res)
{
    return render::patternGrey(res, seed);
}

namespace {

using F = StandardFixture;

Layer paintLayer(std::uint32_t id, const std::string& name, int channels)
{
    Layer layer;
    layer.id = id;
    layer.name = name;
    layer.kind = LayerKind::Paint;
    // Fills and states need one element per channel of the owning set, because they are indexed by
    // channel.
    layer.channelFills.assign(size_t(channels), {0.0f, 0.0f, 0.0f, 0.0f});
    layer.channelStates.resize(size_t(channels));
    return layer;
}

// The dabs of set `index` land in its own cells of the cube's UV layout (set 0 below v = 0.5, set 1
// above), so that each set's replay paints something.
TextureSet makeSet(const std::string& name, int index)
{
    // Only v moves between the sets. The first dab is centred at v = 0.2 in set 0 and at v = 0.7
    // in set 1, and with its radius of 0.12 it stays within its own half.
    const float v0 = index == 0 ? 0.0f : 0.5f;
    TextureSet set = TextureSet::makeWithChannels(name, F::kRes, {ChannelKind::BaseColor, ChannelKind::Roughness});
    // makeWithChannels gives "Base" (1) and the active "Layer 1" (2).
    Layer* painted = set.layerStack.findLayer(F::kPainted);
    painted->strokes = {uvDab(0, ChannelKind::BaseColor, 0.45f, v0 + 0.2f, 0.12f, {0.9f, 0.2f, 0.1f, 1.0f}, 1),
                        uvDab(0, ChannelKind::BaseColor, 0.55f, v0 + 0.3f, 0.10f, {0.1f, 0.8f, 0.3f, 1.0f}, 2),
                        uvDab(1, ChannelKind::Roughness, 0.5f, v0 + 0.25f, 0.15f, {0.7f, 0.7f, 0.7f, 1.0f}, 3)};
    return set;
}

} // namespace

std::unique_ptr<Project> buildStandardFixture(HeadlessSessionHost& view)
{
    auto project = std::make_unique<Project>();
    project->textureSets.push_back(makeSet("Front", 0));
    project->textureSets.push_back(makeSet("Back", 1));
    // Taken only after both sets are pushed, because a later push_back could reallocate the vector
    // and leave this reference dangling.
    TextureSet& set = project->textureSets[0];
    const int channels = int(set.channels.size());

    Layer baked = paintLayer(F::kBaked, "Baked", channels);
    // This layer gets no stroke records; its pixels come from the uploads queued further down.
    baked.baked = true;
    baked.blendMode = BlendMode::Multiply;
    baked.opacity = 0.8f;
    baked.mask = LayerMask{};
    MaskEntry entry;
    entry.id = F::kBakedEntry;
    entry.name = "Paint";
    entry.kind = MaskEntryKind::Paint;
    baked.mask->stack.push_back(entry);
    // One past the id in use, so the next entry added does not collide with the existing one.
    baked.mask->nextEntryId = F::kBakedEntry + 1;
    set.layerStack.layers.push_back(baked);

    Layer folder;
    folder.id = F::kFolder;
    folder.name = "Folder";
    folder.kind = LayerKind::Folder;
    Layer child = paintLayer(F::kChild, "Child", channels);
    child.mask = LayerMask{};
    // One dab paints the child's colour and the other its mask base with value 0. Their stroke ids
    // 4 and 5 continue after the 1 to 3 used by makeSet.
    child.strokes = {uvDab(0, ChannelKind::BaseColor, 0.2f, 0.3f, 0.2f, {0.2f, 0.3f, 0.9f, 1.0f}, 4),
                     uvMaskDab(0, 0.25f, 0.25f, 0.15f, 0.0f, 5)};
    // The push copies the child, so its mask and strokes must be complete by now. The same holds
    // for the folder on the next line.
    folder.children.push_back(child);
    set.layerStack.layers.push_back(folder);
    // The layers above were pushed with hand-picked ids, so the id counter has to be brought up to
    // date before a command adds a layer.
    set.layerStack.recomputeNextIdAfterLoad();
    project->textureSets[1].layerStack.recomputeNextIdAfterLoad();
    project->activeTextureSetIndex = 0;

    // The view gets a plain pointer while the caller receives ownership, so the caller must keep
    // the project alive for as long as the view uses it.
    view.setProject(project.get());
    // The four uploads use seeds 1 to 4, so that pixels landing under the wrong key show up as a
    // difference.
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerPaint(0, F::kBaked, 0), fixtureRgba(1)));
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerPaint(0, F::kBaked, 1), fixtureRgba(2)));
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerMask(0, F::kBaked), fixtureGrey(3)));
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::maskEntryPaint(0, F::kBaked, F::kBakedEntry), fixtureGrey(4)));
    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    view.session().markRecipeReplayPending();
    // A failure here is recorded but does not stop the function, so the caller still gets a
    // project.
    EXPECT_TRUE(view.settle()) << "the standard fixture did not settle";
    return project;
}

namespace {

// Removed from every capture, whatever withSelectionState says.
const char* const kGrowingCounters[] = {"nextEntryId"};
const char* const kSelectionStateKeys[] = {"activeLayerId", "activeEditTarget", "activeEntryId", "activeChannelIndex",
                                           "activeTextureSetIndex"};

// Declared ahead because strippedObject and stripped call each other to walk nested objects and
// arrays.
QJsonValue stripped(const QJsonValue& value, bool withSelectionState);

// The object is taken by value, so removals leave the caller's JSON untouched. Keys are dropped
// before the recursion, and removing an absent key does nothing.
QJsonObject strippedObject(QJsonObject object, bool withSelectionState)
{
    for (const char* key : kGrowingCounters)
        object.remove(QLatin1String(key));
    if (!withSelectionState) {
        for (const char* key : kSelectionStateKeys)
            object.remove(QLatin1String(key));
    }
    // Only values are replaced and no key is added or removed, so the iterator stays valid.
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = stripped(it.value(), withSelectionState);
    return object;
}

QJsonValue stripped(const QJsonValue& value, bool withSelectionState)
{
    if (value.isObject())
        return strippedObject(value.toObject(), withSelectionState);
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = stripped(*it, withSelectionState);
        return array;
    }
    return value;
}

// Copies pixel bytes row by row, because QImage pads scan lines to 4 bytes and padding must not
// take part in a comparison. A grey row 5 pixels wide occupies 8 bytes, of which 5 are copied.
QByteArray imageBytesOf(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                     qsizetype(image.width()) * image.depth() / 8);
    return bytes;
}

} // namespace

DocumentState captureDocumentState(Project& project, HeadlessSessionHost& view, bool withSelectionState)
{
    DocumentState state;
    const QJsonObject json = strippedObject(ProjectIO::projectToJson(project), withSelectionState);
    state.json = QJsonDocument(json).toJson(QJsonDocument::Compact);
    for (int s = 0; s < int(project.textureSets.size()); ++s) {
        TextureSet& set = project.textureSets[size_t(s)];
        const std::string prefix = "set " + std::to_string(s) + " ";
        // Empty data gets no key at all, so a texture present in only one capture is reported as
        // missing or extra. Full keys look like "set 0 layer 3 paint 1".
        auto keep = [&](const std::string& key, QByteArray bytes) {
            if (!bytes.isEmpty())
                state.textures[prefix + key] = std::move(bytes);
        };
        set.layerStack.forEachLayer(
            [&](Layer& layer, int) {
                // Keyed by layer id and not by position, so moving a layer does not rename its
                // textures; the JSON shows the order.
                const std::string at = "layer " + std::to_string(layer.id) + " ";
                if (layer.kind == LayerKind::Paint) {
                    for (int c = 0; c < int(set.channels.size()); ++c)
                        keep(at + "paint " + std::to_string(c),
                             imageBytesOf(view.session().readLayerPaint(s, layer.id, c)));
                }
                // Leaves only the lambda for this layer; the walk goes on with the next one.
                if (!layer.mask)
                    return;
                keep(at + "mask", imageBytesOf(view.session().readLayerMask(s, layer.id)));
                for (const MaskEntry& entry : layer.mask->stack) {
                    if (entry.kind == MaskEntryKind::Paint)
                        keep(at + "entry " + std::to_string(entry.id),
                             imageBytesOf(view.session().readMaskEntryPaint(s, layer.id, entry.id)));
                }
            },
            true);
        for (int map = 0; map < kBakedMapCount; ++map) {
            // The raw bytes are preferred, and the image read is used only when they come back
            // empty.
            QByteArray raw = view.session().readTextureRaw(DocTextureKey::meshMap(s, map));
            if (raw.isEmpty())
                raw = imageBytesOf(view.session().readTexture(DocTextureKey::meshMap(s, map)));
            keep("map " + std::to_string(map), std::move(raw));
        }
        int size = 0;
        // The call fills in size, which becomes part of the key. A selection of another size
        // therefore appears as one missing and one extra texture.
        const std::vector<std::uint8_t> selection = view.selectionBytes(s, size);
        if (!selection.empty())
            keep("selection " + std::to_string(size),
                 QByteArray(reinterpret_cast<const char*>(selection.data()), qsizetype(selection.size())));
    }
    return state;
}

void expectSameState(const DocumentState& actual, const DocumentState& expected, const std::string& context)
{
    if (actual.json != expected.json) {
        // Whole documents run to many kilobytes: show where they part.
        qsizetype at = 0;
        // Finds the length of the common prefix. If one document is a prefix of the other, this
        // stops at the end of the shorter one.
        while (at < actual.json.size() && at < expected.json.size() && actual.json[at] == expected.json[at])
            ++at;
        // Starts up to 160 bytes before the difference and shows at most 320. A difference at byte
        // 1000 shows bytes 840 to 1159, and one at byte 100 starts from 0.
        const qsizetype from = std::max<qsizetype>(0, at - 160);
        ADD_FAILURE() << context << ": the documents differ at byte " << at << "\n  actual:   ..."
                      << actual.json.mid(from, 320).toStdString() << "\n  expected: ..."
                      << expected.json.mid(from, 320).toStdString();
    }
    int reported = 0;
    for (const auto& [key, bytes] : expected.textures) {
        const auto it = actual.textures.find(key);
        if (it == actual.textures.end()) {
            ADD_FAILURE() << context << ": texture " << key << " is missing";
        } else if (it->second != bytes) {
            int count = 0;
            int largest = 0;
            // Only the common length is counted, so arrays that differ in length alone are still
            // reported, but with a count of 0.
            for (qsizetype i = 0; i < std::min(bytes.size(), it->second.size()); ++i) {
                // Going through quint8 matters because char may be signed: 0x7F against 0x80 must
                // give 1 and not 255.
                const int d = std::abs(int(quint8(bytes[i])) - int(quint8(it->second[i])));
                count += d != 0;
                largest = std::max(largest, d);
            }
            ADD_FAILURE() << context << ": texture " << key << " differs (" << count << " bytes, by up to "
                          << largest << ")";
        } else {
            continue;
        }
        // Equal textures skip this through the continue above, so only real differences count. The
        // sixth one ends the function, including the search for extra textures.
        if (++reported >= 6)
            return;
    }
    for (const auto& [key, bytes] : actual.textures) {
        // The counter carries over from the first loop and rises only for extra keys, so with no
        // earlier difference the first five extras are reported.
        if (!expected.textures.count(key) && ++reported < 6)
            ADD_FAILURE() << context << ": texture " << key << " is extra";
    }
}

void expectProjectInvariants(const Project& project, const std::string& context)
{
    for (size_t s = 0; s < project.textureSets.size(); ++s)
        expectTextureSetInvariants(project.textureSets[s], context + ", set " + std::to_string(s));
}

std::vector<CommandPropertyRow>& commandPropertyRows()
{
    // Created on the first call, so registrars that are static objects in other source files can
    // use it whatever order they are initialised in.
    static std::vector<CommandPropertyRow> rows;
    return rows;
}

CommandRowRegistrar::CommandRowRegistrar(std::vector<CommandPropertyRow> rows)
{
    auto& all = commandPropertyRows();
    // The rows parameter is this constructor's own copy, so its elements can be moved out. Rows
    // from one registrar keep their order.
    for (CommandPropertyRow& row : rows)
        all.push_back(std::move(row));
}

} // namespace tsln::test
