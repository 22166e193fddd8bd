#pragma once

#include <QByteArray>
#include <QImage>

namespace tsln::test {

// How a TGA file stores its pixels: the layouts painting programs write.
struct TgaLayout
{
    enum class Kind { TrueColour, Grey, Mapped };
    Kind kind = Kind::TrueColour;
    int depth = 24;       // 15, 16, 24 or 32 true colour; 8 or 16 (with alpha) grey; 8 mapped
    int alphaBits = 0;    // the descriptor's attribute bits
    bool topDown = false; // the first row stored is the top one
    bool rightToLeft = false;
    bool runLength = false; // packets run on across the ends of rows
    int mapDepth = 24;      // the colour map's entries, for Mapped
    QByteArray id = {};     // the image id field
    bool footer = false;    // the TGA 2.0 footer
};

// The image as such a file, written plainly pixel by pixel. Channels are cut to what the layout
// holds (5 bits at 15 and 16, the red channel as grey, the alpha bit at 16 only with alpha bits);
// 32-bit and grey 16-bit values hold the alpha whatever the descriptor says. A Mapped file's map
// lists the image's colours in the order they first appear.
QByteArray tgaFile(const QImage& image, const TgaLayout& layout);

// The 18 bytes of a header without an id or a colour map; the data that follows is the caller's.
QByteArray tgaHeader(int width, int height, int imageType, int depth, int descriptor);

} // namespace tsln::test
