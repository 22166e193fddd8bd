#version 450 core
// Position: one axis of the position bake (normalised to the mesh bounds), scanned around
// 1 - position.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D positionTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    vec4 p = textureLod(positionTex, uv, 0.0);
    float a = p[clamp(int(params[0].x + 0.5), 0, 2)];
    maskGenEnd(c, prev, histogramScan(a, 1.0 - params[0].y, params[0].z), false);
}
