#include "io/PngDecoder.h"

#include "io/PngFilters.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace tsln::PngDecoder {

namespace {

using namespace PngFilters;

struct Chunk
{
    const uchar* type = nullptr;
    const uchar* data = nullptr;
    quint32 length = 0;

    bool is(const char* name) const { return memcmp(type, name, 4) == 0; }
};

// Calls `visit` with each chunk after the signature, up to and with IEND, once its CRC matched;
// false when the signature is wrong, a chunk is cut short or fails its CRC, IHDR is not first,
// IEND is missing, or `visit` returns false.
template <typename Visit> bool walkChunks(const QByteArray& png, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const uchar*>(png.constData());
    const qsizetype size = png.size();
    if (size < qsizetype(sizeof(kSignature)) || memcmp(bytes, kSignature, sizeof(kSignature)) != 0)
        return false;
    for (qsizetype pos = sizeof(kSignature);;) {
        if (size - pos < 12)
            return false;
        Chunk chunk;
        chunk.length = qFromBigEndian<quint32>(bytes + pos);
        if (chunk.length > quint32(std::numeric_limits<int32_t>::max()) ||
            qint64(chunk.length) > size - pos - 12)
            return false;
        chunk.type = bytes + pos + 4;
        chunk.data = chunk.type + 4;
        if (crc32(0, chunk.type, uInt(chunk.length) + 4) !=
            qFromBigEndian<quint32>(chunk.data + chunk.length))
            return false;
        if ((pos == qsizetype(sizeof(kSignature))) != chunk.is("IHDR") || !visit(chunk))
            return false;
        if (chunk.is("IEND"))
            return true;
        pos += 12 + qsizetype(chunk.length);
    }
}

struct Header
{
    qint64 width = 0;
    qint64 height = 0;
    int depth = 0;
    int colorType = 0;
    bool interlaced = false;
    qint64 bitsPerPixel = 0;

    // Bytes the image data inflates to: per row (per pass when interlaced) one filter byte and
    // the packed texels. Sides of up to 2^32 - 1 can announce more than 64 bits count: such a
    // count is capped at kBeyondAnyStream, which no image data reaches.
    qint64 inflatedSize() const
    {
        constexpr qint64 kBeyondAnyStream = std::numeric_limits<qint64>::max() / 8;
        auto rows = [&](qint64 w, qint64 h) {
            if (w <= 0 || h <= 0)
                return qint64(0);
            const qint64 rowBytes = 1 + (w * bitsPerPixel + 7) / 8; // at most 2^35: no overflow
            return h > kBeyondAnyStream / rowBytes ? kBeyondAnyStream : h * rowBytes;
        };
        if (!interlaced)
            return rows(width, height);
        // The seven passes of Adam7: their first column and row, and their steps.
        static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        qint64 total = 0;
        for (const auto& pass : kPass)
            total +=
                rows((width - pass[0] + pass[2] - 1) / pass[2], (height - pass[1] + pass[3] - 1) / pass[3]);
        return total;
    }
};

// The header a reader takes; false for one it refuses.
bool readHeader(const Chunk& chunk, Header& h)
{
    if (chunk.length != 13)
        return false;
    h.width = qFromBigEndian<quint32>(chunk.data);
    h.height = qFromBigEndian<quint32>(chunk.data + 4);
    h.depth = chunk.data[8];
    h.colorType = chunk.data[9];
    h.interlaced = chunk.data[12] == 1;
    // Components per texel by colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = h.colorType < 7 ? kChannels[h.colorType] : 0;
    const bool depthOk = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
    h.bitsPerPixel = qint64(channels) * h.depth;
    return channels > 0 && depthOk && chunk.data[10] == 0 && chunk.data[11] == 0 && chunk.data[12] <= 1 &&
           h.width > 0 && h.height > 0;
}

struct InflateEnd
{
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

// zlib's inflate state; null when zlib cannot set it up.
std::unique_ptr<z_stream, InflateEnd> inflateState()
{
    auto* stream = new (std::nothrow) z_stream{};
    if (stream && inflateInit(stream) != Z_OK) {
        delete stream;
        stream = nullptr;
    }
    return std::unique_ptr<z_stream, InflateEnd>(stream);
}

// One zlib stream inflated piece by piece; zlib compares the check when the stream ends.
class Inflater
{
public:
    // Inflates `input` into `out` until the input is used up, `out` is full or the stream ends;
    // false when the data cannot be (part of) a sound stream. Input past the end changes nothing.
    bool step(const uchar*& input, size_t& inputSize, uchar*& out, size_t& outSize)
    {
        if (!m_ok || m_ended) {
            inputSize = 0;
            return m_ok;
        }
        m_stream->next_in = const_cast<Bytef*>(input);
        m_stream->avail_in = uInt(inputSize);
        m_stream->next_out = out;
        m_stream->avail_out = uInt(outSize);
        const int result = inflate(m_stream.get(), Z_NO_FLUSH);
        input = m_stream->next_in;
        inputSize = m_stream->avail_in;
        out = m_stream->next_out;
        outSize = m_stream->avail_out;
        if (result == Z_STREAM_END)
            m_ended = true;
        else if (result != Z_OK && !(result == Z_BUF_ERROR && (inputSize == 0 || outSize == 0)))
            m_ok = false;
        return m_ok;
    }
    bool ended() const { return m_ok && m_ended; }
    qint64 inflated() const { return m_stream ? qint64(m_stream->total_out) : 0; }

private:
    std::unique_ptr<z_stream, InflateEnd> m_stream = inflateState();
    bool m_ok = m_stream != nullptr;
    bool m_ended = false;
};

// Adds the filter's prediction back to each byte of a row.
template <typename P> void unfilter(uchar* cur, const uchar* prev, size_t rowBytes, size_t bpp)
{
    size_t i = 0;
    for (; i < bpp && i < rowBytes; ++i)
        cur[i] = uchar(cur[i] + P::predict(0, prev[i], 0));
    for (; i < rowBytes; ++i)
        cur[i] = uchar(cur[i] + P::predict(cur[i - bpp], prev[i], prev[i - bpp]));
}

bool unfilterRow(uchar filter, uchar* cur, const uchar* prev, size_t rowBytes, size_t bpp)
{
    switch (filter) {
    case FilterNone:
        return true;
    case FilterSub:
        unfilter<PredictSub>(cur, prev, rowBytes, bpp);
        return true;
    case FilterUp:
        unfilter<PredictUp>(cur, prev, rowBytes, bpp);
        return true;
    case FilterAverage:
        unfilter<PredictAverage>(cur, prev, rowBytes, bpp);
        return true;
    case FilterPaeth:
        unfilter<PredictPaeth>(cur, prev, rowBytes, bpp);
        return true;
    default:
        return false;
    }
}

// One unfiltered row into a scan line of the image's format.
void storeRow(const Header& h, const uchar* row, uchar* line)
{
    const int width = int(h.width);
    auto* argb = reinterpret_cast<QRgb*>(line);
    switch (h.colorType | h.depth << 8) {
    case 0 | 8 << 8:
        memcpy(line, row, size_t(width));
        break;
    case 0 | 16 << 8:
        qFromBigEndian<quint16>(row, width, line);
        break;
    case 2 | 8 << 8:
        for (int x = 0; x < width; ++x)
            argb[x] = qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        break;
    case 4 | 8 << 8:
        for (int x = 0; x < width; ++x)
            argb[x] = qRgba(row[2 * x], row[2 * x], row[2 * x], row[2 * x + 1]);
        break;
    default: // 6 | 8 << 8
        for (int x = 0; x < width; ++x)
            argb[x] = qRgba(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
        break;
    }
}

QImage::Format formatOf(const Header& h)
{
    if (h.interlaced)
        return QImage::Format_Invalid;
    switch (h.colorType | h.depth << 8) {
    case 0 | 8 << 8:
        return QImage::Format_Grayscale8;
    case 0 | 16 << 8:
        return QImage::Format_Grayscale16;
    case 2 | 8 << 8:
        return QImage::Format_RGB32;
    case 4 | 8 << 8:
    case 6 | 8 << 8:
        return QImage::Format_ARGB32;
    default:
        return QImage::Format_Invalid;
    }
}

struct Span
{
    const uchar* data;
    size_t size;
};

Result decodeRows(const Header& h, const std::vector<Span>& spans, QImage& image)
{
    const size_t bpp = size_t((h.bitsPerPixel + 7) / 8);
    const size_t rowBytes = size_t(h.width) * bpp;
    std::unique_ptr<uchar[]> buffer(new (std::nothrow) uchar[2 * (rowBytes + 1)]());
    if (!buffer)
        return Result::NotHandled;
    uchar* cur = buffer.get();
    uchar* prev = buffer.get() + rowBytes + 1;
    Inflater inflater;
    size_t span = 0;
    const uchar* input = nullptr;
    size_t inputSize = 0;
    // Fills `size` bytes from the stream; false when it is damaged or ends first.
    auto fill = [&](uchar* out, size_t size) {
        while (size > 0) {
            if (inputSize == 0) {
                if (span == spans.size())
                    return false;
                input = spans[span].data;
                inputSize = spans[span].size;
                ++span;
            }
            if (!inflater.step(input, inputSize, out, size) || (inflater.ended() && size > 0))
                return false;
        }
        return true;
    };
    for (int y = 0; y < int(h.height); ++y) {
        std::swap(cur, prev);
        if (!fill(cur, rowBytes + 1) || !unfilterRow(cur[0], cur + 1, prev + 1, rowBytes, bpp))
            return Result::Damaged;
        storeRow(h, cur + 1, image.scanLine(y));
    }
    // The stream ends here, with nothing more to inflate.
    uchar extra = 0;
    while (!inflater.ended()) {
        if (inputSize == 0) {
            if (span == spans.size())
                return Result::Damaged;
            input = spans[span].data;
            inputSize = spans[span].size;
            ++span;
        }
        uchar* out = &extra;
        size_t outSize = 1;
        if (!inflater.step(input, inputSize, out, outSize) || outSize == 0)
            return Result::Damaged;
    }
    return Result::Decoded;
}

} // namespace

Result decode(const QByteArray& png, QImage& image)
{
    image = QImage();
    Header h;
    std::vector<Span> spans;
    bool handled = true;
    const bool whole = walkChunks(png, [&](const Chunk& chunk) {
        if (chunk.is("IHDR"))
            return readHeader(chunk, h);
        if (chunk.is("IDAT"))
            spans.push_back({chunk.data, chunk.length});
        else if (!chunk.is("IEND"))
            handled = false; // ancillary chunks may change the colours; Qt's reader knows them
        return true;
    });
    if (!whole)
        return Result::Damaged;
    const QImage::Format format = formatOf(h);
    if (!handled || format == QImage::Format_Invalid || h.width > std::numeric_limits<int>::max() ||
        h.height > std::numeric_limits<int>::max())
        return Result::NotHandled;
    try {
        QImage decoded(int(h.width), int(h.height), format);
        if (decoded.isNull())
            return Result::NotHandled;
        const Result result = decodeRows(h, spans, decoded);
        if (result == Result::Decoded)
            image = std::move(decoded);
        return result;
    } catch (const std::bad_alloc&) {
        return Result::NotHandled;
    }
}

bool intact(const QByteArray& png)
{
    Header h;
    Inflater inflater;
    std::vector<uchar> scratch(size_t(1) << 16);
    bool sawData = false;
    const bool whole = walkChunks(png, [&](const Chunk& chunk) {
        if (chunk.is("IHDR"))
            return readHeader(chunk, h);
        if (!chunk.is("IDAT"))
            return true;
        sawData = true;
        const uchar* input = chunk.data;
        size_t inputSize = chunk.length;
        size_t outSize = 0;
        // A full scratch may leave output pending from input already taken.
        do {
            uchar* out = scratch.data();
            outSize = scratch.size();
            if (!inflater.step(input, inputSize, out, outSize))
                return false;
        } while (!inflater.ended() && (inputSize > 0 || outSize == 0));
        return true;
    });
    return whole && sawData && inflater.ended() && inflater.inflated() == h.inflatedSize();
}

} // namespace tsln::PngDecoder
