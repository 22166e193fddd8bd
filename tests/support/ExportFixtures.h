#pragma once

#include "export/ExportPreset.h"

namespace tsln::test {

// A PNG output of base colour's R, G, B and A, alpha written: the plainest output a preset holds.
inline ExportOutput baseColourRgbaOutput(const char* stem)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = {ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f},
                    ExportSource{ExportSourceKind::ChannelG, 0, -1, 0.0f},
                    ExportSource{ExportSourceKind::ChannelB, 0, -1, 0.0f},
                    ExportSource{ExportSourceKind::ChannelA, 0, -1, 0.0f}};
    out.writeAlpha = true;
    return out;
}

} // namespace tsln::test
