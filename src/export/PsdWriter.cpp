#include "export/PsdWriter.h"

#include "export/PsdPackBits.h"

#include <QIODevice>

#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace tsln::Psd {

namespace {

constexpr int kLayerChannels = 4;                         // red, green, blue, transparency
constexpr std::array<int16_t, kLayerChannels> kChannelIds{0, 1, 2, -1};
constexpr int kMergedChannels = 3;
constexpr char kReferenceName[] = "Reference";
constexpr char kPaintName[] = "Paint";
constexpr qsizetype kFlushSize = qsizetype(1) << 20;

// Big-endian output through a buffer, remembering the first failed write.
class Sink
{
public:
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
        m_buffer.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }

    bool flush()
    {
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_device.write(m_buffer) == m_buffer.size();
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
    const uchar* src = rgba.constScanLine(y) + component;
    for (size_t x = 0; x < row.size(); ++x, src += 4)
        row[x] = *src;
}

// The packed size of every row of every channel of the capture, channel after channel.
struct PackedSizes
{
    std::array<std::vector<uint16_t>, kLayerChannels> rows;
    std::array<uint64_t, kLayerChannels> total{};
};

PackedSizes measureCapture(const QImage& rgba)
{
    PackedSizes sizes;
    std::vector<uint8_t> row(static_cast<size_t>(rgba.width()));
    std::vector<uint8_t> packed;
    packed.reserve(static_cast<size_t>(packBitsWorstCase(rgba.width())));
    for (int c = 0; c < kLayerChannels; ++c) {
        sizes.rows[c].resize(static_cast<size_t>(rgba.height()));
        for (int y = 0; y < rgba.height(); ++y) {
            extractRow(rgba, y, c, row);
            packed.clear();
            const int n = packBitsRow(row.data(), rgba.width(), packed);
            sizes.rows[c][static_cast<size_t>(y)] = static_cast<uint16_t>(n);
            sizes.total[c] += static_cast<uint64_t>(n);
        }
    }
    return sizes;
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
    const size_t pascalSize = (1 + nameLength + 3) / 4 * 4;
    const size_t unicodeSize = (4 + 2 * nameLength + 3) / 4 * 4;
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
    for (size_t i = 0; i < nameLength; ++i)
        out.u16(static_cast<uint8_t>(name[i]));
    for (size_t i = 4 + 2 * nameLength; i < unicodeSize; ++i)
        out.u8(0);
}

size_t layerRecordSize(const char* name)
{
    const size_t nameLength = std::strlen(name);
    return 16 + 2 + 6 * kLayerChannels + 12 + 4 + 8 + (1 + nameLength + 3) / 4 * 4 + 12 +
           (4 + 2 * nameLength + 3) / 4 * 4;
}

void writePackedRows(Sink& out, const QImage& rgba, int component)
{
    std::vector<uint8_t> row(static_cast<size_t>(rgba.width()));
    std::vector<uint8_t> packed;
    packed.reserve(static_cast<size_t>(packBitsWorstCase(rgba.width())));
    for (int y = 0; y < rgba.height(); ++y) {
        extractRow(rgba, y, component, row);
        packed.clear();
        packBitsRow(row.data(), rgba.width(), packed);
        out.bytes(packed.data(), packed.size());
    }
}

bool writeDocument(QIODevice& device, const QImage& rgba, QString* error)
{
    const int width = rgba.width();
    const int height = rgba.height();
    const PackedSizes reference = measureCapture(rgba);

    // The empty layer: every row packs to the same few bytes.
    const std::vector<uint8_t> zeroRow(static_cast<size_t>(width), 0);
    std::vector<uint8_t> zeroPacked;
    packBitsRow(zeroRow.data(), width, zeroPacked);

    std::array<uint64_t, kLayerChannels> referenceLengths{};
    std::array<uint64_t, kLayerChannels> paintLengths{};
    const uint64_t rowTable = 2 + 2 * static_cast<uint64_t>(height);
    uint64_t unpadded = 2 + layerRecordSize(kReferenceName) + layerRecordSize(kPaintName);
    for (int c = 0; c < kLayerChannels; ++c) {
        referenceLengths[c] = rowTable + reference.total[c];
        paintLengths[c] = rowTable + zeroPacked.size() * static_cast<uint64_t>(height);
        unpadded += referenceLengths[c] + paintLengths[c];
    }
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

    out.u32(static_cast<uint32_t>(4 + layerInfo + 4));
    out.u32(static_cast<uint32_t>(layerInfo));
    out.u16(2);
    writeLayerRecord(out, kReferenceName, width, height, referenceLengths);
    writeLayerRecord(out, kPaintName, width, height, paintLengths);
    for (int c = 0; c < kLayerChannels; ++c) {
        out.u16(1); // PackBits
        for (uint16_t n : reference.rows[c])
            out.u16(n);
        writePackedRows(out, rgba, c);
    }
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
        for (uint16_t n : reference.rows[c])
            out.u16(n);
    }
    for (int c = 0; c < kMergedChannels; ++c)
        writePackedRows(out, rgba, c);

    if (!out.flush()) {
        if (error)
            *error = QStringLiteral("Could not write the PSD file: %1").arg(device.errorString());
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
    if (capture.width() > kMaxSide || capture.height() > kMaxSide)
        return fail(QStringLiteral("The capture is larger than %1 pixels a side.").arg(kMaxSide));
    try {
        const QImage rgba = capture.convertToFormat(QImage::Format_RGBA8888);
        if (rgba.isNull())
            return fail(QStringLiteral("Not enough memory to write the capture."));
        return writeDocument(device, rgba, error);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("Not enough memory to write the capture."));
    }
}

} // namespace tsln::Psd
