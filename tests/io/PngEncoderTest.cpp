// The fast PNG encoder: every layout read back by Qt's own PNG reader texel for texel, the chunk
// stream checked against zlib's CRC-32 and inflate, each row filter chosen where it fits, and the
// refusals.
#include "io/PngEncoder.h"

#include <QImageReader>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

using namespace tsln;

namespace {

struct Chunk
{
    std::string type;
    QByteArray data;
};

// Splits a PNG into chunks, failing the test on a bad signature, a chunk running past the end or
// a CRC that zlib does not confirm.
std::vector<Chunk> readChunks(const QByteArray& png)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    std::vector<Chunk> chunks;
    EXPECT_TRUE(png.startsWith(QByteArray(kSignature, 8)));
    qsizetype at = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC around no data.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData()) + at;
        const quint32 length = qFromBigEndian<quint32>(p);
        // This has to come before the CRC and the data are read, as both positions depend on the
        // length. Widening it first keeps the sum from wrapping at 32 bits.
        if (at + 12 + qsizetype(length) > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            return chunks;
        }
        const quint32 crc = qFromBigEndian<quint32>(p + 8 + length);
        EXPECT_EQ(crc, crc32(0, p + 4, 4 + length));
        chunks.push_back({std::string(reinterpret_cast<const char*>(p + 4), 4),
                          QByteArray(reinterpret_cast<const char*>(p + 8), length)});
        at += 12 + length;
    }
    // Fewer than 12 stray bytes at the end would stop the loop quietly; they show up here.
    EXPECT_EQ(at, png.size());
    return chunks;
}

struct Decoded
{
    int width = 0, height = 0, bitDepth = 0, colourType = 0;
    QByteArray filteredRows; // the inflated IDAT stream
};

// Checks the container and returns the rows still filtered, each led by its filter type byte.
// Failures are recorded without ending the test, and a wrong chunk order returns zero sizes and no
// rows.
Decoded inflateStream(const QByteArray& png)
{
    Decoded d;
    const std::vector<Chunk> chunks = readChunks(png);
    // The size test comes first because front() and back() need a chunk to exist.
    if (chunks.size() < 3 || chunks.front().type != "IHDR" || chunks.back().type != "IEND") {
        ADD_FAILURE() << "expected IHDR, IDAT..., IEND";
        return d;
    }
    const auto* h = reinterpret_cast<const uchar*>(chunks.front().data.constData());
    d.width = int(qFromBigEndian<quint32>(h));
    d.height = int(qFromBigEndian<quint32>(h + 4));
    d.bitDepth = h[8];
    d.colourType = h[9];
    // Compression, filter and interlace methods, in that order; 0 for the last means not
    // interlaced.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(h + 10), 3), QByteArray(3, '\0'));
    QByteArray stream;
    // The image data is one zlib stream however many chunks it is cut into, so the pieces are
    // joined before inflating. Another chunk type between header and end fails the test.
    for (size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        stream += chunks[i].data;
    }
    EXPECT_TRUE(chunks.back().data.isEmpty());
    const int bitsPerPixel = d.bitDepth * (d.colourType == 0 ? 1 : d.colourType == 4 ? 2 : d.colourType == 2 ? 3 : 4);
    // Each row has one filter byte in front: 37 x 3 in 8-bit RGB gives 3 * (37 * 24 / 8 + 1) = 336
    // bytes.
    uLongf size = uLongf(d.height) * (uLongf(d.width) * bitsPerPixel / 8 + 1);
    d.filteredRows.resize(qsizetype(size));
    // The buffer is exactly the expected size, so a longer stream makes uncompress return an
    // error, while a shorter one is caught by the size comparison that follows.
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(d.filteredRows.data()), &size,
                         reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())),
              Z_OK);
    EXPECT_EQ(qsizetype(size), d.filteredRows.size());
    return d;
}

// Gradients with noise and a hard edge, so that rows differ in what suits them.
QImage texture(int w, int h, QImage::Format format, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool edge = x > w / 2 && y > h / 3;
            // The fourth channel gets a gradient of its own, so alpha is not constant. Sums above
            // 255 wrap, which adds further hard steps.
            for (int c = 0; c < 4; ++c)
                line[4 * x + c] = uchar((edge ? 200 - c * 40 : x * 5 + y * 3 + c * 60) + rng.bounded(4));
        }
    }
    if (format == QImage::Format_Grayscale16) {
        // Use every bit of the 16: the low byte must survive too.
        QImage grey(w, h, format);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<quint16*>(grey.scanLine(y));
            // 1031 is 4 * 256 + 7, so each step in x moves both the high and the low byte; a
            // writer that lost or swapped one would be caught.
            for (int x = 0; x < w; ++x)
                line[x] = quint16(x * 1031 + y * 257 + rng.bounded(300));
        }
        return grey;
    }
    return image.convertToFormat(format);
}

TEST(PngEncoderTest, EveryLayoutDecodesTexelForTexelWithQtsReader)
{
    struct Case
    {
        QImage::Format format;
        int colourType, bitDepth;
    };
    // RGBX8888 and RGB32 hold four bytes a texel but are expected as colour type 2, so the unused
    // byte must be dropped and not written as alpha.
    const Case cases[] = {
        {QImage::Format_Grayscale8, 0, 8}, {QImage::Format_RGB888, 2, 8},   {QImage::Format_RGBX8888, 2, 8},
        {QImage::Format_RGB32, 2, 8},      {QImage::Format_RGBA8888, 6, 8}, {QImage::Format_ARGB32, 6, 8},
        {QImage::Format_Grayscale16, 0, 16},
    };
    // Odd widths bring out the padding of QImage lines: 37 grey texels sit in a 40-byte line. The
    // single column and single texel have no left neighbour for the filters.
    const QSize sizes[] = {{1, 1}, {3, 3}, {37, 37}, {37, 3}, {1, 37}};
    for (const Case& c : cases) {
        for (const QSize& size : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " at " << size.width() << " x " << size.height());
            const QImage image = texture(size.width(), size.height(), c.format, 7);
            QString error;
            const QByteArray png = PngEncoder::encode(image, error);
            ASSERT_FALSE(png.isEmpty()) << error.toStdString();

            const Decoded stream = inflateStream(png);
            EXPECT_EQ(stream.width, size.width());
            EXPECT_EQ(stream.height, size.height());
            EXPECT_EQ(stream.colourType, c.colourType);
            EXPECT_EQ(stream.bitDepth, c.bitDepth);

            const QImage back = QImage::fromData(png, "PNG");
            ASSERT_FALSE(back.isNull());
            ASSERT_EQ(back.size(), image.size());
            // pixel() returns eight bits a channel and would hide a wrong low byte, so 16-bit rows
            // are compared as raw memory, over 2 * width bytes to leave the padding out.
            if (c.format == QImage::Format_Grayscale16) {
                const QImage back16 = back.convertToFormat(QImage::Format_Grayscale16);
                for (int y = 0; y < image.height(); ++y)
                    ASSERT_EQ(std::memcmp(back16.constScanLine(y), image.constScanLine(y), size_t(2 * image.width())), 0) << "row " << y;
                continue;
            }
            EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel());
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    ASSERT_EQ(back.pixel(x, y), image.pixel(x, y)) << x << ", " << y;
            }
        }
    }
}

TEST(PngEncoderTest, GreyAlphaRowsWithPaddingDecodeTexelForTexel)
{
    for (const int size : {1, 3, 37}) {
        SCOPED_TRACE(size);
        // The stride is odd at each size, 7 bytes for one texel, so rows also start at odd
        // addresses. The 0x55 filling between them would spoil the picture if it were taken for
        // texels.
        const qsizetype stride = 2 * size + 5; // rows padded beyond their texels
        QByteArray bytes(stride * size, '\x55');
        QRandomGenerator rng(size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Neither channel wraps: grey reaches at most 36 * 6 + 36 + 2 = 254, and alpha
                // falls no lower than 255 - 108 - 36 = 111.
                bytes[y * stride + 2 * x] = char(x * 6 + y + rng.bounded(3));
                bytes[y * stride + 2 * x + 1] = char(255 - x * 3 - y);
            }
        }
        // Rows points into bytes and takes stride, width, height and layout after it, so bytes has
        // to stay alive and unresized until encode returns.
        const PngEncoder::Rows rows{reinterpret_cast<const uchar*>(bytes.constData()), stride, size, size,
                                    PngEncoder::Layout::GreyAlpha8};
        QString error;
        const QByteArray png = PngEncoder::encode(rows, error);
        ASSERT_FALSE(png.isEmpty()) << error.toStdString();
        EXPECT_EQ(inflateStream(png).colourType, 4);
        const QImage back = QImage::fromData(png, "PNG");
        ASSERT_EQ(back.size(), QSize(size, size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int grey = uchar(bytes[y * stride + 2 * x]), alpha = uchar(bytes[y * stride + 2 * x + 1]);
                // Qt gives grey with alpha back as a colour image, with the grey value in all
                // three channels.
                ASSERT_EQ(back.pixel(x, y), qRgba(grey, grey, grey, alpha)) << x << ", " << y;
            }
        }
    }
}

// The filter of a short row is the one whose filtered bytes, read as signed values, sum lowest in
// magnitude (the lower filter type on a tie): checked against that rule computed here, on rows made
// to suit each filter in turn, and every filter's arithmetic is checked by Qt's reader.
TEST(PngEncoderTest, ChoosesTheCheapestFilterPerRowAndEveryFilterDecodes)
{
    constexpr int kWidth = 37, kBpp = 4, kRowBytes = kWidth * kBpp;
    auto paeth = [](int a, int b, int c) {
        // The order of the comparisons matters: on a tie the left neighbour wins, then the one
        // above, as the format requires.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    std::vector<std::vector<uchar>> rows;
    QRandomGenerator rng(3);
    // Noise rows cut the tie to what came before, so the row built next cannot lean on an older
    // pattern.
    auto noise = [&] {
        std::vector<uchar> row(kRowBytes);
        for (uchar& b : row)
            b = uchar(rng.bounded(256));
        return row;
    };
    // Builds a row from left to right, handing the function the left, upper and upper-left bytes
    // and the index. The left byte comes from the row being built, so a row can follow a filter's
    // own prediction exactly. At least one row must exist already.
    auto derived = [&](auto value) {
        const std::vector<uchar>& prev = rows.back();
        std::vector<uchar> row(kRowBytes);
        for (int i = 0; i < kRowBytes; ++i)
            row[i] = uchar(value(i >= kBpp ? row[i - kBpp] : 0, prev[i], i >= kBpp ? prev[i - kBpp] : 0, i));
        return row;
    };
    rows.push_back(std::vector<uchar>(kRowBytes, 0)); // nothing to gain from any filter: None
    rows.push_back(noise());
    // The first texel starts at 120 to 123 and each later byte is its left neighbour plus 1, so
    // Sub costs 486 + 144 = 630, far less than predicting from the noise above.
    rows.push_back(derived([](int a, int, int, int i) { return i < kBpp ? 120 + i : a + 1; })); // Sub
    // An exact copy of the row above leaves Up with nothing but zeros.
    rows.push_back(rows.back());                                                               // Up
    rows.push_back(noise());
    // Each byte equals the Average prediction, rounding down included, so that filter also leaves
    // only zeros.
    rows.push_back(derived([](int a, int b, int, int) { return (a + b) >> 1; })); // Average
    // A diagonal edge over a ramp, the kind of content Paeth predicts best.
    for (int r = 0; r < 6; ++r) {
        // The edge moves two texels to the right with each row, from x = 12 to x = 22, so neither
        // the left nor the upper neighbour alone predicts both sides of it.
        rows.push_back(derived([&](int, int, int, int i) {
            const int x = i / kBpp;
            return x > 12 + 2 * r ? 40 + 3 * x + (i % kBpp) * 20 : 220 - 5 * r - (i % kBpp) * 30;
        }));
    }
    rows.push_back(noise());

    std::vector<uchar> bytes;
    for (const std::vector<uchar>& row : rows)
        bytes.insert(bytes.end(), row.begin(), row.end());
    const int height = int(rows.size());
    const PngEncoder::Rows input{bytes.data(), kRowBytes, kWidth, height, PngEncoder::Layout::Rgba8};
    QString error;
    const QByteArray png = PngEncoder::encode(input, error);
    ASSERT_FALSE(png.isEmpty()) << error.toStdString();

    const Decoded stream = inflateStream(png);
    // One filter byte and 148 texel bytes make 149 a row; the 13 rows come to 1937 bytes.
    ASSERT_EQ(stream.filteredRows.size(), height * (kRowBytes + 1));
    const std::vector<uchar> zero(kRowBytes, 0);
    std::set<int> used;
    for (int y = 0; y < height; ++y) {
        // The first row has nothing above it and is filtered against zeros.
        const std::vector<uchar>& prev = y > 0 ? rows[size_t(y - 1)] : zero;
        const std::vector<uchar>& cur = rows[size_t(y)];
        int cheapest = 0;
        long bestCost = LONG_MAX;
        for (int f = 0; f < 5; ++f) {
            long cost = 0;
            for (int i = 0; i < kRowBytes; ++i) {
                // The neighbours are original texels, not filtered bytes, so each row can be
                // judged without knowing the filter chosen for the one before.
                const int a = i >= kBpp ? cur[i - kBpp] : 0, b = prev[i], c = i >= kBpp ? prev[i - kBpp] : 0;
                const int predicted[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
                // The difference wraps to a byte and is then read as signed: 250 stands for -6 and
                // costs 6, while 100 costs 100.
                cost += std::abs(int(int8_t(uchar(cur[i] - predicted[f]))));
            }
            // The strict comparison keeps the lower type on a tie. In the zero row at the top each
            // filter costs 0, so None is expected.
            if (cost < bestCost) {
                bestCost = cost;
                cheapest = f;
            }
        }
        const int chosen = uchar(stream.filteredRows[y * (kRowBytes + 1)]);
        EXPECT_EQ(chosen, cheapest) << "row " << y;
        used.insert(chosen);
    }
    // Matching choices prove little if one filter never wins, so this guards the made-up rows
    // themselves against later edits.
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4})) << "the rows no longer exercise every filter";

    const QImage back = QImage::fromData(png, "PNG");
    ASSERT_EQ(back.size(), QSize(kWidth, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uchar* p = &rows[size_t(y)][size_t(x) * kBpp];
            ASSERT_EQ(back.pixel(x, y), qRgba(p[0], p[1], p[2], p[3])) << x << ", " << y;
        }
    }
}

// Long rows are judged on a sample; an 8192-texel-square texture must still come back whole.
TEST(PngEncoderTest, LargeGreyTextureDecodesTexelForTexel)
{
    constexpr int kSize = 8192;
    QImage image(kSize, kSize, QImage::Format_Grayscale8);
    QRandomGenerator rng(11);
    for (int y = 0; y < kSize; ++y) {
        uchar* line = image.scanLine(y);
        // The sum goes beyond 255 in places and wraps. The slow ramps and the large block give
        // long stretches of equal bytes, and the step of 90 gives a hard edge.
        for (int x = 0; x < kSize; ++x)
            line[x] = uchar((x >> 5) + (y >> 6) + (y > kSize / 2 && x > kSize / 3 ? 90 : 0));
        // Up to 64 texels a row have their low three bits changed; a draw of 0 changes nothing,
        // and a position may come up twice.
        for (int i = 0; i < 64; ++i) // sparse grain
            line[rng.bounded(kSize)] ^= uchar(rng.bounded(8));
    }
    QString error;
    const QByteArray png = PngEncoder::encode(image, error);
    ASSERT_FALSE(png.isEmpty()) << error.toStdString();
    // Qt's reader refuses images above its allocation limit, 128 MB by default.
    const int previousLimit = QImageReader::allocationLimit();
    // Qt counts at least four bytes a texel against the limit, even for grey, so 8192 x 8192 comes
    // to 256 MB.
    QImageReader::setAllocationLimit(1024);
    const QImage back = QImage::fromData(png, "PNG");
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the raised limit to the tests after it.
    QImageReader::setAllocationLimit(previousLimit);
    ASSERT_EQ(back.size(), image.size());
    ASSERT_EQ(back.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < kSize; ++y)
        ASSERT_EQ(std::memcmp(back.constScanLine(y), image.constScanLine(y), kSize), 0) << "row " << y;
}

TEST(PngEncoderTest, RefusesWhatItCannotWriteWithAReason)
{
    // The cases with a pointer share these 8 bytes, so the refusal has to come from the
    // description of the rows and not from reading as many texels as it claims.
    const uchar texel[8] = {};
    struct Case
    {
        const char* what;
        PngEncoder::Rows rows;
    };
    // Each entry breaks one rule and keeps to the others where it can. Two RGB texels need 6
    // bytes, so a stride of 5 is too short. The "too large" entry has a stride that fits its
    // width, leaving the total size as the ground for refusal; the widening cast comes before the
    // multiplication, which would overflow an int.
    const Case cases[] = {
        {"no texels", {nullptr, 4, 1, 1, PngEncoder::Layout::Rgba8}},
        {"zero width", {texel, 4, 0, 1, PngEncoder::Layout::Rgba8}},
        {"negative height", {texel, 4, 1, -1, PngEncoder::Layout::Rgba8}},
        {"no such layout", {texel, 4, 1, 1, PngEncoder::Layout(5)}},
        {"rows shorter than the width", {texel, 5, 2, 1, PngEncoder::Layout::Rgb8}},
        // Caught before anything is allocated or read.
        {"too large", {texel, qsizetype(INT_MAX) * 4, INT_MAX, INT_MAX, PngEncoder::Layout::Rgba8}},
        // Qt's reader would refuse to open it again.
        {"wider than readers accept", {texel, 1000001, 1000001, 1, PngEncoder::Layout::Grey8}},
        {"taller than readers accept", {texel, 1, 1, 1000001, PngEncoder::Layout::Grey8}},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_TRUE(PngEncoder::encode(c.rows, error).isEmpty()) << c.what;
        // An empty result alone is not enough: callers show the error text, so each refusal has to
        // fill it in.
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }

    // A null image, premultiplied colour, 16-bit RGBA and a palette: none has a matching layout.
    const QImage images[] = {
        QImage(),
        QImage(2, 2, QImage::Format_ARGB32_Premultiplied),
        QImage(2, 2, QImage::Format_RGBA64),
        QImage(2, 2, QImage::Format_Indexed8),
    };
    for (const QImage& image : images) {
        QString error;
        EXPECT_TRUE(PngEncoder::encode(image, error).isEmpty()) << int(image.format());
        EXPECT_FALSE(error.isEmpty()) << int(image.format());
        PngEncoder::Layout layout;
        // The lookup has to agree with encode about which formats are refused. The layout variable
        // is not read after a false result.
        EXPECT_FALSE(PngEncoder::layoutForFormat(image.format(), layout)) << int(image.format());
    }
}

} // namespace
