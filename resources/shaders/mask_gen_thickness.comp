#version 450 core
// Thickness: the thickness bake raised to a gamma, scanned by balance and contrast.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D thicknessTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    float t = textureLod(thicknessTex, uv, 0.0).r;
    float sig = pow(clamp(t, 0.0, 1.0), max(params[0].z, 1e-3));
    maskGenEnd(c, prev, histogramScan(sig, params[0].y, params[0].x), false);
}
