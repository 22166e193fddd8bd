#pragma once

#include <cstdint>
#include <vector>

// CPU morphology of square 8-bit selection images (size x size, row-major, row 0 first). A region,
// when given, is a byte mask of the same size in which 128 or more means inside: texels outside it
// keep their value and texels inside only look at neighbours that are inside too. A region of any
// other size is ignored and the operation covers the whole image.
namespace tsln::render::SelectionMorphology {

// Each iteration takes the maximum over the texel and its in-image 8-neighbours, reading only the
// previous iteration's values: `iterations` passes grow by that many texels (chessboard metric).
void dilate(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region = {});

// As dilate with the minimum. The image border is not eroded by the outside.
void erode(std::vector<uint8_t>& image, int size, int iterations, const std::vector<uint8_t>& region = {});

// Separable box blur with window [-radius, radius], renormalised at borders and region edges,
// truncating integer means (horizontal pass into 16 bits, then vertical pass back to bytes).
void boxFeather(std::vector<uint8_t>& image, int size, int radius, const std::vector<uint8_t>& region = {});

} // namespace tsln::render::SelectionMorphology
