#pragma once

#include "export/ExportPreset.h"

#include <QImage>

#include <vector>

namespace tsln {

// Writes the texture files of an export.
class Exporter
{
public:
    // Packs one output into an N x N image with 8 bits per component: RGBA8888 with straight alpha
    // when the output writes alpha, else RGB888. `channelImages` is indexed by ChannelKind number,
    // `bakedImages` by BakedMap number; a null input, or one that is not N x N, is not usable. Null
    // when N is below 1 or the image cannot be allocated.
    QImage assembleOutput(const ExportOutput& output, const std::vector<QImage>& channelImages,
                          const std::vector<QImage>& bakedImages, const QImage& finalNormal, int N) const;

    // The same with 16 bits per component: RGBA64 when the output writes alpha, else RGBX64. Mesh
    // maps and the final normal delivered with 16 bits keep them; channel values k/255 become k * 257.
    QImage assembleOutput16(const ExportOutput& output, const std::vector<QImage>& channelImages,
                            const std::vector<QImage>& bakedImages, const QImage& finalNormal, int N) const;
};

} // namespace tsln
