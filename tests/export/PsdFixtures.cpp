/*
 * Supplies PSD tests with input and with the result to expect from it. One path draws a capture
 * and runs it through the project's own writer; the other assembles a document byte by byte from a
 * TestDocument, with encoders of its own, so that a reader can be tested against bytes the project
 * did not produce. The layer descriptions keep their planes uncompressed: buildPsd encodes them
 * for the file, while expectedCanvas places the same planes directly on a canvas for comparison.
 */
#include "PsdFixtures.h"

#include "export/PsdWriter.h"

#include <QBuffer>
#include <QDir>

#include <zlib.h>

namespace tsln::test::psd {

namespace {

// High byte first, as PSD requires. Negative values come out in two's complement, which the alpha
// channel's id and a negative layer count rely on: -1 becomes FF FF.
void put16(QByteArray& out, int v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

// Takes 64 bits so that container sizes can be passed as they are; only the low 32 bits are
// written. A layer edge of -5 becomes FF FF FF FB.
void put32(QByteArray& out, qint64 v)
{
    put16(out, int((v >> 16) & 0xFFFF));
    put16(out, int(v & 0xFFFF));
}

// Coordinates count from the layer's corner, not the canvas's. Neighbouring samples differ, and so
// do the components at one place, so a shift or a channel swap is visible: x 1, y 2, component 1
// gives 37 + 22 + 71 = 130.
uint8_t patternSample(int x, int y, int component)
{
    return uint8_t((x * 37 + y * 11 + component * 71) & 0xFF);
}

// compressBound gives the largest size the result can have. compress then puts the real length
// into size, and the array is cut to it.
QByteArray deflated(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
             uLong(data.size()));
    out.resize(qsizetype(size));
    return out;
}

// The channel's bytes after its compression field. PackBits here uses literals only: valid, and
// independent of the project's encoder.
QByteArray channelData(const TestChannel& channel, int width, int height)
{
    QByteArray out;
    if (channel.compression == 0)
        return channel.plane;
    if (channel.compression == 1) {
        // The packed lengths of all rows come before the first row's data, so the rows are
        // collected apart and appended at the end.
        QByteArray rows;
        for (int y = 0; y < height; ++y) {
            const QByteArray row = channel.plane.mid(qsizetype(y) * width, width);
            QByteArray packed;
            for (qsizetype at = 0; at < row.size(); at += 128) {
                const QByteArray chunk = row.mid(at, 128);
                // In PackBits a header byte of n - 1 announces n literal bytes, at most 128. A row
                // of 200 samples becomes 128 + 72 with headers 127 and 71, so its stored length is
                // 202.
                packed.append(char(chunk.size() - 1));
                packed.append(chunk);
            }
            put16(out, int(packed.size()));
            rows.append(packed);
        }
        return out + rows;
    }
    QByteArray plane = channel.plane;
    // Compression 3 differs from plain deflate only in this step, which replaces each sample by
    // its difference from the left neighbour, modulo 256.
    if (channel.compression == 3) {
        for (int y = 0; y < height; ++y) {
            // Runs from right to left because the neighbour must still hold its original value:
            // 10, 13, 20 becomes 10, 3, 7. The first sample of a row stays as it is.
            for (int x = width - 1; x > 0; --x) {
                const qsizetype at = qsizetype(y) * width + x;
                plane[at] = char(uint8_t(plane[at]) - uint8_t(plane[at - 1]));
            }
        }
    }
    return deflated(plane);
}

} // namespace

QImage makeCapture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) {
                // The columns fall into three zones that suit a run-length encoder differently.
                // The first is constant along a row and, at 140 samples, longer than the 128 one
                // PackBits run can hold; the last repeats each value twice, so 290 and 291 give 0
                // and 292 and 293 give 50 for the first component. An image must be wider than 290
                // to contain all three; one of 64 columns has only the run.
                if (x < 140)
                    p[c] = uchar(40 * y + 60 * c); // long run
                else if (x < 290)
                    p[c] = uchar((x * 2654435761u + y * 40503u + c * 977u) >> 13); // noise
                else
                    p[c] = uchar(((x - 290) / 2) * 50 + c); // pairs
            }
            p[3] = 255;
        }
    }
    return image;
}

QByteArray writtenBytes(const QImage& capture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed write returns an empty array, so a partly written document is never handed on.
    if (!tsln::Psd::writeRoundTripDocument(buffer, capture, nullptr))
        return {};
    return bytes;
}

QString editorFixtureDir()
{
    return QStringLiteral(TSLN_PSD_FIXTURE_DIR);
}

TestLayer patternLayer(const QString& name, int top, int left, int bottom, int right, int alpha,
                       int compression)
{
    TestLayer layer{name, top, left, bottom, right, {}};
    const int w = right - left;
    const int h = bottom - top;
    // A negative alpha means no alpha channel at all: the ids are then 0, 1, 2. Otherwise id -1
    // comes first, its whole plane filled with the one alpha value.
    for (int id = (alpha >= 0 ? -1 : 0); id < 3; ++id) {
        TestChannel channel{id, compression, QByteArray(qsizetype(w) * h, '\0')};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                channel.plane[qsizetype(y) * w + x] = char(id < 0 ? alpha : patternSample(x, y, id));
        }
        layer.channels.push_back(channel);
    }
    return layer;
}

// Fields are written as given, without checks, so a test can also build a document that a reader
// has to refuse.
QByteArray buildPsd(const TestDocument& d)
{
    QByteArray out("8BPS");
    put16(out, d.version);
    out.append(6, '\0');
    put16(out, d.channels);
    put32(out, d.height);
    put32(out, d.width);
    put16(out, d.depth);
    put16(out, d.mode);
    // The two sections between the header and the layers are left empty, each just a zero length.
    put32(out, 0);
    put32(out, 0);

    // The records of all layers precede the channel data of the first, so both are gathered in
    // parallel, in the same order, and joined later.
    QByteArray records;
    QByteArray data;
    for (const TestLayer& layer : d.layers) {
        put32(records, layer.top);
        put32(records, layer.left);
        put32(records, layer.bottom);
        put32(records, layer.right);
        put16(records, int(layer.channels.size()));
        for (const TestChannel& channel : layer.channels) {
            QByteArray bytes;
            put16(bytes, channel.compression);
            if (!channel.omitData)
                bytes += channelData(channel, layer.right - layer.left, layer.bottom - layer.top);
            put16(records, channel.id);
            // The length includes the two bytes of the compression field: a raw 8 by 6 plane gives
            // 50, and a channel with its data omitted gives 2.
            put32(records, bytes.size());
            data += bytes;
        }
        records += "8BIMnorm";
        // The size is passed because the text contains zero bytes; without it the array would end
        // after the first byte.
        records += QByteArray("\xff\0\0\0", 4);
        QByteArray extra;
        put32(extra, 0);
        put32(extra, 0);
        const QByteArray latin = layer.name.toLatin1();
        // The length is a single byte, so the name must not exceed 255 characters. Length and name
        // are padded together to a multiple of four: "Paint" takes 1 + 5 bytes and gets two zeros.
        extra.append(char(latin.size()));
        extra += latin;
        while (extra.size() % 4 != 0)
            extra.append('\0');
        if (layer.unicodeName) {
            QString name = layer.name;
            if (layer.nulTerminated)
                name.append(QChar(0));
            QByteArray block;
            // The count is in UTF-16 units and includes the closing NUL if there is one, but not
            // the padding. "Paint" with a NUL fills 4 + 6 * 2 = 16 bytes; without it, 14 are
            // padded to 16.
            put32(block, name.size());
            for (QChar c : name)
                put16(block, c.unicode());
            while (block.size() % 4 != 0)
                block.append('\0');
            extra += "8BIMluni";
            put32(extra, block.size());
            extra += block;
        }
        if (layer.divider > 0) {
            extra += "8BIMlsct";
            put32(extra, 4);
            put32(extra, layer.divider);
        }
        put32(records, extra.size());
        records += extra;
    }
    QByteArray info;
    put16(info, d.negativeCount ? -int(d.layers.size()) : int(d.layers.size()));
    info += records + data;
    // Padded before its length is written, so the length counts the extra byte.
    if (info.size() % 2 != 0)
        info.append('\0');
    QByteArray section;
    put32(section, info.size());
    section += info;
    if (d.globalMaskField)
        put32(section, 0);
    put32(out, section.size());
    out += section;

    // Merged image: raw zeros.
    put16(out, 0);
    out.append(QByteArray(qsizetype(d.width) * d.height * d.channels, '\0'));
    return out;
}

QImage expectedCanvas(const TestLayer& layer, int width, int height)
{
    QImage canvas(width, height, QImage::Format_RGBA8888);
    canvas.fill(0);
    const int w = layer.right - layer.left;
    bool hasAlpha = false;
    for (const TestChannel& channel : layer.channels)
        hasAlpha = hasAlpha || (channel.id == -1 && !channel.omitData);
    for (int y = layer.top; y < layer.bottom; ++y) {
        for (int x = layer.left; x < layer.right; ++x) {
            // A layer may reach past any edge of the canvas. Those samples are skipped, but the
            // plane is still indexed from the layer's own corner.
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            uchar* p = canvas.scanLine(y) + 4 * x;
            // A layer without usable alpha is opaque within its bounds, while the canvas around it
            // stays transparent. With an alpha channel, this zero is overwritten in the loop
            // below.
            p[3] = hasAlpha ? 0 : 255;
            for (const TestChannel& channel : layer.channels) {
                if (channel.omitData || channel.id < -1 || channel.id > 2)
                    continue;
                // Id -1 goes to the fourth byte, 0 to 2 to red, green and blue; other ids were
                // skipped above.
                p[channel.id < 0 ? 3 : channel.id] =
                    uchar(channel.plane[qsizetype(y - layer.top) * w + (x - layer.left)]);
            }
        }
    }
    return canvas;
}

} // namespace tsln::test::psd
