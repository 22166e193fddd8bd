#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace tsln {

// Truevision TGA files as painting programs write them: true-colour (15, 16, 24 and 32 bits),
// greyscale (8 bits, 16 with alpha) and colour-mapped (8- or 16-bit indices), each uncompressed or
// run-length encoded, with either origin and either horizontal order. Qt's own reader takes only
// uncompressed true-colour files that end with the TGA 2.0 footer, and turns files stored from the
// bottom row up upside down; most files in the wild have no footer and are stored that way.
namespace TgaDecoder {

struct Header
{
    int idLength = 0;
    int mapType = 0; // 1: a colour map follows the image id
    int imageType = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapDepth = 0;
    int width = 0;
    int height = 0;
    int depth = 0;     // bits per pixel (or per colour index)
    int alphaBits = 0; // attribute bits per pixel, as the descriptor gives them
    bool topDown = false;
    bool rightToLeft = false;

    bool runLength() const { return imageType >= 9; }
};

inline constexpr int kHeaderBytes = 18;

// The header when the first bytes are one of the kinds this decoder reads: TGA has no signature, so
// every field that has a small set of values is checked instead. Nothing else is read.
std::optional<Header> readHeader(const QByteArray& head);

// The whole image, top row first: Format_ARGB32 when it has alpha, Format_Grayscale8 for greyscale
// without, Format_RGB32 otherwise. A null image and the reason in `error` when the bytes are not
// such a TGA, are cut short or damaged, or need more memory than Qt's image allocation limit allows.
QImage decode(const QByteArray& bytes, QString* error = nullptr);

} // namespace TgaDecoder

} // namespace tsln
