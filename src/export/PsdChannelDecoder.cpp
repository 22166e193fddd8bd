/*
 * Turns the stored bytes of one layer channel into samples and writes them into one component of
 * the canvas pixels. decodeChannel reads the compression field, builds a RowPlacer for the layer
 * and hands the bytes after the field to one of three decoders, which unpack a full layer row at a
 * time and pass it to the placer for clipping. Raw and PackBits rows outside the canvas are
 * stepped over without being read, while deflate has to inflate them all in order. A failure
 * part-way leaves the rows already placed in the canvas.
 */
#include "export/PsdChannelDecoder.h"

#include "export/PsdPackBits.h"

#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace tsln::Psd {

namespace {

enum Compression : uint16_t { kRaw = 0, kPackBits = 1, kDeflate = 2, kDeflatePredicted = 3 };

constexpr qint64 kInflateChunk = 64 * 1024;

// Where the decoded rows of a layer land: the part of each row inside the canvas.
class RowPlacer
{
public:
    // Clips the layer's columns once, since all its rows share them. A layer from -5 to 50 on a
    // canvas 100 wide gets columns 0 up to, not including, 50; a layer wholly beside the canvas
    // gets m_x0 >= m_x1, which rowVisible treats as hidden. The canvas is held by reference and
    // must outlive the placer.
    RowPlacer(const LayerEntry& layer, QImage& canvas, int component)
        : m_canvas(canvas), m_component(component), m_top(layer.top), m_left(layer.left)
    {
        m_x0 = std::max<qint64>(0, layer.left);
        m_x1 = std::min<qint64>(canvas.width(), layer.right);
    }

    bool rowVisible(qint64 row) const
    {
        const qint64 y = m_top + row;
        return y >= 0 && y < m_canvas.height() && m_x0 < m_x1;
    }

    void place(qint64 row, const uint8_t* samples)
    {
        if (!rowVisible(row))
            return;
        uchar* dst = m_canvas.scanLine(static_cast<int>(m_top + row)) + 4 * m_x0 + m_component;
        // The samples start at the layer's left edge, not the canvas's: with left at -5 the first
        // five are passed over.
        const uint8_t* src = samples + (m_x0 - m_left);
        for (qint64 x = m_x0; x < m_x1; ++x, dst += 4)
            *dst = *src++;
    }

private:
    QImage& m_canvas;
    int m_component;
    qint64 m_top;
    qint64 m_left;
    qint64 m_x0 = 0;
    qint64 m_x1 = 0;
};

bool decodeRaw(QIODevice& device, qint64 data, qint64 size, qint64 width, qint64 height, RowPlacer& placer,
               QString* detail)
{
    // Guarantees that no row read below reaches past the channel.
    if (width * height > size)
        return fail(detail, QStringLiteral("raw channel of %1 bytes").arg(size));
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (qint64 y = 0; y < height; ++y) {
        if (!placer.rowVisible(y))
            continue;
        if (!readBytesAt(device, data + y * width, row.data(), width))
            return fail(detail, QStringLiteral("unreadable channel data"));
        placer.place(y, row.data());
    }
    return true;
}

bool decodePackBits(QIODevice& device, qint64 data, qint64 size, qint64 width, qint64 height,
                    RowPlacer& placer, QString* detail)
{
    if (2 * height > size)
        return fail(detail, QStringLiteral("row table longer than its channel"));
    std::vector<uint8_t> table(static_cast<size_t>(2 * height));
    if (!readBytesAt(device, data, table.data(), 2 * height))
        return fail(detail, QStringLiteral("unreadable channel data"));
    std::vector<uint32_t> rowSizes(static_cast<size_t>(height));
    qint64 total = 0;
    for (size_t y = 0; y < rowSizes.size(); ++y) {
        // Big-endian 16-bit entries: the bytes 1 and 2 give 258.
        rowSizes[y] = uint32_t(table[2 * y]) << 8 | table[2 * y + 1];
        total += rowSizes[y];
    }
    // Once the sum fits, each pos reached below stays inside the channel, so the rows need no
    // check of their own.
    if (total > size - 2 * height)
        return fail(detail, QStringLiteral("packed rows longer than their channel"));

    std::vector<uint8_t> packed;
    std::vector<uint8_t> row(static_cast<size_t>(width));
    qint64 pos = data + 2 * height;
    for (qint64 y = 0; y < height; ++y) {
        const qint64 packedSize = rowSizes[static_cast<size_t>(y)];
        if (placer.rowVisible(y)) {
            packed.resize(static_cast<size_t>(packedSize));
            if (!readBytesAt(device, pos, packed.data(), packedSize))
                return fail(detail, QStringLiteral("unreadable channel data"));
            if (!unpackBitsRow(packed.data(), packedSize, row.data(), static_cast<int>(width)))
                return fail(detail, QStringLiteral("packed row %1 is not %2 samples").arg(y).arg(width));
            placer.place(y, row.data());
        }
        // Hidden rows must advance too, because a row's start is known only from the sizes of the
        // rows before it.
        pos += packedSize;
    }
    return true;
}

// zlib's stream state, released on every path.
class Inflater
{
public:
    // The member initializer has already zeroed m_stream, which inflateInit needs for its
    // allocator and input fields. m_ok records whether there is a state for the destructor to
    // release.
    Inflater() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    // A copy would share zlib's internal state, and both destructors would try to release it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return m_ok; }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// One stream covers all rows, so input and output advance separately: a chunk may fill many rows,
// or a row may need several chunks. The stream object keeps its unread input from one row to the
// next, and a new chunk is read only when that is used up.
bool decodeDeflate(QIODevice& device, qint64 data, qint64 size, qint64 width, qint64 height, bool predicted,
                   RowPlacer& placer, QString* detail)
{
    Inflater inflater;
    if (!inflater.ok())
        return fail(detail, QStringLiteral("deflate stream could not start"));
    z_stream& z = inflater.stream();
    std::vector<uint8_t> input(static_cast<size_t>(std::min(size, kInflateChunk)));
    std::vector<uint8_t> row(static_cast<size_t>(width));
    qint64 pos = data;
    const qint64 end = data + size;
    bool streamEnded = false;
    for (qint64 y = 0; y < height; ++y) {
        z.next_out = row.data();
        z.avail_out = static_cast<uInt>(width);
        while (z.avail_out > 0) {
            // The stream may end just as the last row fills; it is an error only while a row still
            // wants samples.
            if (streamEnded)
                return fail(detail, QStringLiteral("deflate stream ends at row %1").arg(y));
            if (z.avail_in == 0) {
                const qint64 chunk = std::min(end - pos, kInflateChunk);
                if (chunk <= 0)
                    return fail(detail, QStringLiteral("deflate stream cut at row %1").arg(y));
                if (!readBytesAt(device, pos, input.data(), chunk))
                    return fail(detail, QStringLiteral("unreadable channel data"));
                pos += chunk;
                z.next_in = input.data();
                z.avail_in = static_cast<uInt>(chunk);
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                streamEnded = true;
            else if (result != Z_OK)
                return fail(detail, QStringLiteral("bad deflate data at row %1").arg(y));
        }
        if (predicted) {
            // Each sample is stored as the difference from its left neighbour modulo 256, starting
            // afresh in each row: 10, 5, 255 becomes 10, 15, 14.
            for (size_t x = 1; x < row.size(); ++x)
                row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
        }
        placer.place(y, row.data());
    }
    return true;
}

} // namespace

bool decodeChannel(QIODevice& device, const LayerEntry& layer, const ChannelEntry& channel, QImage& canvas,
                   int component, QString* detail)
{
    const qint64 width = layer.width();
    const qint64 height = layer.height();
    // readLayerTable accepts shorter lengths, so this check is what keeps size below from going
    // negative.
    if (channel.length < 2)
        return fail(detail, QStringLiteral("channel without compression field"));
    uint8_t field[2] = {};
    if (!readBytesAt(device, channel.offset, field, 2))
        return fail(detail, QStringLiteral("unreadable channel data"));
    const uint16_t compression = static_cast<uint16_t>(field[0] << 8 | field[1]);
    const qint64 data = channel.offset + 2;
    const qint64 size = channel.length - 2;
    RowPlacer placer(layer, canvas, component);
    switch (compression) {
    case kRaw:
        return decodeRaw(device, data, size, width, height, placer, detail);
    case kPackBits:
        return decodePackBits(device, data, size, width, height, placer, detail);
    case kDeflate:
    case kDeflatePredicted:
        return decodeDeflate(device, data, size, width, height, compression == kDeflatePredicted, placer,
                             detail);
    default:
        return fail(detail, QStringLiteral("compression %1").arg(compression));
    }
}

} // namespace tsln::Psd
