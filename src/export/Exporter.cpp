#include "export/Exporter.h"

#include "export/OutputPacking.h"

namespace tsln {

QImage Exporter::assembleOutput(const ExportOutput& output, const std::vector<QImage>& channelImages,
                                const std::vector<QImage>& bakedImages, const QImage& finalNormal,
                                int N) const
{
    return packOutput(output, {channelImages, bakedImages, finalNormal, N}, PackingDepth::Bits8);
}

QImage Exporter::assembleOutput16(const ExportOutput& output, const std::vector<QImage>& channelImages,
                                  const std::vector<QImage>& bakedImages, const QImage& finalNormal,
                                  int N) const
{
    return packOutput(output, {channelImages, bakedImages, finalNormal, N}, PackingDepth::Bits16);
}

} // namespace tsln
