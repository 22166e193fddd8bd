// The project document: root object, texture sets, channels, baked-map state and imported images.
#include "io/ProjectIO.h"
#include "model/StampRef.h"
#include "io/ProjectIOParams.h"
#include "io/ProjectIOPrimitives.h"
#include "model/Channel.h"

#include "io/LogText.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// Turns a whole Project into one JSON root object and back. Saving runs from projectToJson through
// textureSetToJson to the channels, layers and baked-map slots; loading runs the same path in
// reverse. A set's channels are read before its layers are repaired, because stroke records and
// per-layer arrays are matched against the finished channel list. Imported images are written as
// id, name, size and alpha flag, without pixels. The name table here is indexed by the numeric
// value of LayerStack::EditTarget, so its order has to follow that enumeration.
constexpr const char* kEditTargetNames[] = {"Content", "Mask", "MaskEntry"};

// The seven mesh-map slots of the set, as the "bakedMaps" object holds them: an array per field. The image
// ids go only with the sources.
QJsonObject bakedMapsToJson(const TextureSet& set)
{
    std::array<MeshMapSlot, kBakedMapCount> perMap;
    for (int m = 0; m < kBakedMapCount; ++m)
        perMap[size_t(m)] = meshMapSlot(set, BakedMap(m));
    QJsonObject o;
    writeParamArrays<MeshMapSlot>(o, perMap);
    // The presence of the source key decides on both sides: bakedMapsFromJson zeroes the ids when
    // it is absent, so ids written without it would be lost on reading anyway.
    if (!o.contains(keyOf<&MeshMapSlot::meshMapSource>()))
        o.remove(keyOf<&MeshMapSlot::meshMapImageId>());
    return o;
}

// Starts from value-initialised slots and stores all of them back, so nothing the set held before
// in its mesh-map slots survives the call.
void bakedMapsFromJson(TextureSet& set, const QJsonObject& o)
{
    std::array<MeshMapSlot, kBakedMapCount> perMap{};
    readParamArrays<MeshMapSlot>(o, perMap, ParamRules::FillSource);
    // One flag serves the whole object, since the sources are a single array rather than a key per
    // map.
    const bool sourced = o.contains(keyOf<&MeshMapSlot::meshMapSource>());
    for (int m = 0; m < kBakedMapCount; ++m) {
        // Without sources an id has nothing to say that it is in use, so it is cleared before the
        // slot is stored.
        if (!sourced)
            perMap[size_t(m)].meshMapImageId = 0;
        setMeshMapSlot(set, BakedMap(m), perMap[size_t(m)]);
    }
}

// Records naming a channel by kind get its slot; records naming a slot take its kind. A record of
// a kind the set lacks (its channel was removed) names no slot and paints nothing.
void repairStrokeChannels(TextureSet& set)
{
    // Needs both the channels and the layers to be loaded; textureSetFromJson calls it after the
    // two lists are filled.
    const int n = int(set.channels.size());
    set.layerStack.forEachLayer([&](Layer& layer, int) {
        for (StrokeRecord& r : layer.strokes) {
            // Mask dabs are saved without a kind, so there is no channel to match for them.
            if (r.toMask)
                continue;
            if (r.channel < 0) {
                // strokeRecordFromJson sets the slot to -1 whenever a record carries its kind, so
                // such records are resolved here. A record saved with slot 2 whose kind now sits
                // in slot 1 ends up with 1.
                r.channel = channelIndexOfKind(set.channels, r.channelKind);
            } else if (r.channel < n) {
                // Reached by records that carry a slot and no kind. A slot at or beyond the
                // channel count is left as it was read.
                r.channelKind = set.channels[size_t(r.channel)].kind;
            }
        }
    }, true);
}

// Every paint and fill layer holds one fill and one state per channel; folders hold neither.
void normalizeLayerChannels(TextureSet& set)
{
    // The channel count is the target length for both arrays, so the channels must be final before
    // this runs.
    const size_t n = set.channels.size();
    bool changed = false;
    set.layerStack.forEachLayer([&](Layer& layer, int) {
        if (layer.isFolder()) {
            // The flag only decides whether the warning is logged. Keeping its old value in the
            // expression stops a later, clean folder from resetting it.
            changed = changed || !layer.channelFills.empty() || !layer.channelStates.empty();
            layer.channelFills.clear();
            layer.channelStates.clear();
            return;
        }
        // Compared before the loops below, which make the lengths equal and would hide the
        // mismatch.
        if (layer.channelFills.size() != n || layer.channelStates.size() != n)
            changed = true;
        while (layer.channelFills.size() > n)
            layer.channelFills.pop_back();
        // Missing fills are added at the end, each for the slot equal to the current length. With
        // 3 channels and 1 stored fill, slots 1 and 2 are added: a fill layer takes those
        // channels' own fill values, any other layer takes four zeros.
        while (layer.channelFills.size() < n) {
            const size_t slot = layer.channelFills.size();
            layer.channelFills.push_back(layer.kind == LayerKind::Fill ? set.channels[slot].fill
                                                                       : std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f});
        }
        // Cuts surplus states and appends default-constructed ones; existing states keep their
        // slots.
        layer.channelStates.resize(n);
    }, true);
    if (changed) {
        // Logged once per set however many layers were changed. The name comes from the document,
        // so it is escaped before it reaches the log.
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": per-layer channelFills/channelStates lengths "
                                               "didn't match channels.size()=%2 \u2014 normalized (pad/truncate). Possible "
                                               "hand-edited JSON, schema drift, or mid-CRUD save corruption.")
                                    .arg(LogText::escaped(set.name))
                                    .arg(n);
    }
}

} // namespace

// The table-driven fields go in first, then the name is set separately, converted from UTF-8.
QJsonObject channelToJson(const Channel& c)
{
    QJsonObject o;
    writeParams(o, c);
    o[keyOf<&Channel::name>()] = QString::fromStdString(c.name);
    return o;
}

// The counterpart of textureSetFromJson: a key added or renamed here has to be handled there as
// well. The layer stack is assembled by hand as a nested object, while the plain fields come from
// the parameter table.
QJsonObject textureSetToJson(const TextureSet& set)
{
    QJsonObject o;
    writeParams(o, set);
    // A bake resolution of 0 follows the set's and is left out.
    if (set.bakeResolution <= 0)
        o.remove(keyOf<&TextureSet::bakeResolution>());
    o[keyOf<&TextureSet::name>()] = QString::fromStdString(set.name);
    o[keyOf<&TextureSet::highPolyPath>()] = QString::fromStdString(set.highPolyPath);
    QJsonArray channels;
    for (const Channel& c : set.channels)
        channels.append(channelToJson(c));
    o[keyOf<&TextureSet::channels>()] = channels;
    QJsonObject stack;
    stack["activeLayerId"] = qint64(set.layerStack.activeLayerId);
    const auto target = uint32_t(set.layerStack.activeEditTarget);
    // The unsigned cast turns a negative value into a large one, so a single comparison catches
    // both ends, and such values are written as "Content". The bound 3 must follow the length of
    // the name table.
    stack["activeEditTarget"] = QLatin1String(kEditTargetNames[target < 3 ? target : 0]);
    QJsonArray layers;
    // Each layer is written with the set's channel list at hand, since its per-channel data is
    // ordered by that list.
    for (const Layer& layer : set.layerStack.layers)
        layers.append(layerToJson(layer, &set.channels));
    stack["layers"] = layers;
    o[keyOf<&TextureSet::layerStack>()] = stack;
    o["bakedMaps"] = bakedMapsToJson(set);
    return o;
}

Channel channelFromJson(const QJsonObject& o)
{
    Channel c;
    readParams(o, c, ParamRules::FillSource);
    c.name = stringFromJson(o.value(keyOf<&Channel::name>())).toStdString();
    // A channel saved without its format has its kind's.
    if (!o.contains(keyOf<&Channel::format>()))
        c.format = makeDefaultChannel(c.kind).format;
    return c;
}

// Replaces the whole set. The order matters: the name is read first so that warnings can quote it,
// channels come before the active index is clamped, and the repairs run only when channels and
// layers are both in place.
void textureSetFromJson(TextureSet& set, const QJsonObject& o)
{
    set = TextureSet{};
    readParams(o, set, ParamRules::FillSource);
    set.name = stringFromJson(o.value(keyOf<&TextureSet::name>())).toStdString();
    // Sizes that a crafted file could use to ask for enormous textures are refused: the largest
    // the program's own choosers offer is the limit.
    if (!isTextureResolutionValid(set.resolution)) {
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": resolution %2 is outside 1..%3; using %4.")
                                    .arg(LogText::escaped(set.name))
                                    .arg(set.resolution)
                                    .arg(kMaxTextureResolution)
                                    .arg(kDefaultTextureResolution);
        set.resolution = kDefaultTextureResolution;
    }
    // Zero is accepted here, unlike for the set's own resolution, because it means that baking
    // follows the set.
    if (set.bakeResolution < 0 || set.bakeResolution > kMaxTextureResolution) {
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": bake resolution %2 is outside 0..%3; using the "
                                               "set's resolution.")
                                    .arg(LogText::escaped(set.name))
                                    .arg(set.bakeResolution)
                                    .arg(kMaxTextureResolution);
        set.bakeResolution = 0;
    }
    set.highPolyPath = stringFromJson(o.value(keyOf<&TextureSet::highPolyPath>())).toStdString();

    // An element that is not an object still yields a channel built from an empty object, so the
    // channels after it keep their slots.
    for (const QJsonValue& c : o.value(keyOf<&TextureSet::channels>()).toArray())
        set.channels.push_back(channelFromJson(c.toObject()));
    // The empty case is split off because std::clamp needs its lower bound not to exceed its upper
    // one, and with no channels that would be 0 and -1. With 3 channels a saved index of 5 becomes
    // 2.
    set.activeChannelIndex =
        set.channels.empty() ? -1 : std::clamp(set.activeChannelIndex, 0, int32_t(set.channels.size()) - 1);

    const QJsonObject stack = o.value(keyOf<&TextureSet::layerStack>()).toObject();
    set.layerStack.layers.clear();
    const QJsonArray layers = stack.value("layers").toArray();
    set.layerStack.layers.reserve(size_t(layers.size()));
    for (const QJsonValue& layer : layers)
        set.layerStack.layers.push_back(layerFromJson(layer.toObject()));
    // The ids come from the file, so the next free one can only be worked out after the last layer
    // is in.
    set.layerStack.recomputeNextIdAfterLoad();
    // An unknown or missing name gives -1, which is raised to 0, "Content".
    const int target = std::max(0, indexOfName(kEditTargetNames, stringFromJson(stack.value("activeEditTarget"))));
    // Comes after the layers are loaded, so that the saved id refers to a layer already in the
    // stack.
    set.layerStack.setActiveLayer(idFromJson(stack.value("activeLayerId")), LayerStack::EditTarget(target));

    // The channel list is complete here, and both repairs depend on it.
    repairStrokeChannels(set);
    normalizeLayerChannels(set);
    bakedMapsFromJson(set, o.value("bakedMaps").toObject());
}

// An image left out of the file would leave what names it naming nothing on reopening.
std::unordered_set<uint32_t> namedImageIds(const Project& project)
{
    // Gathers ids from three places: texture references in layers, image tips of stroke records,
    // and mesh-map slots. A new way of naming an image has to be added here, or session-only
    // images used that way are dropped on saving.
    std::unordered_set<uint32_t> named;
    for (const TextureSet& set : project.textureSets) {
        for (const Layer& layer : set.layerStack.layers) {
            forEachTextureRef(layer, [&](const TextureRef& ref) {
                if (ref.kind == TextureRef::Kind::Image)
                    named.insert(ref.imageAssetId);
            });
            forEachStrokeRecord(layer, [&](const StrokeRecord& record) {
                // An id of 0 stands for a stamp without an image tip and is not recorded.
                if (const uint32_t id = imageTipId(record.stampRef))
                    named.insert(id);
            });
        }
        for (int m = 0; m < kBakedMapCount; ++m) {
            // The slot's id counts only while its source is 1; for other sources a leftover id
            // keeps no image in the file.
            if (set.meshMapSource[size_t(m)] == 1)
                named.insert(set.meshMapImageId[size_t(m)]);
        }
    }
    return named;
}

// Session-only images are written only when something in the project names them; all others are
// written regardless.
bool savesImage(const ImageAsset& image, const std::unordered_set<uint32_t>& named)
{
    return !image.sessionOnly || named.count(image.id) > 0;
}

QJsonObject projectToJson(const Project& project)
{
    QJsonObject root;
    root["schemaVersion"] = kSchemaVersion;
    root["app"] = QStringLiteral("Tessaline");
    root["activeTextureSetIndex"] = project.activeTextureSetIndex;
    root["meshPath"] = QString::fromStdString(project.meshPath);
    root["highPolyPath"] = QString::fromStdString(project.highPolyPath);
    QJsonArray sets;
    for (const TextureSet& set : project.textureSets)
        sets.append(textureSetToJson(set));
    root["textureSets"] = sets;
    root["brush"] = brushToJson(project.brush);
    root["symmetry"] = symmetryToJson(project.symmetry);
    root["lighting"] = lightingToJson(project.lighting);

    if (!project.importedImages.empty()) {
        // Built only when there are images to filter, as it walks the layers and stroke records of
        // every set.
        const std::unordered_set<uint32_t> named = namedImageIds(project);
        QJsonArray images;
        for (const ImageAsset& image : project.importedImages) {
            if (!savesImage(image, named))
                continue;
            QJsonObject o;
            // Widened to a signed 64-bit number so that an id above 2147483647 is still written as
            // a positive value.
            o["id"] = qint64(image.id);
            o["name"] = QString::fromStdString(image.name);
            o["w"] = image.width;
            o["h"] = image.height;
            if (image.alpha)
                o["alpha"] = true;
            images.append(o);
        }
        root["importedImages"] = images;
    }
    return root;
}

// Both version checks come before the first change to the project, so a refused document leaves it
// as it was and only the error text is set.
bool projectFromJson(Project& project, const QJsonObject& root, QString& error)
{
    // The fallback 0 doubles as the mark of a document without a version. Lower versions than the
    // current one go on, and the readers cope with their missing keys.
    const int32_t version = intFromJson(root.value("schemaVersion"), 0);
    if (version == 0) {
        error = QStringLiteral("Missing schemaVersion \u2014 not a Tessaline project document.");
        return false;
    }
    if (version > kSchemaVersion) {
        error = QStringLiteral("Project schema v%1 newer than this build (v%2).").arg(version).arg(kSchemaVersion);
        return false;
    }

    project.textureSets.clear();
    const QJsonArray sets = root.value("textureSets").toArray();
    project.textureSets.reserve(size_t(sets.size()));
    for (const QJsonValue& element : sets) {
        TextureSet set;
        textureSetFromJson(set, element.toObject());
        project.textureSets.push_back(std::move(set));
    }
    // Set after the list is filled, because the index refers to the sets just loaded.
    project.setActiveTextureSetIndex(intFromJson(root.value("activeTextureSetIndex"), 0));
    project.meshPath = stringFromJson(root.value("meshPath")).toStdString();
    project.highPolyPath = stringFromJson(root.value("highPolyPath")).toStdString();
    // A missing section leaves the project's current brush untouched, while a present one resets
    // it to defaults before reading. Symmetry and lighting below follow the same rule.
    if (root.contains("brush"))
        brushFromJson(project.brush, root.value("brush").toObject());
    if (root.contains("symmetry"))
        symmetryFromJson(project.symmetry, root.value("symmetry").toObject());
    if (root.contains("lighting"))
        lightingFromJson(project.lighting, root.value("lighting").toObject());

    project.importedImages.clear();
    // Restarted at 1 and raised by the loop, so that ids given out later do not repeat a loaded
    // one.
    project.nextImageId = 1;
    for (const QJsonValue& element : root.value("importedImages").toArray()) {
        const QJsonObject o = element.toObject();
        ImageAsset image;
        image.id = idFromJson(o.value("id"));
        image.name = stringFromJson(o.value("name")).toStdString();
        image.width = intFromJson(o.value("w"), 0);
        image.height = intFromJson(o.value("h"), 0);
        image.alpha = boolFromJson(o.value("alpha"), false);
        // Ids 3, 7 and 5 move the counter to 4, then 8, and leave it at 8. The largest 32-bit id
        // is passed over because adding 1 would wrap the counter to 0.
        if (image.id >= project.nextImageId && image.id != std::numeric_limits<uint32_t>::max())
            project.nextImageId = image.id + 1;
        project.importedImages.push_back(std::move(image));
    }
    return true;
}

} // namespace ProjectIO

} // namespace tsln
