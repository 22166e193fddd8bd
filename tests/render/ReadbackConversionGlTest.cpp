// 8-bit read-backs of 16-bit and float textures against the driver's own conversion: every texture
// format a paint channel can have, filled with every 16-bit pattern (unorm and half, NaN and
// infinities included) or with floats around every rounding boundary, read through the transfer and
// compared byte for byte with a direct GL_UNSIGNED_BYTE read of the same texture. NaN is not
// defined by GL; the transfer reads it as 0, as this driver does.
#include "render/TextureTransfer.h"

#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace tsln::render {
namespace {

using test::readTight;
using test::writeTight;

enum class Component { UByte, UNorm16, Half, Float };

struct ReadbackFormat
{
    const char* name;
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    int components;
    Component component;
};

const ReadbackFormat kReadbackFormats[] = {
    {"R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, Component::UByte},
    {"RG8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, Component::UByte},
    {"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, Component::UByte},
    {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, Component::UByte},
    {"R16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1, Component::UNorm16},
    {"RG16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2, Component::UNorm16},
    {"RGBA16", GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4, Component::UNorm16},
    {"R16F", GL_R16F, GL_RED, GL_HALF_FLOAT, 1, Component::Half},
    {"RG16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, 2, Component::Half},
    {"RGBA16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4, Component::Half},
    {"R32F", GL_R32F, GL_RED, GL_FLOAT, 1, Component::Float},
    {"RG32F", GL_RG32F, GL_RG, GL_FLOAT, 2, Component::Float},
    {"RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, 4, Component::Float},
};

// Odd, so grey image lines are padded, and above the transfer's strip height, so a read spans
// strips and ends on a partial one.
constexpr int kReadbackRes = 61;

// Floats on both sides of every rounding boundary (including those whose product with 255 is an
// exact .5 tie), the ends of the range and beyond, infinities, NaN of both signs and random values
// in and around [0, 1] and of any bit pattern.
std::vector<float> floatCases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              0.5f,
                              2.0f,
                              1e30f,
                              -1e30f,
                              nan,
                              -nan,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              std::nextafter(1.0f, 0.0f),
                              std::nextafter(1.0f, 2.0f)};
    for (int k = 0; k <= 255; ++k) {
        for (float boundary : {(float(k) + 0.5f) / 255.0f, float(k) / 255.0f}) {
            float below = boundary;
            float above = boundary;
            out.push_back(boundary);
            for (int step = 0; step < 3; ++step) {
                below = std::nextafter(below, -1.0f);
                above = std::nextafter(above, 2.0f);
                out.push_back(below);
                out.push_back(above);
            }
        }
    }
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> around(-0.25f, 1.25f);
    for (int i = 0; i < 4000; ++i)
        out.push_back(around(random));
    for (int i = 0; i < 500; ++i) {
        const uint32_t bits = random();
        float v = 0.0f;
        std::memcpy(&v, &bits, 4);
        out.push_back(v);
    }
    return out;
}

// Cases whose float product with 255 lies exactly halfway between two integers (GL rounds those
// to even: 0.5 / 255 reads as 0).
int exactTies(const std::vector<float>& cases)
{
    int ties = 0;
    for (float v : cases) {
        const float p = v * 255.0f;
        ties += v >= 0.0f && v <= 1.0f && p - std::floor(p) == 0.5f;
    }
    return ties;
}

// The component values a format is filled with, as raw little-endian bytes.
std::vector<uint8_t> valuesOf(Component component)
{
    std::vector<uint8_t> out;
    auto append = [&out](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    switch (component) {
    case Component::UByte:
        for (int v = 0; v < 256; ++v)
            out.push_back(uint8_t(v));
        break;
    case Component::UNorm16:
        for (uint32_t v = 0; v < 65536; ++v)
            append(&v, 2);
        break;
    case Component::Half:
        for (uint32_t v = 0; v < 65536; ++v)
            append(&v, 2);
        break;
    case Component::Float:
        for (float v : floatCases())
            append(&v, 4);
        break;
    }
    return out;
}

int bytesOf(Component component)
{
    return component == Component::UByte ? 1 : component == Component::Float ? 4 : 2;
}

std::vector<uint8_t> imageBytes(const QImage& image, int bytesPerTexel)
{
    if (image.isNull())
        return {};
    const size_t row = size_t(image.width()) * bytesPerTexel;
    std::vector<uint8_t> out(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.data() + y * row, image.constScanLine(y), row);
    return out;
}

// Empty when equal, else the first differing texel with the component values it was made of.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected,
                            int outComponents, const std::vector<uint8_t>& source, int sourceTexelBytes)
{
    if (got.size() != expected.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == expected[i])
            continue;
        const size_t texel = i / outComponents;
        std::ostringstream s;
        s << "texel " << texel << " component " << i % outComponents << ": " << int(got[i]) << " instead of "
          << int(expected[i]) << "; source bytes";
        for (int b = 0; b < sourceTexelBytes; ++b)
            s << " " << std::hex << int(source[texel * sourceTexelBytes + b]);
        return s.str();
    }
    return {};
}

class ReadbackConversionGlTest : public test::GlTextureTest
{
protected:
    // Writes `texels` (raw, tightly packed) into the texture and compares both 8-bit reads of the
    // transfer, made under a pixel-store state they must neither rely on nor change, with the
    // driver's conversion.
    void expectDriverBytes(const ReadbackFormat& f, GLuint tex, const std::vector<uint8_t>& texels)
    {
        writeTight(gl(), tex, kReadbackRes, kReadbackRes, f.format, f.type, texels.data());
        const std::vector<uint8_t> rgba = readTight(gl(), tex, kReadbackRes, kReadbackRes, GL_RGBA, GL_UNSIGNED_BYTE, 4);
        const std::vector<uint8_t> grey = readTight(gl(), tex, kReadbackRes, kReadbackRes, GL_RED, GL_UNSIGNED_BYTE, 1);
        const TextureTransfer transfer(gl());
        QImage gotRgba;
        QImage gotGrey;
        {
            const test::HostilePixelStore store(gl());
            gotRgba = transfer.readTextureRGBA8(tex, kReadbackRes);
            gotGrey = transfer.readTextureR8(tex, kReadbackRes);
            EXPECT_EQ(store.describe(), store.expected());
        }
        const int texelBytes = f.components * bytesOf(f.component);
        EXPECT_EQ(firstDifference(imageBytes(gotRgba, 4), rgba, 4, texels, texelBytes), "") << "RGBA read";
        EXPECT_EQ(firstDifference(imageBytes(gotGrey, 1), grey, 1, texels, texelBytes), "") << "grey read";
    }
};

TEST_F(ReadbackConversionGlTest, EightBitReadsMatchTheDriversConversionForEveryPaintFormat)
{
    ASSERT_GT(exactTies(floatCases()), 50);
    for (const ReadbackFormat& f : kReadbackFormats) {
        SCOPED_TRACE(f.name);
        const GLuint tex = texture(f.internalFormat, kReadbackRes);
        const std::vector<uint8_t> values = valuesOf(f.component);
        const size_t chunk = size_t(kReadbackRes) * kReadbackRes * f.components * bytesOf(f.component);
        // Every value once; the last texture is topped up from the start of the list.
        for (size_t start = 0; start < values.size(); start += chunk) {
            std::vector<uint8_t> texels(chunk);
            for (size_t i = 0; i < chunk; ++i)
                texels[i] = values[(start + i) % values.size()];
            expectDriverBytes(f, tex, texels);
            if (HasFailure())
                return;
        }
    }
}
} // namespace
} // namespace tsln::render
