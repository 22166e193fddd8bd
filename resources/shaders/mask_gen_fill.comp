#version 450 core
// Fill: one constant value.

#include "mask_gen_common.glsl"

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    maskGenEnd(c, prev, clamp(params[0].x, 0.0, 1.0), false);
}
