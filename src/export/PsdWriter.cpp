/*
 * Writes a flat RGB capture as a two-layer PSD, front to back without seeking. The format puts
 * lengths ahead of the data they measure, so all channels are packed in memory and every length is
 * computed before the first byte goes out. The packed rows of the capture serve twice, for the
 * Reference layer and for the merged image, while the Paint layer repeats one packed row of zeros.
 * Output passes through a buffering sink that remembers a failed write, so success is checked
 * once, at the end.
 */
#include "export/PsdWriter.h"

#include "export/PsdLayerTable.h"
#include "export/PsdPackBits.h"

#include <QIODevice>

#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace tsln::Psd {

namespace {

constexpr int kLayerChannels = 4; // red, green, blue, transparency
// Transparency is id -1, which the layer record writes as the 16-bit value 0xFFFF. The order
// matches the byte order of an RGBA8888 pixel, so index c serves as both channel and byte offset.
constexpr std::array<int16_t, kLayerChannels> kChannelIds{0, 1, 2, -1};
constexpr int kMergedChannels = 3;
constexpr qsizetype kFlushSize = qsizetype(1) << 20;

// Big-endian output through a buffer, remembering the first failed write.
class Sink
{
public:
    // The device is borrowed and there is no flush on destruction: the owner has to call flush()
    // at the end, both to push out the rest and to learn whether all writes succeeded.
    explicit Sink(QIODevice& device) : m_device(device) {}

    void u8(uint8_t v) { m_buffer.append(static_cast<char>(v)); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void bytes(const void* data, size_t size)
    {
        // The buffer is flushed before the direct write to keep the bytes in order. After an
        // earlier failure flush() returns false and the block is dropped.
        if (static_cast<qsizetype>(size) >= kFlushSize) {
            // Large blocks go straight to the device instead of through another copy.
            if (flush())
                m_ok = m_device.write(static_cast<const char*>(data), static_cast<qint64>(size)) ==
                       static_cast<qint64>(size);
            return;
        }
        m_buffer.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }

    bool flush()
    {
        // A short write counts as a failure, and once m_ok is false nothing more reaches the
        // device.
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_device.write(m_buffer) == m_buffer.size();
        // Cleared after a failure too, so the buffer does not keep growing while the rest of the
        // document is discarded.
        m_buffer.clear();
        return m_ok;
    }

private:
    QIODevice& m_device;
    QByteArray m_buffer;
    bool m_ok = true;
};

// One channel of a layer as a plane row source: byte `component` of every RGBA pixel of a row.
void extractRow(const QImage& rgba, int y, int component, std::vector<uint8_t>& row)
{
    // The row vector's size sets how many pixels are read, so it must not exceed the image width.
    const uchar* src = rgba.constScanLine(y) + component;
    for (size_t x = 0; x < row.size(); ++x, src += 4)
        row[x] = *src;
}

// One channel of the capture packed row by row, kept for both the layer and the merged image.
struct PackedChannel
{
    // One packed size per row, top to bottom. Their sum equals bytes.size(), as the rows lie in
    // `bytes` back to back.
    std::vector<uint16_t> rowSizes;
    std::vector<uint8_t> bytes;
};

std::array<PackedChannel, kLayerChannels> packCapture(const QImage& rgba)
{
    std::array<PackedChannel, kLayerChannels> channels;
    std::vector<uint8_t> row(static_cast<size_t>(rgba.width()));
    for (int c = 0; c < kLayerChannels; ++c) {
        PackedChannel& channel = channels[c];
        channel.rowSizes.resize(static_cast<size_t>(rgba.height()));
        // A starting guess of a quarter of the raw size; packBitsRow grows the vector when the
        // rows compress less well.
        channel.bytes.reserve(static_cast<size_t>(rgba.width()) * static_cast<size_t>(rgba.height()) / 4);
        for (int y = 0; y < rgba.height(); ++y) {
            extractRow(rgba, y, c, row);
            const int n = packBitsRow(row.data(), rgba.width(), channel.bytes);
            // Fits 16 bits: with sides capped at 30000, the worst row takes 30000 + 234 + 1 =
            // 30235 bytes.
            channel.rowSizes[static_cast<size_t>(y)] = static_cast<uint16_t>(n);
        }
    }
    return channels;
}

void writeLayerRecord(Sink& out, const char* name, int width, int height,
                      const std::array<uint64_t, kLayerChannels>& channelLengths)
{
    out.u32(0); // top
    out.u32(0); // left
    out.u32(static_cast<uint32_t>(height));
    out.u32(static_cast<uint32_t>(width));
    out.u16(kLayerChannels);
    for (int c = 0; c < kLayerChannels; ++c) {
        out.u16(static_cast<uint16_t>(kChannelIds[c]));
        out.u32(static_cast<uint32_t>(channelLengths[c]));
    }
    out.text("8BIMnorm");
    out.u8(255); // opacity
    out.u8(0);   // clipping: base
    out.u8(0);   // flags
    out.u8(0);   // filler

    // Pascal name padded to a multiple of 4, then the same name in UTF-16 for readers that want it.
    const size_t nameLength = std::strlen(name);
    // The length byte counts towards the padding: "Paint" needs 1 + 5 = 6 bytes and takes 8,
    // "Reference" needs 10 and takes 12.
    const size_t pascalSize = (1 + nameLength + 3) / 4 * 4;
    // A 4-byte character count, then two bytes per character: "Paint" needs 4 + 10 = 14 bytes and
    // takes 16.
    const size_t unicodeSize = (4 + 2 * nameLength + 3) / 4 * 4;
    // Length of everything after this field: mask length, blending-range length, the Pascal name,
    // then 12 bytes of tag header and the Unicode name. For "Paint" that is 4 + 4 + 8 + 12 + 16 =
    // 44.
    out.u32(static_cast<uint32_t>(4 + 4 + pascalSize + 12 + unicodeSize));
    out.u32(0); // layer mask data
    out.u32(0); // blending ranges
    out.u8(static_cast<uint8_t>(nameLength));
    out.text(name);
    for (size_t i = 1 + nameLength; i < pascalSize; ++i)
        out.u8(0);
    out.text("8BIMluni");
    out.u32(static_cast<uint32_t>(unicodeSize));
    out.u32(static_cast<uint32_t>(nameLength));
    // Each byte is widened to one UTF-16 unit, which is right for ASCII names only.
    for (size_t i = 0; i < nameLength; ++i)
        out.u16(static_cast<uint8_t>(name[i]));
    for (size_t i = 4 + 2 * nameLength; i < unicodeSize; ++i)
        out.u8(0);
}

// Has to match writeLayerRecord byte for byte, because the section length is built from it before
// the record is written. The terms follow the record's order: bounds, channel count, channel
// entries, blend fields, extra-data length, two empty lengths, then the names. "Paint" gives 102
// and "Reference" 114. Change both functions together.
size_t layerRecordSize(const char* name)
{
    const size_t nameLength = std::strlen(name);
    return 16 + 2 + 6 * kLayerChannels + 12 + 4 + 8 + (1 + nameLength + 3) / 4 * 4 + 12 +
           (4 + 2 * nameLength + 3) / 4 * 4;
}

// Compression field and row sizes, then the rows.
void writeChannel(Sink& out, const PackedChannel& channel)
{
    out.u16(1); // PackBits
    for (uint16_t n : channel.rowSizes)
        out.u16(n);
    out.bytes(channel.bytes.data(), channel.bytes.size());
}

bool writeDocument(QIODevice& device, const QImage& rgba, QString* error)
{
    const int width = rgba.width();
    const int height = rgba.height();
    const std::array<PackedChannel, kLayerChannels> reference = packCapture(rgba);

    // The empty layer: every row packs to the same few bytes.
    const std::vector<uint8_t> zeroRow(static_cast<size_t>(width), 0);
    std::vector<uint8_t> zeroPacked;
    packBitsRow(zeroRow.data(), width, zeroPacked);

    std::array<uint64_t, kLayerChannels> referenceLengths{};
    std::array<uint64_t, kLayerChannels> paintLengths{};
    // The 2-byte compression field plus a 2-byte size for each row; channel lengths in the layer
    // records include both.
    const uint64_t rowTable = 2 + 2 * static_cast<uint64_t>(height);
    // Starts with the 2-byte layer count, then both records; the loop adds the channel data.
    uint64_t unpadded = 2 + layerRecordSize(kReferenceLayerName) + layerRecordSize(kPaintLayerName);
    for (int c = 0; c < kLayerChannels; ++c) {
        referenceLengths[c] = rowTable + reference[c].bytes.size();
        paintLengths[c] = rowTable + zeroPacked.size() * static_cast<uint64_t>(height);
        unpadded += referenceLengths[c] + paintLengths[c];
    }
    // The section length must be even, so an odd total gets one zero byte, written after the
    // channel data.
    const uint64_t layerInfo = unpadded + unpadded % 2;
    // Each channel length is below the section's, so one check covers them all.
    if (layerInfo + 8 > 0xFFFFFFFFull) {
        if (error)
            *error = QStringLiteral("The capture is too large for a PSD file.");
        return false;
    }

    Sink out(device);
    out.text("8BPS");
    out.u16(1); // version
    for (int i = 0; i < 6; ++i)
        out.u8(0);
    out.u16(kMergedChannels);
    out.u32(static_cast<uint32_t>(height));
    out.u32(static_cast<uint32_t>(width));
    out.u16(8); // bits per channel
    out.u16(3); // RGB
    out.u32(0); // colour-mode data
    out.u32(0); // image resources

    // Covers the layer section's own length field, the section and the empty global mask length,
    // hence the two fours.
    out.u32(static_cast<uint32_t>(4 + layerInfo + 4));
    out.u32(static_cast<uint32_t>(layerInfo));
    out.u16(2);
    // Layers are stored from the bottom up, so Reference comes first and Paint lies above it. The
    // channel data below has to follow the same order.
    writeLayerRecord(out, kReferenceLayerName, width, height, referenceLengths);
    writeLayerRecord(out, kPaintLayerName, width, height, paintLengths);
    for (const PackedChannel& channel : reference)
        writeChannel(out, channel);
    for (int c = 0; c < kLayerChannels; ++c) {
        out.u16(1);
        for (int y = 0; y < height; ++y)
            out.u16(static_cast<uint16_t>(zeroPacked.size()));
        for (int y = 0; y < height; ++y)
            out.bytes(zeroPacked.data(), zeroPacked.size());
    }
    if (unpadded % 2 != 0)
        out.u8(0);
    out.u32(0); // global layer mask

    // The merged image is what the two layers composite to: the capture itself.
    out.u16(1);
    for (int c = 0; c < kMergedChannels; ++c) {
        for (uint16_t n : reference[c].rowSizes)
            out.u16(n);
    }
    for (int c = 0; c < kMergedChannels; ++c)
        out.bytes(reference[c].bytes.data(), reference[c].bytes.size());

    // Earlier write failures surface here as well, since the sink kept its state.
    if (!out.flush()) {
        if (error)
            *error = QStringLiteral("Could not write the whole PSD file.");
        return false;
    }
    return true;
}

} // namespace

bool writeRoundTripDocument(QIODevice& device, const QImage& capture, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (capture.isNull() || capture.width() < 1 || capture.height() < 1)
        return fail(QStringLiteral("The capture is empty."));
    if (capture.width() > kMaxDocumentSide || capture.height() > kMaxDocumentSide)
        return fail(QStringLiteral("The capture is larger than %1 pixels a side.").arg(kMaxDocumentSide));
    try {
        // Gives the packing code a fixed layout of four straight-alpha bytes per pixel, whatever
        // format the capture came in.
        const QImage rgba = capture.convertToFormat(QImage::Format_RGBA8888);
        if (rgba.isNull())
            return fail(QStringLiteral("Not enough memory to write the capture."));
        return writeDocument(device, rgba, error);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("Not enough memory to write the capture."));
    }
}

} // namespace tsln::Psd
