/*
 * Turns an image into the bytes of one texture file and, in saveAtomically, puts them on disk.
 * encode picks the encoder by output format and either fills the byte array or leaves it empty.
 * saveAtomically starts on the file only once the encoding is complete, so an image that cannot be
 * encoded never disturbs the target.
 */
#include "export/ImageFileEncoding.h"

#include "export/TgaWriter.h"
#include "io/AtomicFileWriter.h"
#include "io/PngEncoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <new>

namespace tsln::ImageFileEncoding {

namespace {

bool encodeWithQt(const QImage& image, const char* format, int quality, QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer at its default, as the PNG, TIFF and BMP calls do.
    if (quality >= 0)
        writer.setQuality(quality);
    return writer.write(image);
}

} // namespace

bool encode(const QImage& image, const ExportOutput& output, QByteArray& bytes)
{
    bytes.clear();
    if (image.isNull())
        return false;
    // A stored quality of 0 becomes 1 and 150 becomes 100.
    const int quality = std::clamp(output.jpegQuality, 1, 100);
    bool ok = false;
    switch (output.format) {
    case ExportFormat::PNG: {
        PngEncoder::Layout layout;
        if (PngEncoder::layoutForFormat(image.format(), layout)) {
            QString error;
            bytes = PngEncoder::encode(image, error);
            // The error text is dropped; empty bytes alone signal failure here.
            ok = !bytes.isEmpty();
        } else {
            ok = encodeWithQt(image, "PNG", -1, bytes); // 16-bit colour: the fast encoder has no layout for it
        }
        break;
    }
    case ExportFormat::TIFF: ok = encodeWithQt(image, "TIFF", -1, bytes); break;
    case ExportFormat::BMP: ok = encodeWithQt(image, "BMP", -1, bytes); break;
    case ExportFormat::JPEG: ok = encodeWithQt(image, "JPG", quality, bytes); break;
    case ExportFormat::WebP: ok = encodeWithQt(image, "WEBP", quality, bytes); break;
    case ExportFormat::TGA: {
        QBuffer buffer(&bytes);
        ok = buffer.open(QIODevice::WriteOnly) && writeTga(image, buffer);
        break;
    }
    case ExportFormat::EXR:
        break; // no writer for floating-point files
    }
    // A writer may fail after producing some bytes; these are discarded so that false always comes
    // with an empty array.
    if (!ok)
        bytes.clear();
    return ok;
}

bool saveAtomically(const QImage& image, const ExportOutput& output, const QString& path, QString* reason)
{
    QByteArray bytes;
    try {
        if (!encode(image, output, bytes))
            return false;
    } catch (const std::bad_alloc&) {
        // `reason` stays untouched here and after a failed encoding, which lets a caller tell both
        // from a failed write.
        return false;
    }
    QString why;
    if (writeFileAtomically(path, bytes, why))
        return true;
    if (reason)
        *reason = why;
    return false;
}

} // namespace tsln::ImageFileEncoding
