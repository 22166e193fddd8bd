/*
 * Copies the pixels of a layer's mask into images and later queues them for upload under the same
 * set, layer and entry ids. Restoring therefore expects the mask and its paint entries to be back
 * in the document under their old ids by the time the queue is processed.
 */
#include "commands/MaskPixelSnapshot.h"

#include "commands/CommandFrame.h"
#include "commands/CommandMemory.h"
#include "model/Layer.h"
#include "model/Project.h"

namespace tsln {

void MaskPixelSnapshot::capture(CommandViewport* viewport, int setIndex, std::uint32_t layerId, const LayerMask& mask)
{
    if (!viewport || !viewport->hasRenderer())
        return;
    base = viewport->readLayerMask(setIndex, layerId);
    for (const MaskEntry& entry : mask.stack) {
        if (entry.kind != MaskEntryKind::Paint)
            continue;
        QImage pixels = viewport->readMaskEntryPaint(setIndex, layerId, entry.id);
        // Unreadable entries are left out here, so restore can queue the whole list unchecked; the
        // base is stored even when null and tested there.
        if (!pixels.isNull())
            entries.emplace_back(entry.id, std::move(pixels));
    }
}

void MaskPixelSnapshot::restore(CommandViewport* viewport, int setIndex, std::uint32_t layerId) const
{
    if (!viewport)
        return;
    if (!base.isNull())
        queueDeferredTextureRestore(viewport,
                                    PendingTextureUpload(DocTextureKey::layerMask(setIndex, layerId), base));
    for (const auto& [entryId, pixels] : entries)
        queueDeferredTextureRestore(
            viewport,
            PendingTextureUpload(DocTextureKey::maskEntryPaint(setIndex, layerId, entryId), pixels));
}

std::uint64_t MaskPixelSnapshot::bytes() const
{
    // Spare capacity counts too, and sizeof never touches entries[0], so an empty list works.
    return pixelBytes() + std::uint64_t(entries.capacity()) * sizeof(entries[0]);
}

std::uint64_t MaskPixelSnapshot::pixelBytes() const
{
    std::uint64_t total = imageBytes(base);
    for (const auto& entry : entries)
        total += imageBytes(entry.second);
    return total;
}

QImage uniformMaskImage(int resolution, bool black)
{
    const int size = resolution > 0 ? resolution : kDefaultTextureResolution;
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(black ? Qt::black : Qt::white);
    return image;
}

} // namespace tsln
