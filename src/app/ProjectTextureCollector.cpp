#include "ProjectTextureCollector.h"

#include "model/Project.h"

#include <array>

#include <QCoreApplication>
#include <QDebug>

namespace tsln {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString setLabel(const TextureSet& set)
{
    return tr("Texture set \"%1\"").arg(QString::fromStdString(set.name));
}

const char* meshMapName(int map)
{
    static const char* const names[kBakedMapCount] = {"Normal",   "World Normal", "AO", "Curvature",
                                                      "Position", "Thickness",    "Material ID"};
    return map >= 0 && map < kBakedMapCount ? names[map] : "?";
}

ProjectTexture recordFor(ProjectTexture::Kind kind, int set, std::uint32_t layerId)
{
    ProjectTexture r;
    r.kind = kind;
    r.setIndex = set;
    r.layerId = layerId;
    r.channelKind = ChannelKind(0);
    return r;
}

// Whether a queued upload writes the texture a record names.
bool sameTexture(const PendingTextureUpload& u, const ProjectTexture& r)
{
    if (u.setIndex != r.setIndex || u.kind != int(r.kind))
        return false;
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return u.layerId == r.layerId && u.channel == r.channelSlot;
    case ProjectTexture::Kind::LayerMaskPaint:
        return u.layerId == r.layerId;
    case ProjectTexture::Kind::MeshMap:
        return u.bakedMap == r.bakeMap;
    case ProjectTexture::Kind::MaskEntryPaint:
        return u.layerId == r.layerId && u.maskEntryId == r.maskEntryId;
    }
    return false;
}

void readThroughViewport(ProjectTexture& r, CommandViewport& viewport)
{
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        r.image = viewport.readLayerPaint(r.setIndex, r.layerId, r.channelSlot);
        break;
    case ProjectTexture::Kind::LayerMaskPaint:
        r.image = viewport.readLayerMask(r.setIndex, r.layerId);
        break;
    case ProjectTexture::Kind::MaskEntryPaint:
        r.image = viewport.readMaskEntryPaint(r.setIndex, r.layerId, r.maskEntryId);
        break;
    case ProjectTexture::Kind::MeshMap:
        r.raw = viewport.readMeshMapRaw(r.setIndex, r.bakeMap);
        if (r.raw.isEmpty())
            r.image = viewport.readMeshMapImage(r.setIndex, r.bakeMap);
        break;
    }
}

} // namespace

std::vector<TextureRead> planTextureReads(const Project& project)
{
    std::vector<TextureRead> reads;
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        const TextureSet& set = project.textureSets[s];
        const int setIndex = int(s);
        set.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                const QString layerName = QString::fromStdString(layer.name);
                // Only the replay rebuilds pixels, and only those of unbaked paint layers.
                const bool replayable = !layer.baked && !layer.isFolder();
                if (layer.kind == LayerKind::Paint) {
                    for (size_t c = 0; c < set.channels.size(); ++c) {
                        TextureRead read;
                        read.record = recordFor(ProjectTexture::Kind::LayerChannelPaint, setIndex, layer.id);
                        read.record.channelSlot = int32_t(c);
                        read.record.channelKind = set.channels[c].kind;
                        read.irreplaceable = !replayable;
                        read.label = tr("%1: layer \"%2\", channel %3")
                                         .arg(setLabel(set), layerName, QString::fromStdString(set.channels[c].name));
                        reads.push_back(std::move(read));
                    }
                }
                if (!layer.mask)
                    return;
                TextureRead mask;
                mask.record = recordFor(ProjectTexture::Kind::LayerMaskPaint, setIndex, layer.id);
                mask.irreplaceable = !replayable;
                mask.label = tr("%1: mask of \"%2\"").arg(setLabel(set), layerName);
                reads.push_back(std::move(mask));
                for (const MaskEntry& entry : layer.mask->stack) {
                    if (entry.kind != MaskEntryKind::Paint)
                        continue;
                    TextureRead read;
                    read.record = recordFor(ProjectTexture::Kind::MaskEntryPaint, setIndex, layer.id);
                    read.record.maskEntryId = entry.id;
                    read.irreplaceable = !replayable;
                    read.label = tr("%1: mask entry \"%2\" of \"%3\"")
                                     .arg(setLabel(set), QString::fromStdString(entry.name), layerName);
                    reads.push_back(std::move(read));
                }
            },
            true);
        for (int map = 0; map < kBakedMapCount; ++map) {
            if (set.status[size_t(map)] != BakedMapStatus::Baked)
                continue;
            TextureRead read;
            read.record = recordFor(ProjectTexture::Kind::MeshMap, setIndex, 0);
            read.record.bakeMap = map;
            read.irreplaceable = true;
            read.label = tr("%1: baked %2 map").arg(setLabel(set), tr(meshMapName(map)));
            reads.push_back(std::move(read));
        }
    }
    return reads;
}

bool readTexture(TextureRead& read, CommandViewport* viewport, const std::vector<PendingTextureUpload>& pending)
{
    ProjectTexture& r = read.record;
    r.image = QImage();
    r.raw.clear();
    if (viewport)
        readThroughViewport(r, *viewport);
    if (r.image.isNull() && r.raw.isEmpty()) {
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            if (!sameTexture(*it, r))
                continue;
            if (r.kind == ProjectTexture::Kind::MeshMap && !it->raw.isEmpty())
                r.raw = it->raw;
            else
                r.image = it->image;
            break;
        }
    }
    return !r.image.isNull() || !r.raw.isEmpty();
}

PendingTextureUpload toPendingUpload(ProjectTexture& r)
{
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return PendingTextureUpload::layerPaint(r.setIndex, r.layerId, r.channelSlot, std::move(r.image));
    case ProjectTexture::Kind::LayerMaskPaint:
        return PendingTextureUpload::layerMask(r.setIndex, r.layerId, std::move(r.image));
    case ProjectTexture::Kind::MeshMap:
        return PendingTextureUpload::meshMap(r.setIndex, r.bakeMap, std::move(r.image), std::move(r.raw));
    case ProjectTexture::Kind::MaskEntryPaint:
        return PendingTextureUpload::maskEntryPaint(r.setIndex, r.layerId, r.maskEntryId, std::move(r.image));
    }
    return {};
}

QStringList reportCollectedTextures(const Project& project, const std::vector<TextureRead>& reads,
                                    const std::vector<bool>& found)
{
    int total = 0, channels = 0, masks = 0, maps = 0;
    QStringList missing;
    std::vector<std::array<bool, kBakedMapCount>> mapFound(project.textureSets.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const ProjectTexture& r = reads[i].record;
        if (!found[i]) {
            if (reads[i].irreplaceable)
                missing.append(reads[i].label);
            continue;
        }
        ++total;
        switch (r.kind) {
        case ProjectTexture::Kind::LayerChannelPaint: ++channels; break;
        case ProjectTexture::Kind::LayerMaskPaint: ++masks; break;
        case ProjectTexture::Kind::MeshMap:
            ++maps;
            if (size_t(r.setIndex) < mapFound.size())
                mapFound[size_t(r.setIndex)][size_t(r.bakeMap)] = true;
            break;
        case ProjectTexture::Kind::MaskEntryPaint: break;
        }
    }
    qDebug().noquote() << "[Save]" << total << "textures total:" << channels << "channel /" << masks << "mask /"
                       << maps << "bake";
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        for (int map = 0; map < kBakedMapCount; ++map) {
            if (project.textureSets[s].status[size_t(map)] == BakedMapStatus::Baked && !mapFound[s][size_t(map)])
                qWarning().noquote() << "[Save] BakedMap" << map << "on set" << int(s)
                                     << "is flagged Baked but readback returned null —"
                                     << "the saved project will show 'baked' on reload"
                                     << "but display black. Re-bake required.";
        }
    }
    return missing;
}

} // namespace tsln
