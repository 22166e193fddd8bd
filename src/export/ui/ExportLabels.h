#pragma once

#include "export/ExportPreset.h"

#include <QMetaType>
#include <QString>

#include <utility>
#include <vector>

// Texts the export window shows for formats, depths and channel sources, and its size and time
// estimate. Format names, depth labels and the short source labels are not translated.
namespace tsln::ExportLabels {

// "PNG", "TIFF", "JPEG", "BMP", "WebP", "TGA", "EXR"; "PNG" for any other value.
QString formatName(int format);
// "8-bit", "8-bit + dither", "16-bit", "16-bit float", "32-bit float"; "8-bit" for any other value.
QString depthLabel(int depth);

// The depths a format is offered with, in order, each with whether it can be chosen.
std::vector<std::pair<ExportBitDepth, bool>> allowedDepths(ExportFormat format);

// A short label for a source ("BC.r", "1-Rough", "FN.g", "0.5").
QString sourceLabel(const ExportSource& source);

// The sources a slot combo offers, with their labels, in the order shown.
struct SlotSource
{
    QString label;
    ExportSource source;
};
const std::vector<SlotSource>& slotSourceList();

// Whether a combo entry stands for `source`: the same kind and, by kind, constants within
// 0.000001, the same mesh map or the same channel.
bool sameSlotSource(const ExportSource& entry, const ExportSource& source);

// The footer's rich text for `files` files at `res` x `res`: count, size and time estimate.
QString footerSummary(int files, int res);

} // namespace tsln::ExportLabels

Q_DECLARE_METATYPE(tsln::ExportSource)
