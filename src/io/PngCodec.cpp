#include "io/PngCodec.h"

#include "io/PngEncoder.h"
#include "model/Project.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tsln::PngCodec {

namespace {

// The largest image the reader may have to hold for a texture of the largest side: 16-bit RGBA.
constexpr qint64 kLargestDecodeBytes = qint64(kMaxTextureResolution) * kMaxTextureResolution * 8;
constexpr int kLargestDecodeMb = int(kLargestDecodeBytes >> 20) + 1;

constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Inflates the image data only to see it end with a matching zlib check; nothing is kept.
class ZlibCheck
{
public:
    ZlibCheck() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~ZlibCheck()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    ZlibCheck(const ZlibCheck&) = delete;
    ZlibCheck& operator=(const ZlibCheck&) = delete;

    // False as soon as the data cannot be the start of a sound stream.
    bool feed(const uchar* data, quint32 size)
    {
        if (!m_ok || m_ended)
            return m_ok; // data past the stream's end changes no pixel
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = size;
        do {
            m_stream.next_out = m_scratch;
            m_stream.avail_out = sizeof(m_scratch);
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                m_ended = true; // zlib has compared the check by now
                return true;
            }
            if (result == Z_BUF_ERROR && m_stream.avail_in == 0)
                return true; // wants the next chunk
            if (result != Z_OK) {
                m_ok = false;
                return false;
            }
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        return true;
    }
    bool ended() const { return m_ok && m_ended; }
    qint64 inflated() const { return qint64(m_stream.total_out); }

private:
    z_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
    Bytef m_scratch[1 << 16];
};

// Bytes the image data of a PNG inflates to, from its header: per row (per pass when
// interlaced) one filter byte and the packed texels; 0 for a header no reader takes.
qint64 inflatedSize(const uchar* header)
{
    const qint64 width = qFromBigEndian<quint32>(header);
    const qint64 height = qFromBigEndian<quint32>(header + 4);
    const int depth = header[8];
    const int colorType = header[9];
    const int interlace = header[12];
    // Components per texel by colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = colorType < 7 ? kChannels[colorType] : 0;
    if (channels == 0)
        return 0;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return 0;
    const qint64 bits = qint64(channels) * depth;
    auto rows = [&](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bits + 7) / 8) : 0; };
    if (interlace == 0)
        return rows(width, height);
    if (interlace != 1)
        return 0;
    // The seven passes of Adam7: their first column and row, and their steps.
    static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& pass : kPass)
        total += rows((width - pass[0] + pass[2] - 1) / pass[2], (height - pass[1] + pass[3] - 1) / pass[3]);
    return total;
}

// Whether every chunk up to IEND matches its CRC and the image data is one whole zlib stream
// whose check matches and that holds exactly the rows its header announces. Qt's reader takes
// the zlib check for a mere warning when the last row is out before the stream ends, and so
// accepts damaged pixels.
bool intact(const QByteArray& png)
{
    const auto* bytes = reinterpret_cast<const uchar*>(png.constData());
    const qsizetype size = png.size();
    if (size < qsizetype(sizeof(kSignature)) || memcmp(bytes, kSignature, sizeof(kSignature)) != 0)
        return false;
    auto check = std::make_unique<ZlibCheck>(); // its window and scratch are too large for the stack
    qint64 expected = 0;
    bool sawData = false;
    for (qsizetype pos = sizeof(kSignature);;) {
        if (size - pos < 12)
            return false; // no IEND
        const quint32 length = qFromBigEndian<quint32>(bytes + pos);
        if (length > quint32(std::numeric_limits<int32_t>::max()) || qint64(length) > size - pos - 12)
            return false;
        const uchar* type = bytes + pos + 4;
        const uchar* data = type + 4;
        if (crc32(0, type, uInt(length) + 4) != qFromBigEndian<quint32>(data + length))
            return false;
        const bool first = pos == qsizetype(sizeof(kSignature));
        if (first != (memcmp(type, "IHDR", 4) == 0))
            return false;
        if (first) {
            expected = length == 13 ? inflatedSize(data) : 0;
            if (expected <= 0)
                return false;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
            if (!check->feed(data, length))
                return false;
        } else if (memcmp(type, "IEND", 4) == 0) {
            return sawData && check->ended() && check->inflated() == expected;
        }
        pos += 12 + qsizetype(length);
    }
}

} // namespace

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return {};
    PngEncoder::Layout layout;
    if (PngEncoder::layoutForFormat(image.format(), layout)) {
        QString error;
        QByteArray bytes = PngEncoder::encode(image, error);
        if (bytes.isEmpty())
            qWarning("PngCodec: %s", qUtf8Printable(error));
        return bytes;
    }
    // Runs on worker threads too, where an escaping exception would end the process: a lack of
    // memory is an encoding that failed.
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

Decoded decodeBounded(const QByteArray& bytes, int maxSide, int exactSide)
{
    Decoded out;
    if (bytes.isEmpty())
        return out;
    out.status = DecodeStatus::Corrupt;
    try {
        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return out;
        QImageReader reader(&buffer, "PNG");
        reader.setAutoTransform(false);
        out.size = reader.size(); // the header alone
        if (!out.size.isValid() || out.size.isEmpty()) {
            out.size = QSize();
            return out;
        }
        if (out.size.width() > maxSide || out.size.height() > maxSide) {
            out.status = DecodeStatus::TooLarge;
            return out;
        }
        if (exactSide > 0 && (out.size.width() != exactSide || out.size.height() != exactSide)) {
            out.status = DecodeStatus::WrongSize;
            return out;
        }
        if (!intact(bytes))
            return out;
        out.image = reader.read();
        // A decoder that disagrees with its own header is not trusted either.
        if (out.image.isNull() || out.image.size() != out.size) {
            out.image = QImage();
            return out;
        }
        out.status = DecodeStatus::Ok;
        return out;
    } catch (const std::bad_alloc&) {
        out.image = QImage();
        out.status = DecodeStatus::Corrupt;
        return out;
    }
}

QImage decode(const QByteArray& bytes)
{
    return decodeBounded(bytes, kMaxTextureResolution).image;
}

LargeImageScope::LargeImageScope() : m_previousMb(QImageReader::allocationLimit())
{
    if (m_previousMb > 0 && m_previousMb < kLargestDecodeMb)
        QImageReader::setAllocationLimit(kLargestDecodeMb);
}

LargeImageScope::~LargeImageScope()
{
    QImageReader::setAllocationLimit(m_previousMb);
}

} // namespace tsln::PngCodec
