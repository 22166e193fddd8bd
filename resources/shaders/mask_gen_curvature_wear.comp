#version 450 core
// Curvature wear: how far the curvature bake (0.5 = flat) leans convex, concave or either way,
// relative to the curvature range, scanned by balance and contrast.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D curvatureTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    float v = textureLod(curvatureTex, uv, 0.0).r;
    int mode = clamp(int(params[1].y + 0.5), 0, 2);
    float convex = max(v - 0.5, 0.0);
    float concave = max(0.5 - v, 0.0);
    float dev = mode == 0 ? convex : mode == 1 ? concave : max(convex, concave);
    float range = params[1].z;
    if (abs(range) < 1e-4)
        range = 1e-4;
    float sig = clamp(dev / range, 0.0, 1.0);
    float gen = softTail(histogramScan(sig, params[0].y, params[0].x), params[0].z);
    maskGenEnd(c, prev, gen, false);
}
