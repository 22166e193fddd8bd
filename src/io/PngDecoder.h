#pragma once

#include <QByteArray>
#include <QImage>

namespace tsln {

// A reader of the PNG files PngEncoder writes, and a check of any PNG's integrity. Qt's own reader
// takes a failed zlib check of the image data for a mere warning when the last row is out before
// the stream ends, and so accepts damaged pixels; neither of these does.
namespace PngDecoder {

enum class Result {
    Decoded,
    Damaged,    // a chunk cut short or failing its CRC, a broken zlib stream, too few or too many rows
    NotHandled, // a PNG of another kind, for Qt's reader after `intact`
};

// Decodes a non-interlaced PNG of 8-bit grey, grey and alpha, RGB or RGBA, or of 16-bit grey, that
// holds no chunks but IHDR, IDAT and IEND, into the pixel format Qt's reader gives such a file
// (Grayscale8, ARGB32, RGB32, ARGB32, Grayscale16). Every chunk's CRC is verified, the zlib check
// too, and the data must hold exactly the rows its header announces. The caller bounds the size
// the header gives: the image is allocated at that size. Image memory that cannot be had is
// NotHandled.
Result decode(const QByteArray& png, QImage& image);

// Whether every chunk up to IEND matches its CRC and the image data is one whole zlib stream whose
// check matches and that holds exactly the rows its header announces, for any PNG.
bool intact(const QByteArray& png);

} // namespace PngDecoder

} // namespace tsln
