#pragma once

#include "commands/CommandViewport.h"

#include <QImage>

#include <cstdint>
#include <utility>
#include <vector>

namespace tsln {

struct LayerMask;

// The pixels of a layer's mask that the document itself does not hold: the painted base and the
// texture of every paint entry. Taken before a command takes the mask away or replaces it, and
// handed back through the view's pending uploads, which recreate an entry texture that the store
// dropped meanwhile.
struct MaskPixelSnapshot
{
    QImage base;                                         // 8-bit grey; null when there was none
    std::vector<std::pair<std::uint32_t, QImage>> entries; // paint entries by id, 8-bit grey

    // Reads the base and the paint entries of `mask` (the mask as the layer holds it now). Without
    // a view or renderer nothing is read and the snapshot stays empty.
    void capture(CommandViewport* viewport, int setIndex, std::uint32_t layerId, const LayerMask& mask);
    // Queues the base (kind layer mask) and every entry (kind mask-entry paint) that was read.
    void restore(CommandViewport* viewport, int setIndex, std::uint32_t layerId) const;
    std::uint64_t bytes() const;
    std::uint64_t pixelBytes() const; // the images alone, without the snapshot's own storage
};

// A mask base of one colour at the set's resolution (1024 when the resolution is not positive).
QImage uniformMaskImage(int resolution, bool black);

} // namespace tsln
