// Shared by the bake fragment passes: G-buffer reads at the fragment's own texel, the coverage gate
// and a normalisation that refuses near-zero vectors instead of producing NaN.

layout(binding = 1) uniform sampler2D bakeWorldPos;
layout(binding = 2) uniform sampler2D bakeWorldNormal;
layout(binding = 3) uniform sampler2D bakeCoverage;

layout(location = 0) out vec4 bakeOut;

const float kBakeMinLength = 1e-12;

ivec2 bakeTexel()
{
    return ivec2(gl_FragCoord.xy);
}

bool bakeCovered(ivec2 texel)
{
    return texelFetch(bakeCoverage, texel, 0).r > 0.5;
}

// False (and v unchanged) when v is too short to have a direction.
bool bakeSafeNormalize(inout vec3 v)
{
    float len2 = dot(v, v);
    if (!(len2 > kBakeMinLength * kBakeMinLength))
        return false;
    v *= inversesqrt(len2);
    return true;
}
