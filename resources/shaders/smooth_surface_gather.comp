#version 450 core
// Seam-free smoothing of colour: a coverage-weighted Gaussian mean of the texels near each island
// texel in world space. Unpainted neighbours (alpha 0) lower the coverage, never the colour.
#define GATHER_FORMAT_RGBA8
#include "surface_gather.glsl"

vec3 g_colorSum = vec3(0.0);
float g_coverageSum = 0.0;
float g_weightSum = 0.0;

void gatherAccept(ivec2 qc, float w)
{
    vec4 s = imageLoad(srcColor, qc);
    g_colorSum += s.rgb * (w * s.a);
    g_coverageSum += w * s.a;
    g_weightSum += w;
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy) + rect.xy;
    if (any(greaterThanEqual(ivec2(gl_GlobalInvocationID.xy), rect.zw)) || any(greaterThanEqual(o, ivec2(dims.w))))
        return;
    ivec2 c = o;
    vec4 source = imageLoad(srcColor, c);
    if (!gatherCovered(c)) {
        imageStore(dstColor, c, source);
        return;
    }
    gatherAround(c);
    vec3 rgb = g_coverageSum > 1e-6 ? g_colorSum / g_coverageSum : source.rgb;
    float a = g_weightSum > 1e-6 ? g_coverageSum / g_weightSum : source.a;
    imageStore(dstColor, c, vec4(rgb, a));
}
