#pragma once

#include "export/ExportPreset.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The bytes of one exported texture file. Encoding touches no file, so many outputs can be encoded
// at once while only the calling thread writes them (through writeFileAtomically).
namespace tsln::ImageFileEncoding {

// The image as a file of the output's format: PNG through the project's fast encoder for 8-bit
// images and Qt's writer for 16-bit ones, TIFF, BMP, JPEG and WebP through Qt's writers (JPEG and
// WebP at jpegQuality clamped to 1..100), TGA through writeTga. False, with nothing in `bytes`,
// for a null image, EXR, an unknown format or an encoder failure. Throws std::bad_alloc when
// memory runs out.
bool encode(const QImage& image, const ExportOutput& output, QByteArray& bytes);

// The image encoded in memory and then written through a temporary file in the target's folder,
// renamed over `path` once complete, so a reader never meets a half-written file. On any failure
// (encoding, memory, the write) the file that was at `path` stays as it was and no temporary file
// is left; a failed write gives the device's reason in `reason` (when given), an image that does
// not encode gives none.
bool saveAtomically(const QImage& image, const ExportOutput& output, const QString& path, QString* reason = nullptr);

} // namespace tsln::ImageFileEncoding
