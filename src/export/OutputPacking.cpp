#include "export/OutputPacking.h"

#include "model/BakedMap.h"
#include "model/Channel.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <new>

namespace tsln {

namespace {

constexpr float kSrgbExponent = 0.41666666f; // 1 / 2.4 as a float
constexpr float kSrgbLinearLimit = 0.0031308f;

// The code of a colour value in 0..M: saturated outside 0..1, else linear or through the sRGB curve,
// rounded half away from zero. All in 32-bit floats, in the order the formula is written.
uint32_t encodeColor(float v, bool srgb, float M)
{
    if (v < 0.0f)
        return 0;
    if (v > 1.0f)
        return static_cast<uint32_t>(M);
    if (!srgb)
        return static_cast<uint32_t>(std::roundf(v * M));
    if (v <= kSrgbLinearLimit)
        return static_cast<uint32_t>(std::roundf(12.92f * v * M));
    const float e = 1.055f * powf(v, kSrgbExponent) - 0.055f;
    if (e < 0.0f)
        return 0;
    if (e > 1.0f)
        return static_cast<uint32_t>(M);
    return static_cast<uint32_t>(std::roundf(e * M));
}

// Alpha is never colour-encoded.
uint32_t encodeAlpha(float a, float M)
{
    return encodeColor(a, false, M);
}

// How a slot's value becomes its code: the G flip, then the encoding of its position.
struct SlotEncoding
{
    bool flip = false;
    bool alpha = false;
    bool srgb = false;
    float max = 255.0f;

    uint32_t operator()(float v) const
    {
        if (flip)
            v = 1.0f - v;
        return alpha ? encodeAlpha(v, max) : encodeColor(v, srgb, max);
    }
};

// Where a slot's value comes from once its source has been looked up.
struct SlotSource
{
    enum class Read { Constant, Bits8, Bits16 };
    Read read = Read::Constant;
    float value = 0.0f;            // Constant
    const QImage* image = nullptr; // Bits8 and Bits16
    int component = 0;             // 0 red, 1 green, 2 blue, 3 alpha
    bool oneMinus = false;         // Bits8: 1 - k/255

    // The slot's value for an 8-bit component k or a 16-bit component k.
    float valueOf(uint32_t k) const
    {
        if (read == Read::Bits16)
            return static_cast<float>(k) / 65535.0f;
        const float v = static_cast<float>(k) / 255.0f;
        return oneMinus ? 1.0f - v : v;
    }
};

SlotSource constantSource(float value)
{
    SlotSource s;
    // NaN would make the float-to-integer step undefined; infinities saturate like any large value.
    s.value = std::isnan(value) ? 0.0f : value;
    return s;
}

const QImage* usableImage(const std::vector<QImage>& images, int32_t index, int N)
{
    if (index < 0 || static_cast<size_t>(index) >= images.size())
        return nullptr;
    const QImage& image = images[static_cast<size_t>(index)];
    // Anything but N x N would be read outside its rows.
    if (image.isNull() || image.width() != N || image.height() != N)
        return nullptr;
    return &image;
}

bool isWideRgba(QImage::Format f)
{
    return f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64;
}

SlotSource imageSource(const QImage* image, int component, bool sixteen)
{
    SlotSource s;
    s.read = sixteen ? SlotSource::Read::Bits16 : SlotSource::Read::Bits8;
    s.image = image;
    s.component = component;
    return s;
}

SlotSource resolveSource(const ExportSource& source, const PackingInputs& in, PackingDepth depth)
{
    const bool deep = depth == PackingDepth::Bits16;
    switch (source.kind) {
    case ExportSourceKind::Constant:
        return constantSource(source.constant);
    case ExportSourceKind::ChannelR:
    case ExportSourceKind::ChannelG:
    case ExportSourceKind::ChannelB:
    case ExportSourceKind::ChannelA: {
        const QImage* image = usableImage(in.channelImages, source.channelIndex, in.N);
        const int component = static_cast<int>(source.kind) - static_cast<int>(ExportSourceKind::ChannelR);
        return image ? imageSource(image, component, false) : constantSource(0.0f);
    }
    case ExportSourceKind::BakedMapR: {
        const QImage* image = usableImage(in.bakedImages, source.bakedMapIndex, in.N);
        if (!image) {
            // A map that is not baked yet means no occlusion, not full occlusion.
            const bool ao = source.bakedMapIndex == static_cast<int32_t>(BakedMap::AO);
            return constantSource(ao ? 1.0f : 0.0f);
        }
        const QImage::Format f = image->format();
        return imageSource(image, 0, deep && (f == QImage::Format_Grayscale16 || isWideRgba(f)));
    }
    case ExportSourceKind::OneMinusChannelR: {
        const QImage* image = usableImage(in.channelImages, source.channelIndex, in.N);
        if (!image)
            return constantSource(0.0f);
        SlotSource s = imageSource(image, 0, false);
        s.oneMinus = true;
        return s;
    }
    case ExportSourceKind::FinalNormalR:
    case ExportSourceKind::FinalNormalG:
    case ExportSourceKind::FinalNormalB: {
        const int component =
            static_cast<int>(source.kind) - static_cast<int>(ExportSourceKind::FinalNormalR);
        const QImage& n = in.finalNormal;
        if (n.isNull() || n.width() != in.N || n.height() != in.N)
            return constantSource(component == 2 ? 1.0f : 0.5f); // the flat normal
        return imageSource(&n, component, deep && isWideRgba(n.format()));
    }
    }
    return constantSource(0.0f);
}

// Byte positions of R, G, B and A inside a pixel for the formats whose components are plain bytes
// that QImage::pixel returns unchanged; -1 where pixel() reports 255. Other formats are read
// through pixel() itself, so every format reads exactly as the per-pixel form reads it.
struct ByteLayout
{
    int bytesPerPixel = 0;
    std::array<int, 4> offset{};
};

bool byteLayout(QImage::Format f, ByteLayout& layout)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr std::array<int, 4> kArgb32 = {2, 1, 0, 3};
#else
    constexpr std::array<int, 4> kArgb32 = {1, 2, 3, 0};
#endif
    switch (f) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        layout = {4, {0, 1, 2, 3}};
        return true;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        layout = {4, kArgb32};
        return true;
    case QImage::Format_RGB32:
        layout = {4, {kArgb32[0], kArgb32[1], kArgb32[2], -1}};
        return true;
    case QImage::Format_RGB888:
        layout = {3, {0, 1, 2, -1}};
        return true;
    case QImage::Format_BGR888:
        layout = {3, {2, 1, 0, -1}};
        return true;
    case QImage::Format_Grayscale8:
        layout = {1, {0, 0, 0, -1}};
        return true;
    default:
        return false;
    }
}

// out[x * OutStep] = table[in[x * inStep]] for one row; the usual steps are spelled out so the
// compiler sees constant strides.
template <typename Out, int OutStep, typename In>
void gatherRow(Out* out, const In* in, int inStep, const Out* table, int n)
{
    switch (inStep) {
    case 1:
        for (int x = 0; x < n; ++x)
            out[x * OutStep] = table[in[x]];
        break;
    case 3:
        for (int x = 0; x < n; ++x)
            out[x * OutStep] = table[in[x * 3]];
        break;
    case 4:
        for (int x = 0; x < n; ++x)
            out[x * OutStep] = table[in[x * 4]];
        break;
    default:
        for (int x = 0; x < n; ++x)
            out[x * OutStep] = table[in[x * inStep]];
        break;
    }
}

template <typename Out, int OutStep> void fillRow(Out* out, Out code, int n)
{
    for (int x = 0; x < n; ++x)
        out[x * OutStep] = code;
}

// One slot ready for the pixel loop: a constant code, or a table of codes and where its inputs lie.
template <typename Out> struct SlotPlan
{
    enum class Kind { Constant, Bytes, PixelBytes, Words };
    Kind kind = Kind::Constant;
    Out code = 0;
    std::vector<Out> table;
    const QImage* image = nullptr;
    int offset = 0; // Bytes: byte offset; Words: component; PixelBytes: bit shift inside a QRgb
    int step = 1;   // Bytes: bytes per pixel; Words: components per pixel
};

constexpr std::array<int, 4> kQRgbShift = {16, 8, 0, 24}; // red, green, blue, alpha inside a QRgb

bool hasWordComponents(QImage::Format f)
{
    return f == QImage::Format_Grayscale16 || f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64 ||
           f == QImage::Format_RGBA64_Premultiplied;
}

// What QImage::pixel reports, as 8 bits, for each of the 65536 values of one component of a
// 16-bit format: asked of Qt itself through a probe row holding every value once, so the table
// reads exactly as pixel() does. Empty when the probe cannot be allocated.
std::vector<uint8_t> eightBitReadings(QImage::Format format, int component)
{
    QImage probe(65536, 1, format);
    if (probe.isNull())
        return {};
    const bool grey = format == QImage::Format_Grayscale16;
    auto* words = reinterpret_cast<uint16_t*>(probe.scanLine(0));
    for (uint32_t k = 0; k < 65536; ++k) {
        for (int i = 0; i < (grey ? 1 : 4); ++i)
            words[(grey ? 1 : 4) * k + static_cast<uint32_t>(i)] = static_cast<uint16_t>(k);
    }
    std::vector<uint8_t> readings(65536);
    const int shift = kQRgbShift[static_cast<size_t>(component)];
    for (int k = 0; k < 65536; ++k)
        readings[static_cast<size_t>(k)] = static_cast<uint8_t>(probe.pixel(k, 0) >> shift);
    return readings;
}

// A slot reading one 16-bit component per pixel; `toInput` maps the stored word to the value the
// source formula takes (the word itself, or its 8-bit reading).
template <typename Out, typename ToInput>
SlotPlan<Out> wordsPlan(const SlotSource& source, const SlotEncoding& encoding, ToInput toInput)
{
    SlotPlan<Out> plan;
    plan.kind = SlotPlan<Out>::Kind::Words;
    plan.image = source.image;
    const bool grey = source.image->format() == QImage::Format_Grayscale16;
    plan.offset = grey ? 0 : source.component;
    plan.step = grey ? 1 : 4;
    plan.table.resize(65536);
    for (uint32_t k = 0; k < 65536; ++k)
        plan.table[k] = static_cast<Out>(encoding(source.valueOf(toInput(k))));
    return plan;
}

template <typename Out> SlotPlan<Out> planSlot(const SlotSource& source, const SlotEncoding& encoding)
{
    SlotPlan<Out> plan;
    if (source.read == SlotSource::Read::Constant) {
        plan.code = static_cast<Out>(encoding(source.value));
        return plan;
    }
    if (source.read == SlotSource::Read::Bits16)
        return wordsPlan<Out>(source, encoding, [](uint32_t k) { return k; });
    const QImage::Format format = source.image->format();
    if (hasWordComponents(format)) {
        const std::vector<uint8_t> readings = eightBitReadings(format, source.component);
        if (!readings.empty())
            return wordsPlan<Out>(source, encoding, [&](uint32_t k) { return uint32_t{readings[k]}; });
    }
    ByteLayout layout;
    if (byteLayout(format, layout)) {
        const int offset = layout.offset[static_cast<size_t>(source.component)];
        if (offset < 0) {
            plan.code = static_cast<Out>(encoding(source.valueOf(255)));
            return plan;
        }
        plan.kind = SlotPlan<Out>::Kind::Bytes;
        plan.offset = offset;
        plan.step = layout.bytesPerPixel;
    } else {
        plan.kind = SlotPlan<Out>::Kind::PixelBytes;
        plan.offset = kQRgbShift[static_cast<size_t>(source.component)];
    }
    plan.image = source.image;
    plan.table.resize(256);
    for (uint32_t k = 0; k < 256; ++k)
        plan.table[k] = static_cast<Out>(encoding(source.valueOf(k)));
    return plan;
}

// Fills slot s of every pixel of every row, one slot at a time per row.
template <typename Out, int OutStep>
void packRows(QImage& result, const std::vector<SlotPlan<Out>>& plans, int N)
{
    std::vector<uint8_t> pixelBytes;
    for (const SlotPlan<Out>& plan : plans) {
        if (plan.kind == SlotPlan<Out>::Kind::PixelBytes)
            pixelBytes.resize(static_cast<size_t>(N));
    }
    for (int y = 0; y < N; ++y) {
        Out* row = reinterpret_cast<Out*>(result.scanLine(y));
        for (size_t s = 0; s < plans.size(); ++s) {
            const SlotPlan<Out>& plan = plans[s];
            Out* out = row + s;
            switch (plan.kind) {
            case SlotPlan<Out>::Kind::Constant:
                fillRow<Out, OutStep>(out, plan.code, N);
                break;
            case SlotPlan<Out>::Kind::Bytes:
                gatherRow<Out, OutStep>(out, plan.image->constScanLine(y) + plan.offset, plan.step,
                                        plan.table.data(), N);
                break;
            case SlotPlan<Out>::Kind::PixelBytes:
                for (int x = 0; x < N; ++x)
                    pixelBytes[static_cast<size_t>(x)] =
                        static_cast<uint8_t>(plan.image->pixel(x, y) >> plan.offset);
                gatherRow<Out, OutStep>(out, pixelBytes.data(), 1, plan.table.data(), N);
                break;
            case SlotPlan<Out>::Kind::Words:
                gatherRow<Out, OutStep>(
                    out, reinterpret_cast<const uint16_t*>(plan.image->constScanLine(y)) + plan.offset,
                    plan.step, plan.table.data(), N);
                break;
            }
        }
    }
}

template <typename Out>
std::vector<SlotPlan<Out>> planSlots(const ExportOutput& output, const PackingInputs& inputs,
                                     PackingDepth depth, int slotCount)
{
    const float max = depth == PackingDepth::Bits16 ? 65535.0f : 255.0f;
    std::vector<SlotPlan<Out>> plans;
    for (int s = 0; s < slotCount; ++s) {
        SlotEncoding encoding;
        encoding.flip = s == 1 && output.flipNormalY;
        encoding.alpha = s == 3;
        encoding.srgb = output.colorSpace == static_cast<uint8_t>(ColorSpace::sRGB);
        encoding.max = max;
        plans.push_back(
            planSlot<Out>(resolveSource(output.channels[static_cast<size_t>(s)], inputs, depth), encoding));
    }
    return plans;
}

} // namespace

QImage packOutput(const ExportOutput& output, const PackingInputs& inputs, PackingDepth depth)
{
    const int N = inputs.N;
    if (N < 1)
        return {};
    try {
        if (depth == PackingDepth::Bits16) {
            QImage result(N, N, output.writeAlpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
            if (result.isNull())
                return {};
            std::vector<SlotPlan<uint16_t>> plans =
                planSlots<uint16_t>(output, inputs, depth, output.writeAlpha ? 4 : 3);
            if (!output.writeAlpha) {
                SlotPlan<uint16_t> opaque;
                opaque.code = 65535;
                plans.push_back(std::move(opaque));
            }
            packRows<uint16_t, 4>(result, plans, N);
            return result;
        }
        if (output.writeAlpha) {
            QImage result(N, N, QImage::Format_RGBA8888);
            if (result.isNull())
                return {};
            packRows<uint8_t, 4>(result, planSlots<uint8_t>(output, inputs, depth, 4), N);
            return result;
        }
        QImage result(N, N, QImage::Format_RGB888);
        if (result.isNull())
            return {};
        packRows<uint8_t, 3>(result, planSlots<uint8_t>(output, inputs, depth, 3), N);
        return result;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tsln
