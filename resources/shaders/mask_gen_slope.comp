#version 450 core
// Slope (and Light, which passes its light direction as the axis): how far the world normal faces
// the axis, scanned by balance and contrast. A zero normal (the bake's gutter) reads as side-on.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D worldNormalTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    vec3 v = textureLod(worldNormalTex, uv, 0.0).rgb * 2.0 - 1.0;
    float len = length(v);
    float sig = len < 1e-6 ? 0.5 : dot(v / len, normalize(params[0].xyz)) * 0.5 + 0.5;
    float gen = softTail(histogramScan(sig, params[0].w, params[1].x), params[1].y);
    maskGenEnd(c, prev, gen, false);
}
