/*
 * Turns stored texture records into view keys, fills the records with pixels read through the
 * view, and hands those pixels back as uploads.
 */
#include "commands/StoredTextureReads.h"

#include <utility>

namespace tsln {

DocTextureKey storedTextureKey(const ProjectTexture& r)
{
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return DocTextureKey::layerPaint(r.setIndex, r.layerId, r.channelSlot);
    case ProjectTexture::Kind::LayerMaskPaint:
        return DocTextureKey::layerMask(r.setIndex, r.layerId);
    case ProjectTexture::Kind::MeshMap:
        return DocTextureKey::meshMap(r.setIndex, r.bakeMap);
    case ProjectTexture::Kind::MaskEntryPaint:
        return DocTextureKey::maskEntryPaint(r.setIndex, r.layerId, r.maskEntryId);
    }
    // A kind outside the four cases gets a default-constructed key.
    return {};
}

void readStoredTexture(ProjectTexture& r, CommandViewport& view, QImage into)
{
    const DocTextureKey key = storedTextureKey(r);
    // Both forms are emptied first, because raw texels left from an earlier read would make the
    // check below skip the image read.
    r.image = QImage();
    r.raw.clear();
    if (key.kind == DocTextureKey::MeshMap)
        r.raw = view.readTextureRaw(key);
    if (r.raw.isEmpty())
        r.image = view.readTextureInto(key, std::move(into));
}

PendingTextureUpload toPendingUpload(ProjectTexture& r)
{
    // The key is built from the record's ids alone, so moving the pixels out does not affect it.
    return PendingTextureUpload(storedTextureKey(r), std::move(r.image), std::move(r.raw));
}

} // namespace tsln
