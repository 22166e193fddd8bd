#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tsln {

// A fast writer of standard, non-interlaced PNG files. Saving a project encodes dozens of large
// textures, so the time goes where it matters: one cheap filter per row, chosen from a sample of
// the row, and a fast deflate level, for files a few percent larger than an exhaustive encoder's.
namespace PngEncoder {

// The pixel layouts written: PNG colour type and bit depth.
enum class Layout
{
    Grey8,      // 8-bit grey
    GreyAlpha8, // 8-bit grey and alpha
    Rgb8,       // 8-bit red, green, blue
    Rgba8,      // 8-bit red, green, blue, straight alpha
    Grey16,     // 16-bit grey
};

// Rows of texels in PNG component order: 8-bit components as stored in the file, or 16-bit grey as
// native quint16 values. Row y starts at bits + y * bytesPerLine.
struct Rows
{
    const uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
    int height = 0;
    Layout layout = Layout::Rgba8;
};

int bytesPerPixel(Layout layout);

// The rows as a PNG file; empty with the reason in error when the rows are malformed or memory
// runs out.
QByteArray encode(const Rows& rows, QString& error);

// The layout an image of this format is written in, as the platform's own PNG writer would write
// it; false for the formats this encoder leaves to that writer (indexed, premultiplied, 16-bit
// colour, floating point).
bool layoutForFormat(QImage::Format format, Layout& layout);

// The image in its own pixel layout (see layoutForFormat); empty with the reason in error when the
// image is null or its format is not written here.
QByteArray encode(const QImage& image, QString& error);

} // namespace PngEncoder

} // namespace tsln
