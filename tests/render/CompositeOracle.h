#pragma once

// CPU mirrors of the shader includes blend_modes.glsl and uv_transform.glsl, of the straight-alpha
// "over" that the composite and content-fill passes share, and of the linear, clamp-to-edge sampler:
// the oracles the GL tests of those passes compare against. Inline, as the helpers of this folder
// are also linked into its binary without a GL context.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace tsln::test::oracle {

using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

// ---- blend modes (document BlendMode numbering) -----------------------------------------------------

inline float lum(const V3& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
inline float minOf(const V3& c) { return std::min({c[0], c[1], c[2]}); }
inline float maxOf(const V3& c) { return std::max({c[0], c[1], c[2]}); }

inline V3 clipColor(V3 c)
{
    const float l = lum(c), n = minOf(c), x = maxOf(c);
    if (n < 0.0f)
        for (float& v : c)
            v = l + (v - l) * l / std::max(l - n, 1e-7f);
    if (x > 1.0f)
        for (float& v : c)
            v = l + (v - l) * (1.0f - l) / std::max(x - l, 1e-7f);
    return c;
}

inline V3 setLum(V3 c, float l)
{
    const float d = l - lum(c);
    for (float& v : c)
        v += d;
    return clipColor(c);
}

inline V3 setSat(const V3& c, float s)
{
    const float mn = minOf(c), mx = maxOf(c);
    if (mx <= mn)
        return {0.0f, 0.0f, 0.0f};
    return {(c[0] - mn) * s / (mx - mn), (c[1] - mn) * s / (mx - mn), (c[2] - mn) * s / (mx - mn)};
}

inline float separable(int mode, float s, float d)
{
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    switch (mode) {
    case 1: return s * d;
    case 2: return 1.0f - (1.0f - s) * (1.0f - d);
    case 3: return d < 0.5f ? 2.0f * s * d : 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
    case 4: return std::min(s, d);
    case 5: return std::max(s, d);
    case 6: return clamp01(s + d);
    case 7: return clamp01(d - s);
    case 8: return std::fabs(d - s);
    case 9: return d + s - 2.0f * d * s;
    case 10: return std::min(1.0f, d / std::max(1.0f - s, 1e-6f));
    case 11: return 1.0f - std::min(1.0f, (1.0f - d) / std::max(s, 1e-6f));
    case 12: return s < 0.5f ? 2.0f * s * d : 1.0f - 2.0f * (1.0f - s) * (1.0f - d);
    case 13: {
        if (s < 0.5f)
            return d - (1.0f - 2.0f * s) * d * (1.0f - d);
        const float dd = d <= 0.25f ? ((16.0f * d - 12.0f) * d + 4.0f) * d : std::sqrt(std::max(d, 0.0f));
        return d + (2.0f * s - 1.0f) * (dd - d);
    }
    case 14: return std::min(1.0f, d / std::max(s, 1e-6f));
    case 15: return clamp01(s + d - 1.0f);
    case 16: return clamp01(d + 2.0f * s - 1.0f);
    case 17:
        return s < 0.5f ? 1.0f - std::min(1.0f, (1.0f - d) / std::max(2.0f * s, 1e-6f))
                        : std::min(1.0f, d / std::max(2.0f * (1.0f - s), 1e-6f));
    case 18: return s < 0.5f ? std::min(d, 2.0f * s) : std::max(d, 2.0f * s - 1.0f);
    default: return s;
    }
}

// `s` is the paint colour, `d` the backdrop colour.
inline V3 blendOracle(int mode, const V3& s, const V3& d)
{
    switch (mode) {
    case 19: return setLum(setSat(s, maxOf(d) - minOf(d)), lum(d));
    case 20: return setLum(setSat(d, maxOf(s) - minOf(s)), lum(d));
    case 21: return setLum(s, lum(d));
    case 22: return setLum(d, lum(s));
    default: return {separable(mode, s[0], d[0]), separable(mode, s[1], d[1]), separable(mode, s[2], d[2])};
    }
}

// Paint colour `p` with coverage `a` (already clamped to 0..1) over the backdrop `e`, straight
// colour; over a transparent backdrop every mode falls back to the paint colour.
inline V4 overOracle(int mode, const V3& p, float a, const V4& e)
{
    const V3 b = blendOracle(mode, p, {e[0], e[1], e[2]});
    const float outA = a + e[3] * (1.0f - a);
    V4 out{0.0f, 0.0f, 0.0f, outA};
    if (outA > 1e-6f)
        for (size_t i = 0; i < 3; ++i) {
            const float cs = p[i] + (b[i] - p[i]) * e[3];
            out[i] = (cs * a + e[i] * e[3] * (1.0f - a)) / outA;
        }
    return out;
}

// ---- source transform ---------------------------------------------------------------------------------

// The transform of a sampled source: scale, offset, rotation (radians), wrap (0 Repeat, 1 Repeat U,
// 2 Repeat V, 3 None, 4 Mirror, 5 Clip) and filter (0 Bilinear, 1 Nearest).
struct UvXform {
    float scale[2] = {1.0f, 1.0f};
    float offset[2] = {0.0f, 0.0f};
    float rotation = 0.0f;
    int wrap = 0;
    int filter = 0;
};

struct Uv {
    float u, v;
    bool clipped;
};

inline Uv uvTransformOracle(float u, float v, const UvXform& x, float sourceSize)
{
    const float px = u - 0.5f, py = v - 0.5f;
    const float c = std::cos(x.rotation), s = std::sin(x.rotation);
    float ru = (px * c - py * s) * x.scale[0] + 0.5f + x.offset[0];
    float rv = (px * s + py * c) * x.scale[1] + 0.5f + x.offset[1];
    auto mirror = [](float t) {
        const float m = t - 2.0f * std::floor(t / 2.0f);
        return m < 1.0f ? m : 2.0f - m;
    };
    bool clipped = false;
    switch (x.wrap) {
    case 0: ru -= std::floor(ru); rv -= std::floor(rv); break;
    case 1: ru -= std::floor(ru); break;
    case 2: rv -= std::floor(rv); break;
    case 4: ru = mirror(ru); rv = mirror(rv); break;
    case 5: clipped = ru < 0.0f || ru > 1.0f || rv < 0.0f || rv > 1.0f; break;
    default: break;
    }
    if (x.filter == 1) {
        ru = (std::floor(ru * sourceSize) + 0.5f) / sourceSize;
        rv = (std::floor(rv * sourceSize) + 0.5f) / sourceSize;
    }
    return {ru, rv, clipped};
}

// ---- textures -----------------------------------------------------------------------------------------

inline V4 toFloat(const uint8_t* t) { return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f}; }

// A square image of 1 to 4 float channels, read as a texture would be: missing colour channels 0,
// missing alpha 1, sampled like the linear, clamp-to-edge sampler.
struct CpuImage {
    int size = 0;
    int channels = 4;
    std::vector<float> values;

    static CpuImage fromRgba8(int size, const std::vector<uint8_t>& bytes)
    {
        CpuImage image{size, 4, std::vector<float>(bytes.size())};
        for (size_t i = 0; i < bytes.size(); ++i)
            image.values[i] = bytes[i] / 255.0f;
        return image;
    }

    V4 texel(int x, int y) const
    {
        x = std::clamp(x, 0, size - 1);
        y = std::clamp(y, 0, size - 1);
        V4 out{0.0f, 0.0f, 0.0f, 1.0f};
        const float* t = &values[(size_t(y) * size + x) * channels];
        for (int c = 0; c < channels; ++c)
            out[size_t(c)] = t[c];
        return out;
    }
    V4 sampleLinear(float u, float v) const
    {
        const float x = u * size - 0.5f, y = v * size - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        V4 out{};
        const V4 a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
        for (size_t i = 0; i < 4; ++i)
            out[i] = (a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy;
        return out;
    }
};

// Largest difference, in 8-bit steps, between a stored texel and an exact value.
inline float stepsOff(const uint8_t* gpu, const V4& expected)
{
    float worst = 0.0f;
    for (size_t i = 0; i < 4; ++i)
        worst = std::max(worst, std::fabs(float(gpu[i]) - expected[i] * 255.0f));
    return worst;
}

inline std::string texelText(const uint8_t* t)
{
    std::ostringstream s;
    s << "(" << int(t[0]) << "," << int(t[1]) << "," << int(t[2]) << "," << int(t[3]) << ")";
    return s.str();
}

inline std::string valueText(const V4& v)
{
    std::ostringstream s;
    s << "(" << v[0] * 255 << "," << v[1] * 255 << "," << v[2] * 255 << "," << v[3] * 255 << ")";
    return s.str();
}

} // namespace tsln::test::oracle
