#pragma once

#include <cstdint>
#include <vector>

// PackBits run-length coding of one row of 8-bit samples, as layered image files store their
// compressed channel rows: a header byte n of 0..127 is followed by n + 1 literal bytes, -127..-1
// by one byte repeated 1 - n times, and -128 is a no-op. Rows are coded independently.
namespace tsln::Psd {

// The most bytes `packBitsRow` can produce for a row of `width` samples.
constexpr int64_t packBitsWorstCase(int64_t width)
{
    return width + width / 128 + 1;
}

// Appends the packed row to `out`; returns the number of bytes appended. Runs of three or more
// equal bytes become runs (two bytes for up to 128 samples); everything else goes into literals of
// at most 128 bytes, so the output never exceeds `packBitsWorstCase(width)`.
int packBitsRow(const uint8_t* row, int width, std::vector<uint8_t>& out);

// Unpacks `packedSize` bytes into exactly `width` samples. False when the data ends inside a run
// or literal, when a run or literal would cross the end of the row, or when bytes are left over
// after the row is full (a no-op byte excepted).
bool unpackBitsRow(const uint8_t* packed, int64_t packedSize, uint8_t* row, int width);

} // namespace tsln::Psd
