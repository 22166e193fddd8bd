#pragma once

#include "export/ExportPreset.h"

#include <QImage>

#include <vector>

// The packing of one export output: every pixel of the file from its four slot sources, with the
// G flip and the colour encoding. Each slot that reads an 8-bit (or 16-bit) value is turned into a
// table of output codes once per call, filled by the per-pixel formula for every possible input, so
// the pixel loop only looks codes up; the result equals the per-pixel formula byte for byte.
namespace tsln {

enum class PackingDepth { Bits8, Bits16 };

// The images one packing reads; held by reference for the duration of the call.
struct PackingInputs
{
    const std::vector<QImage>& channelImages; // by ChannelKind number
    const std::vector<QImage>& bakedImages;   // by BakedMap number
    const QImage& finalNormal;
    int N = 0;
};

// Bits8: RGBA8888 (straight alpha) when the output writes alpha, else RGB888. Bits16: RGBA64, or
// RGBX64 with every fourth component 65535. Null when N is below 1 or memory runs out.
QImage packOutput(const ExportOutput& output, const PackingInputs& inputs, PackingDepth depth);

} // namespace tsln
