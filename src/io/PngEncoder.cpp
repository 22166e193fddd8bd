#include "io/PngEncoder.h"

#include "io/PngFilters.h"

#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tsln::PngEncoder {

namespace {

// libdeflate's level 2: on filtered painted textures it comes within about 5 % of the size of an
// exhaustive zlib level 6 encoder at a tenth of its time; level 1 is twice as fast again but about
// 10 % larger, higher levels gain little for much more time.
constexpr int kDeflateLevel = 2;
// Compressed data is split into IDAT chunks of this size, as common encoders do.
constexpr size_t kIdatChunkBytes = size_t(1) << 20;
// Rows up to this many bytes are judged whole; longer rows by kSampleBlocks spread blocks.
constexpr size_t kSampleBlockBytes = 64;
constexpr size_t kSampleBlocks = 16;

// Common readers, Qt's own among them, refuse wider or taller images: a file this encoder writes
// must open again.
constexpr int kMaxSide = 1000000;

using namespace PngFilters;

// How a source row becomes a row in PNG component order.
enum class Packing
{
    Direct,            // already in PNG order
    Argb32ToRgba,      // QImage ARGB32 words
    Rgb32ToRgb,        // QImage RGB32 words, the unused byte dropped
    RgbxToRgb,         // R, G, B, X bytes, X dropped
    Grey16ToBigEndian, // native quint16 values
};

// Writes the filtered bytes [begin, end) of a row to out at the same offsets. Encoding reads the
// unfiltered rows only, so any part of a row can be filtered on its own.
template <typename P>
void filterRange(const uchar* cur, const uchar* prev, size_t begin, size_t end, size_t bpp, uchar* out)
{
    size_t i = begin;
    for (; i < end && i < bpp; ++i)
        out[i] = uchar(cur[i] - P::predict(0, prev[i], 0));
    for (; i < end; ++i)
        out[i] = uchar(cur[i] - P::predict(cur[i - bpp], prev[i], prev[i - bpp]));
}

// The sum of the filtered bytes [begin, end) read as signed values: the usual estimate of how well
// a filtered row compresses.
template <typename P>
uint32_t rangeCost(const uchar* cur, const uchar* prev, size_t begin, size_t end, size_t bpp)
{
    uint32_t cost = 0;
    size_t i = begin;
    for (; i < end && i < bpp; ++i)
        cost += uint32_t(std::abs(int(int8_t(uchar(cur[i] - P::predict(0, prev[i], 0))))));
    for (; i < end; ++i)
        cost += uint32_t(std::abs(int(int8_t(uchar(cur[i] - P::predict(cur[i - bpp], prev[i], prev[i - bpp]))))));
    return cost;
}

template <typename P>
uint64_t sampledCost(const uchar* cur, const uchar* prev, size_t rowBytes, size_t bpp)
{
    if (rowBytes <= kSampleBlockBytes * kSampleBlocks)
        return rangeCost<P>(cur, prev, 0, rowBytes, bpp);
    // The first pixel is left out: it has no left neighbour, so it would weigh on the sample
    // far beyond its share of the row.
    uint64_t cost = 0;
    for (size_t k = 0; k < kSampleBlocks; ++k) {
        const size_t begin = bpp + k * (rowBytes - bpp - kSampleBlockBytes) / (kSampleBlocks - 1);
        cost += rangeCost<P>(cur, prev, begin, begin + kSampleBlockBytes, bpp);
    }
    return cost;
}

// Picks the filter whose sampled cost is lowest (the lower filter type on a tie) and writes the
// filter type byte and the filtered row to out.
void filterRow(const uchar* cur, const uchar* prev, size_t rowBytes, size_t bpp, uchar* out)
{
    const uint64_t costs[kFilterCount] = {
        sampledCost<PredictNone>(cur, prev, rowBytes, bpp),
        sampledCost<PredictSub>(cur, prev, rowBytes, bpp),
        sampledCost<PredictUp>(cur, prev, rowBytes, bpp),
        sampledCost<PredictAverage>(cur, prev, rowBytes, bpp),
        sampledCost<PredictPaeth>(cur, prev, rowBytes, bpp),
    };
    const auto best = Filter(std::min_element(costs, costs + kFilterCount) - costs);
    out[0] = best;
    uchar* row = out + 1;
    switch (best) {
    case FilterNone:
        std::memcpy(row, cur, rowBytes);
        break;
    case FilterSub:
        filterRange<PredictSub>(cur, prev, 0, rowBytes, bpp, row);
        break;
    case FilterUp:
        filterRange<PredictUp>(cur, prev, 0, rowBytes, bpp, row);
        break;
    case FilterAverage:
        filterRange<PredictAverage>(cur, prev, 0, rowBytes, bpp, row);
        break;
    default:
        filterRange<PredictPaeth>(cur, prev, 0, rowBytes, bpp, row);
        break;
    }
}

void packRow(Packing packing, const uchar* src, int width, uchar* dst)
{
    switch (packing) {
    case Packing::Direct:
        break;
    case Packing::Argb32ToRgba:
    case Packing::Rgb32ToRgb: {
        const bool alpha = packing == Packing::Argb32ToRgba;
        const int step = alpha ? 4 : 3;
        for (int x = 0; x < width; ++x) {
            QRgb p;
            std::memcpy(&p, src + 4 * x, 4);
            uchar* out = dst + step * x;
            out[0] = uchar(qRed(p));
            out[1] = uchar(qGreen(p));
            out[2] = uchar(qBlue(p));
            if (alpha)
                out[3] = uchar(qAlpha(p));
        }
        break;
    }
    case Packing::RgbxToRgb:
        for (int x = 0; x < width; ++x) {
            dst[3 * x + 0] = src[4 * x + 0];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
        break;
    case Packing::Grey16ToBigEndian:
        qToBigEndian<quint16>(src, width, dst);
        break;
    }
}

uchar* put32(uchar* out, uint32_t value)
{
    qToBigEndian(value, out);
    return out + 4;
}

// Writes one chunk (length, type, data, CRC-32 over type and data) and returns the end.
uchar* putChunk(uchar* out, const char* type, const uchar* data, size_t size)
{
    out = put32(out, uint32_t(size));
    uchar* typeAndData = out;
    std::memcpy(out, type, 4);
    if (size > 0)
        std::memcpy(out + 4, data, size);
    out += 4 + size;
    return put32(out, uint32_t(libdeflate_crc32(0, typeAndData, 4 + size)));
}

struct CompressorDeleter
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

QByteArray encodeRows(const Rows& rows, Packing packing, QString& error)
{
    if (!rows.bits || rows.width < 1 || rows.height < 1) {
        error = QStringLiteral("Cannot encode an empty image as PNG.");
        return {};
    }
    if (int(rows.layout) < int(Layout::Grey8) || int(rows.layout) > int(Layout::Grey16)) {
        error = QStringLiteral("Cannot encode pixel layout %1 as PNG.").arg(int(rows.layout));
        return {};
    }
    const size_t bpp = size_t(bytesPerPixel(rows.layout));
    const size_t rowBytes = size_t(rows.width) * bpp;
    const size_t sourceBpp = (packing == Packing::Argb32ToRgba || packing == Packing::Rgb32ToRgb
                              || packing == Packing::RgbxToRgb) ? 4 : bpp;
    if (rows.bytesPerLine < 0 || size_t(rows.bytesPerLine) < size_t(rows.width) * sourceBpp) {
        error = QStringLiteral("Cannot encode a %1 x %2 image as PNG: its rows are shorter than its width.")
                    .arg(rows.width).arg(rows.height);
        return {};
    }
    const size_t maxSize = size_t(std::numeric_limits<qsizetype>::max()) / 2;
    if (rows.width > kMaxSide || rows.height > kMaxSide || size_t(rows.height) > maxSize / (rowBytes + 1)) {
        error = QStringLiteral("Cannot encode a %1 x %2 image as PNG: it is too large.").arg(rows.width).arg(rows.height);
        return {};
    }
    const size_t filteredSize = size_t(rows.height) * (rowBytes + 1);

    try {
        // Filtered rows, each led by its filter type byte: the deflate input.
        std::unique_ptr<uchar[]> filtered(new uchar[filteredSize]);
        const bool direct = packing == Packing::Direct;
        std::unique_ptr<uchar[]> packed(new uchar[direct ? 0 : 2 * rowBytes]);
        const std::unique_ptr<uchar[]> zeroRow(new uchar[rowBytes]());
        const uchar* prev = zeroRow.get();
        uchar* spare[2] = {packed.get(), packed.get() + (direct ? 0 : rowBytes)};
        for (int y = 0; y < rows.height; ++y) {
            const uchar* src = rows.bits + qsizetype(y) * rows.bytesPerLine;
            const uchar* cur = src;
            if (!direct) {
                uchar* dst = spare[y & 1];
                packRow(packing, src, rows.width, dst);
                cur = dst;
            }
            filterRow(cur, prev, rowBytes, bpp, filtered.get() + size_t(y) * (rowBytes + 1));
            prev = cur;
        }

        const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
            libdeflate_alloc_compressor(kDeflateLevel));
        if (!compressor)
            throw std::bad_alloc();
        const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
        std::unique_ptr<uchar[]> compressed(new uchar[bound]);
        const size_t compressedSize =
            libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredSize, compressed.get(), bound);
        filtered.reset();
        if (compressedSize == 0) {
            error = QStringLiteral("Cannot encode a %1 x %2 image as PNG: compression failed.").arg(rows.width).arg(rows.height);
            return {};
        }

        const size_t idatChunks = (compressedSize + kIdatChunkBytes - 1) / kIdatChunkBytes;
        const size_t total = sizeof(kSignature) + (12 + 13) + idatChunks * 12 + compressedSize + 12;
        QByteArray png(qsizetype(total), Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(png.data());
        std::memcpy(out, kSignature, sizeof(kSignature));
        out += sizeof(kSignature);

        static constexpr uchar kColourType[] = {0, 4, 2, 6, 0};
        uchar header[13];
        put32(header, uint32_t(rows.width));
        put32(header + 4, uint32_t(rows.height));
        header[8] = rows.layout == Layout::Grey16 ? 16 : 8; // bit depth
        header[9] = kColourType[int(rows.layout)];
        header[10] = 0; // deflate
        header[11] = 0; // adaptive filtering
        header[12] = 0; // not interlaced
        out = putChunk(out, "IHDR", header, sizeof(header));
        for (size_t offset = 0; offset < compressedSize; offset += kIdatChunkBytes)
            out = putChunk(out, "IDAT", compressed.get() + offset, std::min(kIdatChunkBytes, compressedSize - offset));
        putChunk(out, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to encode a %1 x %2 image as PNG.").arg(rows.width).arg(rows.height);
        return {};
    }
}

} // namespace

int bytesPerPixel(Layout layout)
{
    switch (layout) {
    case Layout::Grey8:
        return 1;
    case Layout::GreyAlpha8:
    case Layout::Grey16:
        return 2;
    case Layout::Rgb8:
        return 3;
    case Layout::Rgba8:
        return 4;
    }
    return 4;
}

QByteArray encode(const Rows& rows, QString& error)
{
    return encodeRows(rows, rows.layout == Layout::Grey16 ? Packing::Grey16ToBigEndian : Packing::Direct, error);
}

bool layoutForFormat(QImage::Format format, Layout& layout)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        layout = Layout::Grey8;
        return true;
    case QImage::Format_Grayscale16:
        layout = Layout::Grey16;
        return true;
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGB32:
        layout = Layout::Rgb8;
        return true;
    case QImage::Format_RGBA8888:
    case QImage::Format_ARGB32:
        layout = Layout::Rgba8;
        return true;
    default:
        return false;
    }
}

QByteArray encode(const QImage& image, QString& error)
{
    if (image.isNull()) {
        error = QStringLiteral("Cannot encode a null image as PNG.");
        return {};
    }
    Rows rows;
    if (!layoutForFormat(image.format(), rows.layout)) {
        error = QStringLiteral("Images of pixel format %1 are not written by the fast PNG encoder.").arg(int(image.format()));
        return {};
    }
    rows.bits = image.constBits();
    rows.bytesPerLine = image.bytesPerLine();
    rows.width = image.width();
    rows.height = image.height();
    Packing packing = Packing::Direct;
    switch (image.format()) {
    case QImage::Format_ARGB32:
        packing = Packing::Argb32ToRgba;
        break;
    case QImage::Format_RGB32:
        packing = Packing::Rgb32ToRgb;
        break;
    case QImage::Format_RGBX8888:
        packing = Packing::RgbxToRgb;
        break;
    case QImage::Format_Grayscale16:
        packing = Packing::Grey16ToBigEndian;
        break;
    default:
        break;
    }
    return encodeRows(rows, packing, error);
}

} // namespace tsln::PngEncoder
