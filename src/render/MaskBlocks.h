#pragma once

#include <cstddef>
#include <cstdint>

namespace tsln {
struct PreLitDiffuseParams;
}

// The std140 uniform blocks of the mask, filter and pre-lit programs, and the CPU steps that fill
// them. Kept apart from the GL passes so that the values a document can put into a block (light
// counts, kernel radii, colours) are checked without a GL context.
namespace tsln::render::maskblocks {

// Block "PC" of every generator program and of the sandbox generator.
struct MaskGenUbo
{
    int32_t cfg[4];    // texture size, generator code, blend mode, flags
    float meta[4];     // opacity, 0, 0, 0
    float params[16];  // four vec4 whose meaning depends on the generator
};

// Block "PC" of the filter programs and of content fill (which alone reads params[2]).
struct MaskFilterUbo
{
    int32_t cfg[4];   // texture size, filter code (content fill: source mode), blend mode, flags
    float meta[4];    // opacity (content fill: opacity, scale U, scale V, rotation)
    float params[12]; // three vec4
};

// Block "PC" of fill_prelit_diffuse; colours are linear, angles radians.
struct PreLitUbo
{
    int32_t cfg[4];         // size, has AO, has world normal, secondary light on
    float baseColor[4];     // rgb, 0
    float aoColor[4];       // rgb, AO opacity
    float aoShape[4];       // AO power, shadow power, curvature opacity, 0
    float baseLight[4];     // azimuth, elevation, exponent, opacity
    float baseLightCol[4];  // rgb, lobe count
    float secLight[4];      // azimuth, elevation, exponent, opacity
    float secLightCol[4];   // rgb, lobe count
    int32_t flags2[4];      // has curvature, has position, gradient on, gradient inverted
    float shadowCol[4];     // rgb, shadow opacity
    float curvCol[4];       // rgb, 0
    float gradDark[4];      // rgb, dark gradient power
    float gradLight[4];     // rgb, light gradient power
    float post[4];          // contrast, brightness, saturation, 0
};

static_assert(sizeof(MaskGenUbo) == 96);
static_assert(offsetof(MaskGenUbo, meta) == 16);
static_assert(offsetof(MaskGenUbo, params) == 32);
static_assert(sizeof(MaskFilterUbo) == 80);
static_assert(offsetof(MaskFilterUbo, meta) == 16);
static_assert(offsetof(MaskFilterUbo, params) == 32);
static_assert(sizeof(PreLitUbo) == 224);
static_assert(offsetof(PreLitUbo, baseColor) == 16);
static_assert(offsetof(PreLitUbo, baseLightCol) == 80);
static_assert(offsetof(PreLitUbo, flags2) == 128);
static_assert(offsetof(PreLitUbo, post) == 208);

// Upper bounds of values that become shader loop counts. Documents can hold any number there, and
// the per-texel loop runs on the GPU where a huge bound stalls the whole display; the editors offer
// far less (Kuwahara 2..20, lobes 1..8). The stored values are left as they are.
inline constexpr float kMaxKuwaharaRadius = 64.0f; // texels; (r + 1)^2 taps per quadrant
inline constexpr float kMaxBlurKernelRadius = 256.0f; // taps each side of a separable pass
inline constexpr int32_t kMaxLightLobes = 64;

// The Kuwahara radius to send: within 0..kMaxKuwaharaRadius, a non-finite value counting as 0.
float clampKuwaharaRadius(float radius);
// The blur kernel radius to send: within 0..kMaxBlurKernelRadius, a non-finite value counting as 0.
float clampBlurKernelRadius(float radius);
// The number of light lobes: within 1..kMaxLightLobes.
int32_t clampLightLobes(int32_t count);

// sRGB to linear of one component, clamped to 0..1 first (NaN counts as 0).
float srgbComponentToLinear(float value);
// The Phong-like exponent of a light lobe from the 0..1 slider value: 0.5 below 0, 8 above 1.
float lightLobeExponent(float value);

// The pre-lit block of `params` at `size`; the has-flags switch the terms of the missing bakes off
// (the secondary light goes with the world normal, the gradient with the position).
PreLitUbo makePreLitBlock(const PreLitDiffuseParams& params, int size, bool hasAo, bool hasWorldNormal,
                          bool hasCurvature, bool hasPosition);

} // namespace tsln::render::maskblocks
