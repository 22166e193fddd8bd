#version 450 core
// Ambient-occlusion cavity: the occlusion of the AO bake raised to a gamma, scanned by balance and
// contrast.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D aoTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    float ao = textureLod(aoTex, uv, 0.0).r;
    float sig = pow(max(1.0 - clamp(ao, 0.0, 1.0), 0.0), max(params[0].z, 1e-3));
    float gen = softTail(histogramScan(sig, params[0].y, params[0].x), params[1].y);
    maskGenEnd(c, prev, gen, false);
}
