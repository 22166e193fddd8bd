/*
 * Parses the structure of a layered image file into a LayerTable through bounded big-endian reads.
 * readLayerTable checks the header, skips two sections, then narrows the range with nested Cursors
 * down to the layer info, where readLayerInfo reads all the records first and derives the channel
 * offsets from their lengths afterwards. Each reader leaves its Cursor where the next one starts,
 * so the order of calls must follow the order of the file. Errors travel up as false with a text
 * in reason, and std::bad_alloc is caught only at the top.
 */
#include "export/PsdLayerTable.h"

#include <QIODevice>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tsln::Psd {

namespace {

// Record size with no channels and no extra data: bounds, channel count, blend signature and
// key, opacity to filler, extra-data length.
constexpr qint64 kMinLayerRecord = 16 + 2 + 4 + 4 + 4 + 4;
// The sum of what readHeader consumes: 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2.
constexpr qint64 kHeaderSize = 26;

// Big-endian reads confined to [pos, end) of a device. The first read past the end or failing on
// the device clears ok(); later reads then return 0, so a parser checks once per structure.
class Cursor
{
public:
    // The device is shared, but each Cursor keeps its own position and passes it to readBytesAt,
    // so nested cursors do not disturb one another.
    Cursor(QIODevice& device, qint64 pos, qint64 end) : m_device(&device), m_pos(pos), m_end(end) {}

    bool ok() const { return m_ok; }
    qint64 pos() const { return m_pos; }
    qint64 end() const { return m_end; }
    qint64 remaining() const { return m_end - m_pos; }

    bool read(void* dst, qint64 size)
    {
        // Comparing size with remaining() rather than adding it to the position keeps a huge
        // length from overflowing.
        if (!m_ok || size < 0 || size > remaining() || !readBytesAt(*m_device, m_pos, dst, size)) {
            m_ok = false;
            return false;
        }
        m_pos += size;
        return true;
    }
    // Moves only the stored position; the device itself is not touched until the next read.
    bool skip(qint64 size)
    {
        if (!m_ok || size < 0 || size > remaining())
            return m_ok = false;
        m_pos += size;
        return true;
    }
    uint8_t u8()
    {
        uint8_t v = 0;
        read(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint8_t b[2] = {};
        read(b, 2);
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint32_t u32()
    {
        uint8_t b[4] = {};
        read(b, 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    // Layer bounds are signed: the bytes FF FF FF FB give -5, a layer that starts outside the
    // canvas.
    int32_t i32() { return static_cast<int32_t>(u32()); }
    QByteArray tag()
    {
        char b[4] = {};
        read(b, 4);
        return QByteArray(b, 4);
    }

    // A nested section of `size` bytes starting here; this cursor moves past it. A size that
    // does not fit leaves both cursors failed.
    Cursor section(qint64 size)
    {
        // Starts out empty and gets its end only after the skip has succeeded. From position 100,
        // a size of 20 gives an inner range of 100 to 120 and leaves this cursor at 120.
        Cursor inner(*m_device, m_pos, m_pos);
        if (!skip(size)) {
            inner.m_ok = false;
            return inner;
        }
        inner.m_end = m_pos;
        return inner;
    }

private:
    QIODevice* m_device;
    qint64 m_pos;
    qint64 m_end;
    bool m_ok = true;
};

// Names the modes that readHeader turns away with advice to save as RGB. An empty result marks a
// number it does not know, which readHeader reports as damage.
QString modeName(uint16_t mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("bitmap");
    case 1:
        return QStringLiteral("grayscale");
    case 2:
        return QStringLiteral("indexed-colour");
    case 4:
        return QStringLiteral("CMYK");
    case 7:
        return QStringLiteral("multichannel");
    case 8:
        return QStringLiteral("duotone");
    case 9:
        return QStringLiteral("Lab");
    default:
        return {};
    }
}

// Separates files that are intact but unsupported, which get advice on how to save them, from
// damaged ones. Depth is tested before mode, so a 1-bit bitmap file is told about its depth and
// not its mode.
bool readHeader(Cursor& file, LayerTable& table, QString* reason)
{
    if (file.remaining() < 4 || file.tag() != "8BPS")
        return fail(reason, QStringLiteral("Not a PSD file."));
    if (file.remaining() < kHeaderSize - 4)
        return fail(reason, damagedReason(QStringLiteral("truncated header")));
    const uint16_t version = file.u16();
    if (version == 2)
        return fail(reason, QStringLiteral(
                                "The edited file is in the large-document format; save it as a normal PSD."));
    if (version != 1)
        return fail(reason, damagedReason(QStringLiteral("unknown version %1").arg(version)));
    file.skip(6);
    const uint16_t channels = file.u16();
    const uint32_t height = file.u32();
    const uint32_t width = file.u32();
    const uint16_t depth = file.u16();
    const uint16_t mode = file.u16();
    if (channels < 1 || channels > kMaxChannels)
        return fail(reason, damagedReason(QStringLiteral("%1 channels").arg(channels)));
    if (depth == 1 || depth == 16 || depth == 32)
        return fail(
            reason,
            QStringLiteral("The edited file uses %1 bits per channel; save it as 8-bit RGB.").arg(depth));
    if (depth != 8)
        return fail(reason, damagedReason(QStringLiteral("%1 bits per channel").arg(depth)));
    if (mode != 3) {
        const QString name = modeName(mode);
        if (name.isEmpty())
            return fail(reason, damagedReason(QStringLiteral("colour mode %1").arg(mode)));
        return fail(reason, QStringLiteral("The edited file is %1; save it as RGB.").arg(name));
    }
    if (width < 1 || width > kMaxDocumentSide || height < 1 || height > kMaxDocumentSide)
        return fail(reason, damagedReason(QStringLiteral("image size %1 \u00d7 %2").arg(width).arg(height)));
    // The side limit alone is not enough: 30000 by 30000 pixels would take 3.6 billion bytes. The
    // largest square that passes is 16384 by 16384, exactly 1 << 30 bytes. The product is formed
    // in 64 bits because it can exceed 32.
    if (qint64(width) * qint64(height) * 4 > kMaxCanvasBytes)
        return fail(reason, QStringLiteral("The edited image is too large to read (%1 \u00d7 %2 pixels).")
                                .arg(width)
                                .arg(height));
    table.width = static_cast<int>(width);
    table.height = static_cast<int>(height);
    return true;
}

// The additional-information blocks at the end of a record's extra data: the Unicode name and
// the section-divider kind are kept, everything else is skipped by its length.
void readLayerBlocks(Cursor& extra, LayerEntry& layer)
{
    // Twelve bytes are the signature, key and length that open a block; a shorter rest is taken as
    // the end. Stopping early here is not an error: the layer keeps whatever was found so far.
    while (extra.ok() && extra.remaining() >= 12) {
        const QByteArray signature = extra.tag();
        if (signature != "8BIM" && signature != "8B64")
            return;
        const QByteArray key = extra.tag();
        const uint32_t length = extra.u32();
        Cursor block = extra.section(length);
        if (!block.ok())
            return;
        if (key == "luni" && block.remaining() >= 4) {
            const uint32_t count = block.u32();
            // The count is in 16-bit units and is checked before the reserve, so a false count
            // cannot cause a large allocation. A block of 14 bytes has 10 left after its count,
            // room for 5 units. When the count does not fit, the Pascal name stays.
            if (count <= block.remaining() / 2) {
                QString name;
                name.reserve(static_cast<qsizetype>(count));
                for (uint32_t i = 0; i < count; ++i)
                    name.append(QChar(block.u16()));
                while (name.endsWith(QChar(0)))
                    name.chop(1);
                layer.name = name;
            }
        } else if ((key == "lsct" || key == "lsdk") && block.remaining() >= 4) {
            const uint32_t type = block.u32();
            // Type 0 and values above 3 leave the layer an ordinary one.
            layer.sectionDivider = type >= 1 && type <= 3;
        }
        // Lengths should be even; a writer that stored an odd one and padded is followed.
        if (length % 2 != 0 && extra.remaining() % 2 != 0)
            extra.skip(1);
    }
}

// Reads one record and leaves info at the start of the next. The channel offsets stay 0 here,
// since the data begins only after the last record; readLayerInfo fills them in. The bounds are
// stored as read, so a layer may have zero or negative sides.
bool readLayerRecord(Cursor& info, LayerEntry& layer, int index, QString* reason)
{
    // Layers are counted from 1 in messages, from 0 in the code.
    const auto damaged = [&](const QString& what) {
        return fail(reason, damagedReason(QStringLiteral("layer %1: %2").arg(index + 1).arg(what)));
    };
    layer.top = info.i32();
    layer.left = info.i32();
    layer.bottom = info.i32();
    layer.right = info.i32();
    const uint16_t channels = info.u16();
    if (!info.ok())
        return damaged(QStringLiteral("truncated record"));
    if (channels > kMaxChannels)
        return damaged(QStringLiteral("%1 channels").arg(channels));
    if (qint64(channels) * 6 > info.remaining())
        return damaged(QStringLiteral("truncated channel list"));
    layer.channels.resize(channels);
    for (ChannelEntry& channel : layer.channels) {
        // The cast restores the negative ids: 0xFFFF becomes -1.
        channel.id = static_cast<int16_t>(info.u16());
        channel.length = info.u32();
    }
    info.skip(4 + 4 + 4); // blend signature and key; opacity, clipping, flags, filler
    const uint32_t extraLength = info.u32();
    if (!info.ok())
        return damaged(QStringLiteral("truncated record"));
    // This moves info past the whole extra data at once, so the next record is found correctly
    // however little of this section is parsed.
    Cursor extra = info.section(extraLength);
    if (!extra.ok())
        return damaged(QStringLiteral("extra data length %1").arg(extraLength));

    // The inner u32 runs first and moves the cursor past the length field, so the skip covers just
    // the bytes that follow it. If either fails, the failure sticks until the check after the
    // name.
    extra.skip(extra.u32()); // layer mask
    extra.skip(extra.u32()); // blending ranges
    const uint8_t nameLength = extra.u8();
    char pascal[256];
    // A one-byte length is at most 255, so the buffer always holds the name. It is used only after
    // the check below, as a failed read may leave it unset.
    extra.read(pascal, nameLength);
    if (!extra.ok())
        return damaged(QStringLiteral("truncated name"));
    layer.name = QString::fromLatin1(pascal, nameLength);
    // Padded to a multiple of 4 with its length byte; some writers leave the padding out.
    const qint64 padding = (4 - (1 + nameLength) % 4) % 4;
    // A 5-byte name makes 6 with its length byte, so 2 bytes are skipped; a 3-byte name needs
    // none. Taking the smaller value keeps missing padding from failing the cursor.
    extra.skip(std::min(padding, extra.remaining()));
    readLayerBlocks(extra, layer);
    return true;
}

bool readLayerInfo(Cursor& info, LayerTable& table, QString* reason)
{
    // An empty layer info section is valid and gives an empty list.
    if (info.remaining() < 2)
        return true;
    // A negative count only says that the merged image's first extra channel is its transparency.
    const qint64 count = std::abs(static_cast<int16_t>(info.u16()));
    // Bounds the resize below by the bytes present: 3 layers need at least 3 * 34 = 102 bytes.
    if (count * kMinLayerRecord > info.remaining())
        return fail(reason,
                    damagedReason(QStringLiteral("%1 layers in %2 bytes").arg(count).arg(info.remaining())));
    table.layers.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < table.layers.size(); ++i) {
        if (!readLayerRecord(info, table.layers[i], static_cast<int>(i), reason))
            return false;
    }
    // Channel data follows the records, layer after layer, channel after channel.
    qint64 pos = info.pos();
    for (size_t i = 0; i < table.layers.size(); ++i) {
        for (ChannelEntry& channel : table.layers[i].channels) {
            // Compared with what is left, so each channel lies wholly inside the layer info. With
            // data starting at 1000 and lengths 50 and 30, the offsets become 1000 and 1050 and
            // pos ends at 1080.
            if (channel.length > info.end() - pos)
                return fail(
                    reason,
                    damagedReason(
                        QStringLiteral("layer %1: channel length %2").arg(i + 1).arg(channel.length)));
            channel.offset = pos;
            pos += channel.length;
        }
    }
    return true;
}

} // namespace

bool readBytesAt(QIODevice& device, qint64 pos, void* dst, qint64 size)
{
    // Callers may pass the data pointer of an empty vector, which can be null, so an empty read
    // never reaches the device.
    if (size == 0)
        return true;
    // Consecutive reads usually continue where the last one stopped, and then no seek is made.
    if (device.pos() != pos && !device.seek(pos))
        return false;
    return device.read(static_cast<char*>(dst), size) == size;
}

QString damagedReason(const QString& detail)
{
    return QStringLiteral("The file is damaged (%1).").arg(detail);
}

bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// Clears the table first, so nothing from an earlier file survives. When it returns false the
// table may still hold the size or some of the layers, so its contents count only on true.
bool readLayerTable(QIODevice& device, LayerTable& table, QString* reason)
{
    table = LayerTable();
    try {
        Cursor file(device, 0, device.size());
        if (!readHeader(file, table, reason))
            return false;
        // Both lengths are read and skipped before a single check, as a failed cursor ignores
        // further moves.
        file.skip(file.u32()); // colour-mode data
        file.skip(file.u32()); // image resources
        if (!file.ok())
            return fail(reason, damagedReason(QStringLiteral("section lengths")));
        if (file.remaining() < 4)
            return true; // no layer section
        const uint32_t sectionLength = file.u32();
        Cursor section = file.section(sectionLength);
        if (!section.ok())
            return fail(reason, damagedReason(QStringLiteral("layer section length %1").arg(sectionLength)));
        if (section.remaining() < 4)
            return true;
        const uint32_t infoLength = section.u32();
        // Cut from section and not from file, so a layer info length that overruns its enclosing
        // section is rejected even when the file has enough bytes.
        Cursor info = section.section(infoLength);
        if (!info.ok())
            return fail(reason, damagedReason(QStringLiteral("layer info length %1").arg(infoLength)));
        // The global mask info and further blocks after the layer info are optional and unused.
        return readLayerInfo(info, table, reason);
    } catch (const std::bad_alloc&) {
        table = LayerTable();
        return fail(reason, QStringLiteral("Not enough memory to read the edited file."));
    }
}

} // namespace tsln::Psd
