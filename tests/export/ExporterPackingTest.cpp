/*
 * Checks how the exporter packs four source slots into one image, at 8 and at 16 bits per
 * component. The oracle functions do the same packing one pixel at a time: a slot is read as a
 * float, green is optionally flipped, and the value is then encoded to an integer code. One test
 * compares the exporter with this oracle over combinations of ramp images, slot arrangements and
 * settings, and reports the first differing component. The other tests use worked numbers instead,
 * so a mistake shared by the oracle and the exporter can still show. They also cover result
 * formats, refused sizes and 16-bit precision.
 */
#include "export/Exporter.h"

#include "model/BakedMap.h"
#include "ExportSourceFixture.h"

#include <QColor>
#include <QRgba64>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using test::src;

// ---- The packing read literally, one pixel at a time: the oracle of the table-driven packing ----

const QImage* oracleUsable(const std::vector<QImage>& images, int index, int N)
{
    // The index is tested before it is cast to size_t. The fixture's default of -1 therefore means
    // "no image", and an index equal to the list size is already out of range.
    if (index < 0 || index >= static_cast<int>(images.size()))
        return nullptr;
    const QImage& image = images[static_cast<size_t>(index)];
    // An image of another size counts as missing; it is neither scaled nor cropped. The returned
    // pointer refers into the caller's vector, which must outlive its use.
    return image.isNull() || image.width() != N || image.height() != N ? nullptr : &image;
}

// Reads through QImage::pixel, which accepts any format and yields 8-bit, non-premultiplied
// components. A 16-bit image therefore loses its low bits here. The component must be 0 to 3, in
// the order R, G, B, A.
float component8(const QImage& image, int x, int y, int component)
{
    const QRgb p = image.pixel(x, y);
    const int values[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
    return static_cast<float>(values[component]) / 255.0f;
}

// Tells which images may be read directly as QRgba64 words. The premultiplied 64-bit format is
// left out on purpose: its stored words are scaled by alpha, so it goes through component8
// instead.
bool isRgba64(const QImage& image)
{
    return image.format() == QImage::Format_RGBX64 || image.format() == QImage::Format_RGBA64;
}

// Reads the stored 16-bit words without rounding. The caller must have checked the format, because
// the scan line is reinterpreted without any conversion. For a grey image the component is
// ignored.
float component16(const QImage& image, int x, int y, int component)
{
    if (image.format() == QImage::Format_Grayscale16)
        return static_cast<float>(reinterpret_cast<const quint16*>(image.constScanLine(y))[x]) / 65535.0f;
    const QRgba64 p = reinterpret_cast<const QRgba64*>(image.constScanLine(y))[x];
    // Only three entries, so the component must be 0 to 2. Alpha is not needed: the callers ask
    // for red of a mesh map or for a normal component.
    const quint16 values[3] = {p.red(), p.green(), p.blue()};
    return static_cast<float>(values[component]) / 65535.0f;
}

// The images one packing may draw on. Sources address both lists by position, so a null image has
// to stay as a placeholder or the later indices would shift.
struct OracleInputs
{
    std::vector<QImage> channels;
    std::vector<QImage> baked;
    QImage normal;
};

// Evaluates one slot at one pixel. Image sources give 0 to 1, but a constant may lie outside that
// range and is only clamped later, in oracleEncode. The deep flag affects mesh maps and the final
// normal; channels are read at 8 bits either way.
float oracleRead(const ExportSource& s, const OracleInputs& in, int N, int x, int y, bool deep)
{
    switch (s.kind) {
    case K::Constant:
        // NaN becomes 0 here, before any flip, so a flipped NaN ends as 1. Infinities pass through
        // and saturate when encoded.
        return std::isnan(s.constant) ? 0.0f : s.constant;
    case K::ChannelR:
    case K::ChannelG:
    case K::ChannelB:
    case K::ChannelA: {
        const QImage* image = oracleUsable(in.channels, s.channelIndex, N);
        // The cast relies on the four channel kinds being numbered 1 to 4 in R, G, B, A order:
        // ChannelB is 3, which gives component 2.
        return image ? component8(*image, x, y, static_cast<int>(s.kind) - 1) : 0.0f;
    }
    case K::BakedMapR: {
        const QImage* image = oracleUsable(in.baked, s.bakedMapIndex, N);
        // Position 2 is the ambient occlusion map. Without it the value is 1, meaning nothing is
        // occluded; another missing map reads 0.
        if (!image)
            return s.bakedMapIndex == 2 ? 1.0f : 0.0f;
        // The full 16 bits are used only for a 16-bit output and only from formats component16 can
        // read. Anything else falls through to the 8-bit read.
        if (deep && (image->format() == QImage::Format_Grayscale16 || isRgba64(*image)))
            return component16(*image, x, y, 0);
        return component8(*image, x, y, 0);
    }
    case K::OneMinusChannelR: {
        const QImage* image = oracleUsable(in.channels, s.channelIndex, N);
        // A missing channel gives 0, not 1 - 0 = 1. The inversion applies only when there is an
        // image to invert.
        return image ? 1.0f - component8(*image, x, y, 0) : 0.0f;
    }
    case K::FinalNormalR:
    case K::FinalNormalG:
    case K::FinalNormalB: {
        // The normal kinds are numbered 7 to 9, so this yields component 0, 1 or 2.
        const int c = static_cast<int>(s.kind) - 7;
        const QImage& n = in.normal;
        // Without a usable normal image the slot reads the flat normal (0.5, 0.5, 1), which
        // encodes to 128, 128, 255 at 8 bits.
        if (n.isNull() || n.width() != N || n.height() != N)
            return c == 2 ? 1.0f : 0.5f;
        return deep && isRgba64(n) ? component16(n, x, y, c) : component8(n, x, y, c);
    }
    default:
        return 0.0f;
    }
}

// Turns a slot value into an integer code from 0 to M, where M is 255 or 65535. Clamping comes
// first, so infinities never reach the cast to int. roundf rounds halves away from zero: 0.5 * 255
// = 127.5 gives 128.
int oracleEncode(float v, bool srgb, float M)
{
    if (v < 0.0f)
        return 0;
    if (v > 1.0f)
        return static_cast<int>(M);
    if (srgb) {
        // The linear segment of the sRGB curve, including its end point: 0.0031308 * 12.92 * 255
        // is about 10.3, so the code is 10.
        if (v <= 0.0031308f)
            return static_cast<int>(roundf(12.92f * v * M));
        // The power segment, with 1/2.4 as exponent. For v = 0.2, e is about 0.4845, and times 255
        // that rounds to 124.
        const float e = 1.055f * powf(v, 0.41666666f) - 0.055f;
        // Float rounding near v = 1 could push e slightly past 1, so it is clamped again before
        // the cast.
        return e < 0.0f ? 0 : e > 1.0f ? static_cast<int>(M) : static_cast<int>(roundf(e * M));
    }
    return static_cast<int>(roundf(v * M));
}

// Builds the complete expected image. The format depends on both depth and writeAlpha, and it must
// match the exporter's choice because firstDifference compares formats before it looks at pixels.
QImage oraclePack(const ExportOutput& out, const OracleInputs& in, int N, bool deep)
{
    const float M = deep ? 65535.0f : 255.0f;
    QImage image(N, N,
                 deep ? (out.writeAlpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                      : (out.writeAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888));
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            float v[4];
            for (int s = 0; s < 4; ++s)
                v[s] = oracleRead(out.channels[static_cast<size_t>(s)], in, N, x, y, deep);
            // The flip works on the linear value, before clamping and sRGB encoding. Flipping the
            // finished code would give another result under sRGB. A constant of 1.5 becomes -0.5
            // and so encodes to 0.
            if (out.flipNormalY)
                v[1] = 1.0f - v[1];
            // Only the value 1 selects sRGB; any other number, such as the 7 used in the
            // comparison test, is packed as linear.
            const bool srgb = out.colorSpace == 1;
            const int r = oracleEncode(v[0], srgb, M), g = oracleEncode(v[1], srgb, M),
                      b = oracleEncode(v[2], srgb, M);
            // Alpha is encoded linearly even in an sRGB output. When alpha is not written, slot 3
            // is ignored and the code is full opacity.
            const int a = out.writeAlpha ? oracleEncode(v[3], false, M) : static_cast<int>(M);
            if (deep) {
                // The words are written directly because setPixel takes a QRgb, which has only 8
                // bits per component.
                quint16* row = reinterpret_cast<quint16*>(image.scanLine(y));
                row[4 * x] = static_cast<quint16>(r);
                row[4 * x + 1] = static_cast<quint16>(g);
                row[4 * x + 2] = static_cast<quint16>(b);
                row[4 * x + 3] = static_cast<quint16>(a);
            } else {
                image.setPixel(x, y, qRgba(r, g, b, a));
            }
        }
    }
    return image;
}

// ---- Fixtures ----

// Pixel (x, y) of a 16 x 16 image carries code c = x + 16y; component i holds c shifted by 85 i, so
// every component passes through all 256 codes and a mixed-up component shows.
int code(int x, int y, int i)
{
    // The mask wraps the shifted code. Pixel (1, 2) has code 33 in component 0 and 118 in
    // component 1; pixel (15, 15) has 255, then 340 & 255 = 84.
    return (x + 16 * y + 85 * i) & 255;
}

QImage ramp8(QImage::Format format)
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, qRgba(code(x, y, 0), code(x, y, 1), code(x, y, 2), code(x, y, 3)));
    // Conversion may change values, for instance by dropping alpha or premultiplying. That does
    // not disturb the comparison, since the oracle and the exporter are given the same converted
    // image.
    return format == QImage::Format_RGBA8888 ? image : image.convertToFormat(format);
}

// 16-bit components: the code in the high byte and a varying low byte, so 8-bit reads must round.
QImage ramp16(QImage::Format format)
{
    QImage image(16, 16, format);
    for (int y = 0; y < 16; ++y) {
        quint16* row = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < 16; ++x) {
            // The largest word is 255 * 256 + 255 = 65535, so the cast loses nothing. For pixel
            // (1, 2) and i = 0 the word is 33 * 256 + 59 = 8507.
            const auto word = [&](int i) {
                return static_cast<quint16>(code(x, y, i) * 256 + ((x * 37 + y * 11 + i) & 255));
            };
            // Grey has one word per pixel and the 64-bit formats have four. The format passed in
            // must be one of these, or the row would be indexed wrongly.
            if (format == QImage::Format_Grayscale16) {
                row[x] = word(0);
            } else {
                for (int i = 0; i < 4; ++i)
                    row[4 * x + i] = word(i);
            }
        }
    }
    return image;
}

// Returns an empty string when the images are equal, otherwise a description of the first mismatch
// in row order, so a failed expectation names the place.
std::string firstDifference(const QImage& expected, const QImage& actual)
{
    if (actual.isNull())
        return "the result is null";
    if (expected.format() != actual.format() || expected.size() != actual.size())
        return "format or size differs: " + std::to_string(actual.format()) + " " +
               std::to_string(actual.width()) + "x" + std::to_string(actual.height());
    // Counts only pixel bytes. Scan lines can end in padding whose content is undefined, so
    // comparing bytesPerLine bytes could report false differences.
    const int rowBytes = expected.width() * expected.depth() / 8;
    const int componentBytes = expected.depth() == 64 ? 2 : 1;
    for (int y = 0; y < expected.height(); ++y) {
        const uchar* e = expected.constScanLine(y);
        const uchar* a = actual.constScanLine(y);
        for (int i = 0; i < rowBytes; i += componentBytes) {
            if (std::memcmp(e + i, a + i, static_cast<size_t>(componentBytes)) != 0) {
                const int pixelBytes = expected.depth() / 8;
                // Converts the byte offset back to pixel and component. In a 64-bit image, offset
                // 10 is pixel 10 / 8 = 1 and component (10 % 8) / 2 = 1.
                return "pixel (" + std::to_string(i / pixelBytes) + ", " + std::to_string(y) +
                       ") component " + std::to_string((i % pixelBytes) / componentBytes);
            }
        }
    }
    return "";
}

// Slot arrangements that between them put every source kind in every slot position.
const std::vector<std::array<ExportSource, 4>> kArrangements = {
    {src(K::ChannelR, 0), src(K::ChannelG, 1), src(K::ChannelB, 2), src(K::ChannelA, 3)},
    {src(K::OneMinusChannelR, 1), src(K::BakedMapR, -1, 2), src(K::BakedMapR, -1, 3), src(K::ChannelR, 2)},
    {src(K::FinalNormalR), src(K::FinalNormalG), src(K::FinalNormalB), src(K::BakedMapR, -1, 4)},
    {src(K::BakedMapR, -1, 5), src(K::OneMinusChannelR, 3), src(K::Constant, -1, -1, 0.3f),
     src(K::OneMinusChannelR, 0)},
    {src(K::ChannelA, 4), src(K::ChannelB, 5), src(K::FinalNormalG), src(K::FinalNormalB)},
    // Unusable sources: a channel out of range, a missing mesh map, a kind outside 0..9.
    {src(K::ChannelG, 8), src(K::BakedMapR, -1, 6), src(static_cast<K>(10)), src(K::BakedMapR, -1, 9)},
};

// One group of input images, with a name that appears in the failure message.
struct InputSet
{
    const char* name;
    OracleInputs inputs;
};

// Each set has six channels and six mesh maps, so the index 8 and the indices 6 and 9 in the last
// arrangement are out of range. Mesh maps 0 and 1 stay null as placeholders, which puts the
// occlusion map at position 2.
std::vector<InputSet> inputSets()
{
    std::vector<InputSet> sets;
    // What an export run hands over: RGBA8888 channels, 8-bit or 16-bit mesh maps, 8-bit normal.
    sets.push_back(
        {"rgba8888",
         {{ramp8(QImage::Format_RGBA8888), ramp8(QImage::Format_RGBA8888), ramp8(QImage::Format_RGBA8888),
           ramp8(QImage::Format_RGBA8888), ramp8(QImage::Format_RGBA8888), ramp8(QImage::Format_RGBA8888)},
          {QImage(), QImage(), ramp8(QImage::Format_Grayscale8), ramp16(QImage::Format_Grayscale16),
           ramp16(QImage::Format_RGBX64), ramp8(QImage::Format_RGBA8888)},
          ramp8(QImage::Format_RGBA8888)}});
    // Every other way an image can arrive, including formats read through QImage::pixel and an
    // input of the wrong size, which must read as not usable.
    sets.push_back({"mixed",
                    {{ramp8(QImage::Format_ARGB32_Premultiplied), ramp8(QImage::Format_RGB888),
                      ramp16(QImage::Format_Grayscale16), ramp16(QImage::Format_RGBA64),
                      ramp8(QImage::Format_RGB32), ramp8(QImage::Format_ARGB32).copy(0, 0, 15, 16)},
                     {QImage(), QImage(), ramp16(QImage::Format_RGBA64),
                      ramp16(QImage::Format_RGBA64).convertToFormat(QImage::Format_RGBA64_Premultiplied),
                      ramp8(QImage::Format_BGR888), ramp8(QImage::Format_Indexed8)},
                     ramp16(QImage::Format_RGBX64)}});
    // The null normal makes the normal slots fall back to the flat normal, and the null channel 4
    // covers an index that is in range but has no image.
    sets.push_back({"grey and null normal",
                    {{ramp8(QImage::Format_Grayscale8), ramp8(QImage::Format_RGBX8888),
                      ramp8(QImage::Format_RGBA8888_Premultiplied), ramp8(QImage::Format_ARGB32), QImage(),
                      ramp16(QImage::Format_RGBX64)},
                     {QImage(), QImage(), ramp8(QImage::Format_RGB32), ramp8(QImage::Format_Grayscale8),
                      ramp16(QImage::Format_Grayscale16), ramp16(QImage::Format_RGBA64)},
                     QImage()}});
    return sets;
}

// Runs the full product of input sets, arrangements and settings. EXPECT rather than ASSERT lets
// the remaining combinations run after a mismatch.
TEST(ExporterPackingTest, TablePackingEqualsThePerPixelFormulaForEveryCodeAndSetting)
{
    const Exporter exporter;
    int compared = 0;
    for (const InputSet& set : inputSets()) {
        for (size_t a = 0; a < kArrangements.size(); ++a) {
            for (int colorSpace : {0, 1, 7}) {
                for (bool flip : {false, true}) {
                    for (bool alpha : {false, true}) {
                        for (bool deep : {false, true}) {
                            ExportOutput out;
                            out.channels = kArrangements[a];
                            out.colorSpace = static_cast<uint8_t>(colorSpace);
                            out.flipNormalY = flip;
                            out.writeAlpha = alpha;
                            const OracleInputs& in = set.inputs;
                            const QImage actual =
                                deep ? exporter.assembleOutput16(out, in.channels, in.baked, in.normal, 16)
                                     : exporter.assembleOutput(out, in.channels, in.baked, in.normal, 16);
                            const std::string diff = firstDifference(oraclePack(out, in, 16, deep), actual);
                            EXPECT_EQ(diff, "")
                                << set.name << ", arrangement " << a << ", space " << colorSpace << ", flip "
                                << flip << ", alpha " << alpha << ", 16-bit " << deep;
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // Guards against the loops silently covering less: 3 sets, 6 arrangements, 3 colour spaces and
    // 8 flag combinations make 432. Adding a set or an arrangement means changing this product.
    EXPECT_EQ(compared, 3 * 6 * 3 * 2 * 2 * 2);
}

// One slot set evaluated without images (or with one), against hand-worked codes.
struct NumericCase
{
    const char* name;
    std::array<ExportSource, 4> sources;
    int colorSpace;
    bool flip;
    bool alpha;
    bool deep;
    // Without alpha the 8-bit cases expect 255 here as well.
    std::array<int, 4> expected; // R, G, B, A (A is 65535 for 16-bit without alpha)
};

// The expected codes are literals and do not come from oracleEncode, so they pin the rules
// independently of it.
TEST(ExporterPackingTest, WorkedValuesSaturationFlatNormalAndUnbakedOcclusion)
{
    const auto c = [](float v) { return src(K::Constant, -1, -1, v); };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Some of the arithmetic: linear 0.2 * 255 = 51; alpha 0.002 * 255 = 0.51 rounds to 1 while
    // the same value in sRGB red gives 7; flat 0.5 * 65535 = 32767.5 rounds to 32768; a flipped
    // NaN goes to 0, then 1, then 65535.
    const std::vector<NumericCase> cases = {
        {"linear constants",
         {c(0.2f), c(0.4f), c(0.6f), c(1.0f)},
         0,
         false,
         true,
         false,
         {51, 102, 153, 255}},
        {"sRGB constants, alpha linear",
         {c(0.2f), c(0.4f), c(0.6f), c(1.0f)},
         1,
         false,
         true,
         false,
         {124, 170, 203, 255}},
        {"sRGB linear segment",
         {c(0.002f), c(0.0031308f), c(0.0f), c(0.002f)},
         1,
         false,
         true,
         false,
         {7, 10, 0, 1}},
        {"saturation linear",
         {c(-0.5f), c(1.5f), c(-0.5f), c(1.5f)},
         0,
         false,
         true,
         false,
         {0, 255, 0, 255}},
        {"saturation sRGB", {c(-0.5f), c(1.5f), c(1.0f), c(-0.5f)}, 1, false, true, false, {0, 255, 255, 0}},
        {"saturation 16-bit",
         {c(-0.5f), c(1.5f), c(1.5f), c(1.5f)},
         1,
         false,
         true,
         true,
         {0, 65535, 65535, 65535}},
        {"flip of a constant 0",
         {c(0.0f), c(0.0f), c(0.0f), c(1.0f)},
         0,
         true,
         true,
         false,
         {0, 255, 0, 255}},
        {"flip of a constant 0, 16-bit",
         {c(0.0f), c(0.0f), c(0.0f), c(1.0f)},
         0,
         true,
         false,
         true,
         {0, 65535, 0, 65535}},
        {"flat normal",
         {src(K::FinalNormalR), src(K::FinalNormalG), src(K::FinalNormalB), c(1.0f)},
         0,
         false,
         false,
         false,
         {128, 128, 255, 255}},
        {"flat normal, 16-bit",
         {src(K::FinalNormalR), src(K::FinalNormalG), src(K::FinalNormalB), c(1.0f)},
         0,
         false,
         false,
         true,
         {32768, 32768, 65535, 65535}},
        {"missing channels read 0, also one-minus",
         {src(K::ChannelR, 0), src(K::OneMinusChannelR, 1), src(K::ChannelA, 7), c(1.0f)},
         0,
         false,
         true,
         false,
         {0, 0, 0, 255}},
        {"unbaked occlusion is no occlusion",
         {src(K::BakedMapR, -1, 2), src(K::BakedMapR, -1, 2), src(K::BakedMapR, -1, 2),
          src(K::BakedMapR, -1, 2)},
         0,
         false,
         true,
         false,
         {255, 255, 255, 255}},
        {"unbaked occlusion, 16-bit, flipped G",
         {src(K::BakedMapR, -1, 2), src(K::BakedMapR, -1, 2), c(0.0f), src(K::BakedMapR, -1, 2)},
         1,
         true,
         true,
         true,
         {65535, 0, 0, 65535}},
        {"other unbaked maps and the painted AO channel read 0",
         {src(K::BakedMapR, -1, 3), src(K::BakedMapR, -1, 0), src(K::ChannelR, 7), src(K::BakedMapR, -1, 6)},
         0,
         false,
         true,
         false,
         {0, 0, 0, 0}},
        {"non-finite constants", {c(nan), c(inf), c(-inf), c(nan)}, 1, false, true, false, {0, 255, 0, 0}},
        {"NaN flipped", {c(0.0f), c(nan), c(0.0f), c(inf)}, 0, true, true, true, {0, 65535, 0, 65535}},
        {"unknown kind",
         {src(static_cast<K>(200), 0, 2, 1.0f), c(0.5f), c(0.5f), c(0.5f)},
         0,
         false,
         true,
         false,
         {0, 128, 128, 128}},
    };
    const Exporter exporter;
    // Channel 0 and mesh maps other than AO are present but null; AO (2) is missing from the list.
    const std::vector<QImage> channels(2);
    // With two entries, index 2 equals the list size, so this is the first index past the end.
    const std::vector<QImage> baked = {QImage(), QImage()};
    for (const NumericCase& t : cases) {
        ExportOutput out;
        out.channels = t.sources;
        out.colorSpace = static_cast<uint8_t>(t.colorSpace);
        out.flipNormalY = t.flip;
        out.writeAlpha = t.alpha;
        const QImage image = t.deep ? exporter.assembleOutput16(out, channels, baked, QImage(), 2)
                                    : exporter.assembleOutput(out, channels, baked, QImage(), 2);
        // Must stop the test here, because the scan line of a null image cannot be read below.
        ASSERT_FALSE(image.isNull()) << t.name;
        std::array<int, 4> got{};
        if (t.deep) {
            // Pixel (1, 1) is the last of the 2 x 2 image, so a packing that fills only the first
            // row or column would fail.
            const QRgba64 p = reinterpret_cast<const QRgba64*>(image.constScanLine(1))[1];
            got = {p.red(), p.green(), p.blue(), p.alpha()};
        } else {
            const QRgb p = image.pixel(1, 1);
            got = {qRed(p), qGreen(p), qBlue(p), t.alpha ? qAlpha(p) : 255};
        }
        EXPECT_EQ(got, t.expected) << t.name;
    }

    // The same occlusion rule with the map present but null.
    ExportOutput ao;
    // Only red is examined. The value 1 encodes to 255 in linear and in sRGB alike, so the default
    // colour space does not matter.
    ao.channels[0] = src(K::BakedMapR, -1, 2);
    const std::vector<QImage> nullMaps(7);
    EXPECT_EQ(qRed(exporter.assembleOutput(ao, {}, nullMaps, QImage(), 1).pixel(0, 0)), 255);
}

TEST(ExporterPackingTest, ResultFormatsAndRefusedSizes)
{
    const Exporter exporter;
    ExportOutput out;
    // Slot 3 is 0 so that ignoring it and writing it give different alphas: full when writeAlpha
    // is off, 0 when it is on.
    out.channels = {src(K::Constant, -1, -1, 1.0f), src(K::Constant, -1, -1, 0.0f),
                    src(K::Constant, -1, -1, 1.0f), src(K::Constant, -1, -1, 0.0f)};
    out.writeAlpha = false;
    const QImage rgb = exporter.assembleOutput(out, {}, {}, QImage(), 3);
    EXPECT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb.size(), QSize(3, 3));
    // Compares the last row, 9 bytes for 3 pixels. The scan line itself is padded to a multiple of
    // four bytes, so the length must stay at 9.
    EXPECT_EQ(std::memcmp(rgb.constScanLine(2), "\xff\x00\xff\xff\x00\xff\xff\x00\xff", 9), 0)
        << "three bytes per pixel";
    const QImage rgbx = exporter.assembleOutput16(out, {}, {}, QImage(), 3);
    EXPECT_EQ(rgbx.format(), QImage::Format_RGBX64);
    EXPECT_EQ(reinterpret_cast<const QRgba64*>(rgbx.constScanLine(2))[2].alpha(), 65535)
        << "alpha slot ignored";

    out.writeAlpha = true;
    EXPECT_EQ(exporter.assembleOutput(out, {}, {}, QImage(), 3).format(), QImage::Format_RGBA8888);
    const QImage rgba = exporter.assembleOutput16(out, {}, {}, QImage(), 3);
    EXPECT_EQ(rgba.format(), QImage::Format_RGBA64);
    EXPECT_EQ(reinterpret_cast<const QRgba64*>(rgba.constScanLine(2))[2].alpha(), 0);

    // Zero and negative sizes must give a null image. The smallest int is included because
    // negating or multiplying it would overflow.
    for (int n : {0, -1, std::numeric_limits<int>::min()}) {
        EXPECT_TRUE(exporter.assembleOutput(out, {}, {}, QImage(), n).isNull()) << n;
        EXPECT_TRUE(exporter.assembleOutput16(out, {}, {}, QImage(), n).isNull()) << n;
    }
}

// A 16-bit grey mesh map keeps every one of its 65536 values; channel values k/255 become k * 257.
TEST(ExporterPackingTest, SixteenBitPackingKeepsGreyMapsWholeAndWidensChannels)
{
    // Word y * 256 + x runs from 0 to 65535, so each 16-bit value occurs exactly once.
    QImage ramp(256, 256, QImage::Format_Grayscale16);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            reinterpret_cast<quint16*>(ramp.scanLine(y))[x] = static_cast<quint16>(y * 256 + x);
    QImage channel(256, 256, QImage::Format_RGBA8888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            channel.setPixel(x, y, qRgba(x, 0, 0, 255));

    ExportOutput out;
    // The colour space stays at its default, and the expected values below hold only for linear
    // encoding without a flip.
    out.channels = {src(K::BakedMapR, -1, 3), src(K::ChannelR, 0), src(K::Constant), src(K::Constant)};
    out.writeAlpha = false;
    std::vector<QImage> baked(7);
    baked[3] = ramp;
    const QImage packed = Exporter().assembleOutput16(out, {channel}, baked, QImage(), 256);
    ASSERT_EQ(packed.format(), QImage::Format_RGBX64);
    // Mismatches are counted rather than checked one by one, so a fault gives one failure with a
    // total instead of up to 65536 messages.
    int wrongGrey = 0, wrongChannel = 0;
    for (int y = 0; y < 256; ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(packed.constScanLine(y));
        for (int x = 0; x < 256; ++x) {
            wrongGrey += row[x].red() != y * 256 + x;
            // The factor is 65535 / 255 = 257, so an 8-bit 128 must become exactly 32896. A plain
            // shift to the high byte would give 32768.
            wrongChannel += row[x].green() != x * 257;
        }
    }
    EXPECT_EQ(wrongGrey, 0);
    EXPECT_EQ(wrongChannel, 0);
}

} // namespace
