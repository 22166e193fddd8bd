#include "commands/StoredTextureReads.h"

namespace tsln {

void readStoredTexture(ProjectTexture& r, CommandViewport& view)
{
    r.image = QImage();
    r.raw.clear();
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        r.image = view.readLayerPaint(r.setIndex, r.layerId, r.channelSlot);
        break;
    case ProjectTexture::Kind::LayerMaskPaint:
        r.image = view.readLayerMask(r.setIndex, r.layerId);
        break;
    case ProjectTexture::Kind::MaskEntryPaint:
        r.image = view.readMaskEntryPaint(r.setIndex, r.layerId, r.maskEntryId);
        break;
    case ProjectTexture::Kind::MeshMap:
        r.raw = view.readMeshMapRaw(r.setIndex, r.bakeMap);
        if (r.raw.isEmpty())
            r.image = view.readMeshMapImage(r.setIndex, r.bakeMap);
        break;
    }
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

} // namespace tsln
