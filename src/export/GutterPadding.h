#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

// The UV gutter of an export: which pixels of a packed image lie close enough to the set's UV
// islands to keep their colour, and the clearing of the others.
namespace tsln::GutterPadding {

// Pixels kept by an export of side N: those within `threshold` (chessboard distance) of a covered
// pixel of the coverage image (grey 128 or more). Empty when there is nothing to clip by: a null
// coverage, or one that is not exactly N x N. Throws std::bad_alloc when memory runs out.
struct KeepMask
{
    int N = 0;
    std::vector<uint8_t> keep; // N * N, row by row; 1 where the pixel keeps its colour

    bool empty() const { return keep.empty(); }
};

// N is at most the largest texture side, so distances (capped at threshold + 1 <= N + 1) fit 16
// bits. A threshold of N or more keeps every pixel when anything is covered, and none otherwise.
KeepMask computeKeepMask(const QImage& coverage, int N, int threshold);

// Clears every pixel outside the mask of an RGBA8888, RGB888, RGBA64 or RGBX64 image of the
// mask's size: with alpha, to black with alpha 0 when `transparent`, else to opaque black; without
// alpha, R, G and B to 0. Other images are left as they are.
void applyKeepMask(QImage& image, const KeepMask& mask, bool transparent);

} // namespace tsln::GutterPadding
