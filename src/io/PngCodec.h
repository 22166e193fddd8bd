#pragma once

#include <QByteArray>
#include <QImage>

namespace tsln {

// PNG encoding and decoding of texture and thumbnail entries. Encoding goes through the fast
// PngEncoder for the pixel formats it writes and through Qt's own PNG handler for the others;
// decoding always through Qt's.
namespace PngCodec {

// The image as PNG in its own pixel format; empty when it is null or the encoder refuses it.
QByteArray encode(const QImage& image);
// A null image when the bytes are empty or not a PNG.
QImage decode(const QByteArray& bytes);

} // namespace PngCodec

} // namespace tsln
