#include "render/ReadbackConversion.h"

#include "render/HalfFloatImage.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TSLN_READBACK_SSE2 1
#endif

namespace tsln::render {

namespace {

inline uint8_t floatToUnorm8(float value)
{
    // NaN fails the first comparison.
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    const float scaled = clamped * 255.0f;
    // Adding 2^23 leaves no fraction bits, so the sum is rounded to an integer in the default
    // rounding mode (to nearest, ties to even). The product is rounded to float first, as in GL.
    constexpr float kRounder = 8388608.0f;
    return uint8_t((scaled + kRounder) - kRounder);
}

// round(v / 257) without a division, exact for every 16-bit v.
inline uint8_t unorm16ToUnorm8(uint16_t value)
{
    return uint8_t((((uint32_t(value) * 0xFF01u) >> 16) + 128u) >> 8);
}

void floatsToUnorm8(const float* src, int count, uint8_t* dst)
{
    int i = 0;
#ifdef TSLN_READBACK_SSE2
    // maxps returns its second operand when the first is NaN, so NaN becomes 0; cvtps2dq rounds in
    // the default mode, to nearest with ties to even, like the scalar tail.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(255.0f);
    auto four = [&](const float* p) {
        return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one), scale));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i lo = _mm_packs_epi32(four(src + i), four(src + i + 4));
        const __m128i hi = _mm_packs_epi32(four(src + i + 8), four(src + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i)
        dst[i] = floatToUnorm8(src[i]);
}

void unorm16sToUnorm8(const uint16_t* src, int count, uint8_t* dst)
{
    int i = 0;
#ifdef TSLN_READBACK_SSE2
    const __m128i factor = _mm_set1_epi16(short(0xFF01));
    const __m128i half = _mm_set1_epi16(128);
    auto eight = [&](const uint16_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v, factor), half), 8);
    };
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_packus_epi16(eight(src + i), eight(src + i + 8)));
#endif
    for (; i < count; ++i)
        dst[i] = unorm16ToUnorm8(src[i]);
}

void halvesToUnorm8(const uint16_t* src, int count, uint8_t* dst)
{
    int i = 0;
#ifdef TSLN_READBACK_SSE2
    // A half's exponent and mantissa shifted into a float's place, times 2^112, is the half's value
    // (subnormals included; those all read as 0 anyway). Infinity becomes 2^16 and clamps to 1;
    // negative values and NaN of either sign are 0. The rest is the float path.
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFF);
    const __m128i infinity = _mm_set1_epi32(0x7C00);
    const __m128 rebias = _mm_castsi128_ps(_mm_set1_epi32(0x77800000)); // 2^112
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(255.0f);
    auto four = [&](__m128i halves) {
        const __m128i magnitude = _mm_and_si128(halves, magnitudeMask);
        const __m128i zeroed =
            _mm_or_si128(_mm_cmpgt_epi32(halves, magnitudeMask), _mm_cmpgt_epi32(magnitude, infinity));
        const __m128 value = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(magnitude, 13)), rebias);
        const __m128 clamped = _mm_min_ps(_mm_andnot_ps(_mm_castsi128_ps(zeroed), value), one);
        return _mm_cvtps_epi32(_mm_mul_ps(clamped, scale));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
        const __m128i lo =
            _mm_packs_epi32(four(_mm_unpacklo_epi16(a, zero)), four(_mm_unpackhi_epi16(a, zero)));
        const __m128i hi =
            _mm_packs_epi32(four(_mm_unpacklo_epi16(b, zero)), four(_mm_unpackhi_epi16(b, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i)
        dst[i] = floatToUnorm8(halfToFloat(src[i]));
}

// Texels of `n` (1 or 2) bytes as RGBA: the missing green and blue are 0, the missing alpha 255.
void spreadToRgba(const uint8_t* bytes, int n, int width, uint8_t* dst)
{
    int x = 0;
#ifdef TSLN_READBACK_SSE2
    // One 16-bit lane per texel of red and green, paired with a lane of blue 0 and alpha 255.
    const __m128i blueAlpha = _mm_set1_epi16(short(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8) {
        __m128i pairs;
        if (n == 2) {
            pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + x * 2));
        } else {
            pairs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + x)), zero);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_unpacklo_epi16(pairs, blueAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4 + 16), _mm_unpackhi_epi16(pairs, blueAlpha));
    }
#endif
    for (; x < width; ++x) {
        uint8_t* d = dst + x * 4;
        d[0] = bytes[x * n];
        d[1] = n == 2 ? bytes[x * n + 1] : uint8_t(0);
        d[2] = 0;
        d[3] = 255;
    }
}

// The first of every `n` (2 or 4) bytes.
void firstOf(const uint8_t* bytes, int n, int width, uint8_t* dst)
{
    int x = 0;
#ifdef TSLN_READBACK_SSE2
    const __m128i low = n == 2 ? _mm_set1_epi16(0x00FF) : _mm_set1_epi32(0x000000FF);
    auto load = [&](int texel) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + texel * n)), low);
    };
    if (n == 2) {
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(load(x), load(x + 8)));
    } else {
        for (; x + 16 <= width; x += 16) {
            const __m128i lo = _mm_packs_epi32(load(x), load(x + 4));
            const __m128i hi = _mm_packs_epi32(load(x + 8), load(x + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; x < width; ++x)
        dst[x] = bytes[x * n];
}

} // namespace

GLenum NativeTexelLayout::glFormat() const
{
    return components == 1 ? GL_RED : components == 2 ? GL_RG : GL_RGBA;
}

GLenum NativeTexelLayout::glType() const
{
    switch (type) {
    case Type::UNorm16:
        return GL_UNSIGNED_SHORT;
    case Type::Half:
        return GL_HALF_FLOAT;
    case Type::Float:
        break;
    }
    return GL_FLOAT;
}

std::optional<NativeTexelLayout> nativeTexelLayout(GLenum internalFormat)
{
    using Type = NativeTexelLayout::Type;
    switch (internalFormat) {
    case GL_R16:
        return NativeTexelLayout{Type::UNorm16, 1};
    case GL_RG16:
        return NativeTexelLayout{Type::UNorm16, 2};
    case GL_RGBA16:
        return NativeTexelLayout{Type::UNorm16, 4};
    case GL_R16F:
        return NativeTexelLayout{Type::Half, 1};
    case GL_RG16F:
        return NativeTexelLayout{Type::Half, 2};
    case GL_RGBA16F:
        return NativeTexelLayout{Type::Half, 4};
    case GL_R32F:
        return NativeTexelLayout{Type::Float, 1};
    case GL_RG32F:
        return NativeTexelLayout{Type::Float, 2};
    case GL_RGBA32F:
        return NativeTexelLayout{Type::Float, 4};
    default:
        return std::nullopt;
    }
}

Unorm8RowConverter::Unorm8RowConverter(const NativeTexelLayout& layout, int width, int dstComponents)
    : m_layout(layout), m_width(width), m_dstComponents(dstComponents)
{
    if (layout.components != dstComponents)
        m_scratch.resize(size_t(width) * size_t(layout.components));
}

void Unorm8RowConverter::convert(const void* src, uint8_t* dst)
{
    const int n = m_layout.components;
    // Components convert as one flat run, straight into `dst` when it has the same layout.
    uint8_t* bytes = m_scratch.empty() ? dst : m_scratch.data();
    const int count = m_width * n;
    switch (m_layout.type) {
    case NativeTexelLayout::Type::UNorm16:
        unorm16sToUnorm8(static_cast<const uint16_t*>(src), count, bytes);
        break;
    case NativeTexelLayout::Type::Half:
        halvesToUnorm8(static_cast<const uint16_t*>(src), count, bytes);
        break;
    case NativeTexelLayout::Type::Float:
        floatsToUnorm8(static_cast<const float*>(src), count, bytes);
        break;
    }
    if (bytes == dst)
        return;
    if (m_dstComponents == 1)
        firstOf(bytes, n, m_width, dst);
    else
        spreadToRgba(bytes, n, m_width, dst);
}

} // namespace tsln::render
