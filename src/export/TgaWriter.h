#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// Uncompressed true-colour TGA files: 24 bits per pixel without alpha, 32 with, rows from the top
// down, blue-green-red(-alpha) pixels, followed by the 26-byte TGA 2.0 footer that some readers
// (Qt's among them) require. Alpha is written exactly when the image format has an alpha channel;
// other formats, 16-bit ones included, are converted to 8 bits per component first.
namespace tsln {

// Writes the file through a temporary file renamed over `path` at the end: on any failure the file
// that was at `path` stays as it was and nothing else is left behind. False for a null image, a
// side outside 1..65535 (checked before anything is opened) or any failed write.
bool writeTga(const QImage& image, const QString& path);

// The same bytes into an open device; false on the same refusals or a short write.
bool writeTga(const QImage& image, QIODevice& device);

} // namespace tsln
