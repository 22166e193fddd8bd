/*
 * Builds TGA files in memory as test data. The header is written first with zeros for the id and
 * colour map, and its bytes are filled in once the palette is known; then follow the id, the map,
 * the pixels and the optional footer. Pixels are first encoded one by one in file order, so the
 * run-length step compares stored bytes and needs no knowledge of the pixel format.
 */
#include "TgaFixtures.h"

#include <map>
#include <vector>

namespace tsln::test {

namespace {

void appendLe16(QByteArray& out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// One true-colour value, blue first.
QByteArray trueColour(QRgb c, int depth, bool alpha)
{
    QByteArray out;
    if (depth == 15 || depth == 16) {
        // Five bits per channel, red highest: pure red gives 31 << 10 = 0x7C00, stored as 00 7C.
        int v = (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | (qBlue(c) >> 3);
        if (alpha && qAlpha(c) >= 128)
            v |= 0x8000;
        appendLe16(out, v);
        return out;
    }
    out.append(char(qBlue(c)));
    out.append(char(qGreen(c)));
    out.append(char(qRed(c)));
    if (depth == 32)
        out.append(char(qAlpha(c)));
    return out;
}

} // namespace

QByteArray tgaHeader(int width, int height, int imageType, int depth, int descriptor)
{
    QByteArray out(18, '\0');
    out[2] = char(imageType);
    out[12] = char(width & 0xff);
    out[13] = char(width >> 8);
    out[14] = char(height & 0xff);
    out[15] = char(height >> 8);
    out[16] = char(depth);
    out[17] = char(descriptor);
    return out;
}

QByteArray tgaFile(const QImage& source, const TgaLayout& layout)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const bool mapped = layout.kind == TgaLayout::Kind::Mapped;
    const bool alpha = layout.alphaBits > 0;

    // The key includes alpha, so colours that differ only in alpha get separate entries. Each
    // pixel stores its index in one byte, so a Mapped image must have at most 256 distinct
    // colours.
    std::vector<QRgb> palette;
    std::map<QRgb, int> indexOf;
    if (mapped) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y);
                if (indexOf.emplace(c, int(palette.size())).second)
                    palette.push_back(c);
            }
        }
    }

    // Run-length types are the plain ones plus 8: true colour 2 becomes 10.
    const int type = mapped ? 1 : layout.kind == TgaLayout::Kind::Grey ? 3 : 2;
    QByteArray out =
        tgaHeader(w, h, type + (layout.runLength ? 8 : 0), layout.depth,
                  layout.alphaBits | (layout.rightToLeft ? 0x10 : 0) | (layout.topDown ? 0x20 : 0));
    // The id's length takes one byte, so an id can have at most 255 bytes.
    out[0] = char(layout.id.size());
    out[1] = char(mapped ? 1 : 0);
    out[5] = char(palette.size() & 0xff);
    out[6] = char(palette.size() >> 8);
    out[7] = char(mapped ? layout.mapDepth : 0);
    out += layout.id;
    for (QRgb c : palette)
        out += trueColour(c, layout.mapDepth, alpha);

    // The pixels in the order the file holds them.
    std::vector<QByteArray> pixels;
    for (int row = 0; row < h; ++row) {
        // Bottom-up files start with the last row: with h = 4, row 0 reads y = 3.
        const int y = layout.topDown ? row : h - 1 - row;
        for (int column = 0; column < w; ++column) {
            const int x = layout.rightToLeft ? w - 1 - column : column;
            const QRgb c = image.pixel(x, y);
            if (mapped) {
                pixels.push_back(QByteArray(1, char(indexOf[c])));
            } else if (layout.kind == TgaLayout::Kind::Grey) {
                QByteArray grey(1, char(qRed(c)));
                if (layout.depth == 16)
                    grey.append(char(qAlpha(c)));
                pixels.push_back(grey);
            } else {
                pixels.push_back(trueColour(c, layout.depth, alpha));
            }
        }
    }

    if (!layout.runLength) {
        for (const QByteArray& p : pixels)
            out += p;
    } else {
        std::size_t i = 0;
        while (i < pixels.size()) {
            std::size_t same = 1;
            while (i + same < pixels.size() && same < 128 && pixels[i + same] == pixels[i])
                ++same;
            if (same >= 2) {
                // The low seven bits hold the count less one, hence the limit of 128; five equal
                // pixels give 0x84.
                out.append(char(0x80 | (same - 1)));
                out += pixels[i];
                i += same;
                continue;
            }
            // A raw packet up to the next pair of equal pixels.
            std::size_t raw = 1;
            // For A B C C this stops at two, giving header 0x01 with A B, then 0x81 with C.
            while (i + raw < pixels.size() && raw < 128 &&
                   !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1]))
                ++raw;
            out.append(char(raw - 1));
            for (std::size_t k = 0; k < raw; ++k)
                out += pixels[i + k];
            i += raw;
        }
    }
    // The length 18 takes in the literal's terminating zero, which ends the 26-byte footer.
    if (layout.footer)
        out += QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
    return out;
}

} // namespace tsln::test
