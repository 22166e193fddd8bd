#pragma once

#include "export/PsdLayerTable.h"

#include <QImage>
#include <QString>

class QIODevice;

// Decodes one channel of a layer straight into one component of a canvas-sized RGBA8888 image,
// row by row, placed at the layer's bounds and clipped to the canvas. Raw, PackBits, deflate and
// deflate with per-row delta prediction are read. Apart from the image, memory stays at one row,
// one packed row and the layer's row-size table.
namespace tsln::Psd {

// `layer` must have sides of 1..kMaxDocumentSide. False with a detail for the damaged-file
// reason when the channel's data does not hold exactly the layer's rows.
bool decodeChannel(QIODevice& device, const LayerEntry& layer, const ChannelEntry& channel, QImage& canvas,
                   int component, QString* detail);

} // namespace tsln::Psd
