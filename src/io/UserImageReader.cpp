/*
 * Chooses between Qt's image reader and TgaDecoder once, in the constructor, by whether the first
 * bytes parse as a TGA header. Exactly one of m_tga and m_qt is set from then on, and the later
 * calls branch on m_qt. A TGA's size comes from the parsed header; its pixels are decoded only in
 * read().
 */
#include "io/UserImageReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace tsln {

UserImageReader::UserImageReader(const QByteArray& bytes) : m_bytes(bytes)
{
    // The buffer points at the member, not the parameter, so m_bytes must outlive it; the order of
    // the members in the class ensures that.
    auto buffer = std::make_unique<QBuffer>(&m_bytes);
    buffer->open(QIODevice::ReadOnly);
    m_device = buffer.get();
    m_ownDevice = std::move(buffer);
    m_tga = TgaDecoder::readHeader(m_bytes.left(TgaDecoder::kHeaderBytes));
    if (!m_tga)
        m_qt = std::make_unique<QImageReader>(m_device);
}

UserImageReader::UserImageReader(QIODevice* device) : m_device(device)
{
    // Peeking leaves the position alone, so whichever reader is chosen still starts at the first
    // byte.
    if (device)
        m_tga = TgaDecoder::readHeader(device->peek(TgaDecoder::kHeaderBytes));
    if (!m_tga)
        m_qt = std::make_unique<QImageReader>(device);
}

UserImageReader::UserImageReader(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::ReadOnly))
        m_tga = TgaDecoder::readHeader(file->peek(TgaDecoder::kHeaderBytes));
    if (m_tga) {
        m_device = file.get();
        m_ownDevice = std::move(file);
    } else {
        // Qt's reader gets the path and opens the file itself, which lets it see the suffix. A
        // file that could not be opened above also ends up here, and Qt's reader reports the
        // failure.
        m_qt = std::make_unique<QImageReader>(path);
    }
}

// Defined here because deleting m_qt needs the full QImageReader, which the header only declares.
UserImageReader::~UserImageReader() = default;

void UserImageReader::setDecideFormatFromContent(bool ignoresSuffix)
{
    if (m_qt)
        m_qt->setDecideFormatFromContent(ignoresSuffix);
}

QByteArray UserImageReader::format()
{
    return m_qt ? m_qt->format() : QByteArray("tga");
}

QSize UserImageReader::size()
{
    return m_qt ? m_qt->size() : QSize(m_tga->width, m_tga->height);
}

bool UserImageReader::supportsScaledSize()
{
    return m_qt && m_qt->supportsOption(QImageIOHandler::ScaledSize);
}

void UserImageReader::setScaledSize(const QSize& size)
{
    // Kept for a TGA as well, where read() applies it after decoding.
    m_scaledSize = size;
    if (m_qt)
        m_qt->setScaledSize(size);
}

QImage UserImageReader::read()
{
    if (m_qt)
        return m_qt->read();
    QByteArray bytes = m_device->readAll();
    QImage image = TgaDecoder::decode(bytes, &m_error);
    if (image.isNull()) {
        // Bytes that only look like a TGA stay readable as whatever Qt's reader takes them for.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader other(&buffer);
        if (m_scaledSize.isValid())
            other.setScaledSize(m_scaledSize);
        return other.read();
    }
    // The aspect ratio is not kept: a 200x100 image asked for at 50x50 comes out as 50x50.
    if (m_scaledSize.isValid() && m_scaledSize != image.size())
        image = image.scaled(m_scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString UserImageReader::errorString() const
{
    return m_qt ? m_qt->errorString() : m_error;
}

QImage UserImageReader::decode(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return {};
    // The vector's bytes are wrapped without a copy, which works because the temporary reader is
    // gone by the end of this statement.
    return UserImageReader(
               QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
        .read();
}

} // namespace tsln
