/*
 * Builds the list of textures a project stores, as records without pixels paired with display
 * names. It walks the sets in order, and within each set the layer tree before the baked mesh
 * maps. recordFor fills what the kinds share, and the loops add the field that tells one texture
 * of a kind from the next.
 */
#include "io/StoredTextures.h"

#include "model/Project.h"

namespace tsln::ProjectFile {

namespace {

// The slot, mask entry id and map number are left as ProjectTexture starts them; only channel
// paint replaces the channel kind set here.
ProjectTexture recordFor(ProjectTexture::Kind kind, int set, uint32_t layerId)
{
    ProjectTexture r;
    r.kind = kind;
    r.setIndex = set;
    r.layerId = layerId;
    r.channelKind = ChannelKind(0);
    return r;
}

} // namespace

const char* meshMapName(int map)
{
    // The order must match the map numbers, since the number is the index.
    static const char* const names[kBakedMapCount] = {"Normal",   "World Normal", "AO",         "Curvature",
                                                      "Position", "Thickness",    "Material ID"};
    return map >= 0 && map < kBakedMapCount ? names[map] : "?";
}

std::vector<StoredTexture> storedTextures(const Project& project)
{
    std::vector<StoredTexture> out;
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        const TextureSet& set = project.textureSets[s];
        const int setIndex = int(s);
        const QString setName = QString::fromStdString(set.name);
        set.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                const QString layerName = QString::fromStdString(layer.name);
                // Only the replay rebuilds pixels, and only those of unbaked layers that are no folders.
                const bool replayable = !layer.baked && !layer.isFolder();
                // Gives each texture of this layer the same flag: a baked layer's channels and a
                // folder's mask come out as irreplaceable.
                auto add = [&](ProjectTexture record, QString partName) {
                    out.push_back({std::move(record), !replayable, setName, layerName, std::move(partName)});
                };
                if (layer.kind == LayerKind::Paint) {
                    for (size_t c = 0; c < set.channels.size(); ++c) {
                        // Listed for each channel of the set without asking whether it was
                        // painted; the slot is the channel's position.
                        ProjectTexture r =
                            recordFor(ProjectTexture::Kind::LayerChannelPaint, setIndex, layer.id);
                        r.channelSlot = int32_t(c);
                        r.channelKind = set.channels[c].kind;
                        add(std::move(r), QString::fromStdString(set.channels[c].name));
                    }
                }
                if (!layer.mask)
                    return;
                add(recordFor(ProjectTexture::Kind::LayerMaskPaint, setIndex, layer.id), QString());
                for (const MaskEntry& entry : layer.mask->stack) {
                    if (entry.kind != MaskEntryKind::Paint)
                        continue;
                    ProjectTexture r = recordFor(ProjectTexture::Kind::MaskEntryPaint, setIndex, layer.id);
                    r.maskEntryId = entry.id;
                    add(std::move(r), QString::fromStdString(entry.name));
                }
            },
            true);
        for (int map = 0; map < kBakedMapCount; ++map) {
            if (set.status[size_t(map)] != BakedMapStatus::Baked)
                continue;
            // A mesh map belongs to no layer, hence layer id 0 and an empty layer name.
            ProjectTexture r = recordFor(ProjectTexture::Kind::MeshMap, setIndex, 0);
            r.bakeMap = map;
            out.push_back({std::move(r), true, setName, QString(), QLatin1String(meshMapName(map))});
        }
    }
    return out;
}

} // namespace tsln::ProjectFile
