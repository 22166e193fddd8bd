#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tsln {

// PNG encoding and decoding of texture and thumbnail entries. Encoding goes through the fast
// PngEncoder for the pixel formats it writes and through Qt's own PNG handler for the others;
// decoding through PngDecoder for the files PngEncoder writes and through Qt's handler, after
// PngDecoder's integrity check, for the others.
namespace PngCodec {

// The image as PNG in its own pixel format; empty when it is null or the encoder refuses it.
QByteArray encode(const QImage& image);

enum class DecodeStatus {
    Ok,
    Empty,     // no bytes
    Corrupt,   // no readable header, a failed chunk or zlib check, or pixels that did not decode
    TooLarge,  // a side above the bound
    WrongSize, // not the size the caller expects
};

struct Decoded
{
    DecodeStatus status = DecodeStatus::Empty;
    QImage image; // null unless Ok
    QSize size;   // as the header gives it; invalid when there was no readable header
};

// Reads the header first and decodes only an image whose sides lie within `maxSide` and, when
// `exactSide` is above 0, whose width and height both equal it: a refused image costs no pixel
// memory. Every chunk's CRC and the image data's zlib check and length are verified, so damaged
// data never passes for an image. The decoded image has the format Qt's reader gives such a file.
Decoded decodeBounded(const QByteArray& bytes, int maxSide, int exactSide = 0);
// Bounded by the largest texture side; a null image for anything but a PNG within it.
QImage decode(const QByteArray& bytes);

// Qt's reader refuses, by default, images above 128 MB, below what a texture of the largest side
// needs. While one of these lives, the reader's limit is raised to that need (it is never
// lowered). Qt holds the limit for the whole process: create the scope on the thread that starts
// the decoding, around the decoding jobs and never while another thread decodes images outside it.
class LargeImageScope
{
public:
    LargeImageScope();
    ~LargeImageScope();
    LargeImageScope(const LargeImageScope&) = delete;
    LargeImageScope& operator=(const LargeImageScope&) = delete;

private:
    int m_previousMb = 0;
};

} // namespace PngCodec

} // namespace tsln
