#version 450 core
// Compose of a painted mask entry: its R8 paint texture, with Linear Light among the blends.

#include "mask_gen_common.glsl"

layout(binding = 1, r8) uniform readonly image2D paintTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    maskGenEnd(c, prev, clamp(imageLoad(paintTex, c).r, 0.0, 1.0), true);
}
