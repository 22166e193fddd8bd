#pragma once

#include <QByteArray>
#include <QImage>

namespace tsln {

// PNG encoding and decoding of texture and thumbnail entries through Qt's own PNG handler.
namespace PngCodec {

// The image as PNG in its own pixel format; empty when it is null or the encoder refuses it.
QByteArray encode(const QImage& image);
// A null image when the bytes are empty or not a PNG.
QImage decode(const QByteArray& bytes);

} // namespace PngCodec

} // namespace tsln
