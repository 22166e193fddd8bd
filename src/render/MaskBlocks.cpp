/*
 * Turns document values into numbers a shader can take. The clamps bound loop counts and radii,
 * and makePreLitBlock fills one uniform block from the layer's parameters and the list of bakes at
 * hand, sending its colours through setLinear and its lobe counts and exponents through their own
 * helpers. The code makes no GL call and keeps no state.
 */
#include "render/MaskBlocks.h"

#include "model/Layer.h"
#include "render/PassConstants.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tsln::render::maskblocks {

namespace {

float clampFinite(float value, float lo, float hi)
{
    // Tested first because std::clamp would hand NaN back unchanged. Infinity gives lo as well, so
    // an infinite radius becomes 0 and not the maximum.
    if (!std::isfinite(value))
        return lo;
    return std::clamp(value, lo, hi);
}

// Writes three components only; a fourth one belongs to the caller, which often stores an
// unrelated scalar there.
void setLinear(float* out, const std::array<float, 3>& srgb)
{
    for (size_t i = 0; i < 3; ++i)
        out[i] = srgbComponentToLinear(srgb[i]);
}

} // namespace

float clampKuwaharaRadius(float radius)
{
    return clampFinite(radius, 0.0f, kMaxKuwaharaRadius);
}

float clampBlurKernelRadius(float radius)
{
    return clampFinite(radius, 0.0f, kMaxBlurKernelRadius);
}

int32_t clampLightLobes(int32_t count)
{
    return std::clamp(count, int32_t(1), kMaxLightLobes);
}

float srgbComponentToLinear(float value)
{
    const float x = clampFinite(value, 0.0f, 1.0f);
    // The two branches meet near 0.04045; an input of 0.5 gives about 0.214.
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

float lightLobeExponent(float value)
{
    if (!(value >= 0.0f)) // below 0 or NaN
        return 0.5f;
    if (value > 1.0f)
        return 8.0f;
    // A straight line from 0.5 to 8: a slider value of 0.2 gives 2.
    return 0.5f + 7.5f * value;
}

PreLitUbo makePreLitBlock(const PreLitDiffuseParams& p, int size, bool hasAo, bool hasWorldNormal,
                          bool hasCurvature, bool hasPosition)
{
    // Value initialisation matters: slots not written below, such as baseColor[3] and post[3],
    // must reach the shader as 0.
    PreLitUbo b{};
    b.cfg[0] = size;
    b.cfg[1] = hasAo ? 1 : 0;
    b.cfg[2] = hasWorldNormal ? 1 : 0;
    b.cfg[3] = hasWorldNormal && p.useSecondaryLight ? 1 : 0;

    setLinear(b.baseColor, p.baseColor);
    setLinear(b.aoColor, p.aoColor);
    b.aoColor[3] = p.aoOpacity;
    b.aoShape[0] = p.aoPower;
    b.aoShape[1] = p.shadowPower;
    b.aoShape[2] = p.curvatureOpacity;

    b.baseLight[0] = p.baseLightAzimuth * kDegToRad;
    b.baseLight[1] = p.baseLightElevation * kDegToRad;
    b.baseLight[2] = lightLobeExponent(p.baseLightExponent);
    b.baseLight[3] = p.baseLightOpacity;
    setLinear(b.baseLightCol, p.baseLightColor);
    // Sent as a float to share the vec4 with the colour; 1..64 is exact in a float.
    b.baseLightCol[3] = float(clampLightLobes(p.baseLightCount));

    b.secLight[0] = p.secLightAzimuth * kDegToRad;
    b.secLight[1] = p.secLightElevation * kDegToRad;
    b.secLight[2] = lightLobeExponent(p.secLightExponent);
    b.secLight[3] = p.secLightOpacity;
    setLinear(b.secLightCol, p.secLightColor);
    b.secLightCol[3] = float(clampLightLobes(p.secLightCount));

    b.flags2[0] = hasCurvature ? 1 : 0;
    b.flags2[1] = hasPosition ? 1 : 0;
    b.flags2[2] = hasPosition && p.useGradient ? 1 : 0;
    b.flags2[3] = p.invertGradient ? 1 : 0;

    setLinear(b.shadowCol, p.shadowColor);
    b.shadowCol[3] = p.shadowOpacity;
    setLinear(b.curvCol, p.curvatureColor);
    setLinear(b.gradDark, p.gradientDarkColor);
    b.gradDark[3] = p.darkGradientPower;
    setLinear(b.gradLight, p.gradientLightColor);
    b.gradLight[3] = p.lightGradientPower;

    b.post[0] = p.contrast;
    b.post[1] = p.brightness;
    b.post[2] = p.saturation;
    return b;
}

} // namespace tsln::render::maskblocks
