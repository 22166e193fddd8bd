#version 450 core
// Colour selection: 1 where the ID map's raw colour lies within the tolerance of one of up to four
// picked colours, else 0.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D idTex;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    vec3 rgb = textureLod(idTex, uv, 0.0).rgb;
    int count = min(int(params[1].w + 0.5), 4);
    float tolerance = params[0].w;
    float gen = 0.0;
    for (int i = 0; i < count; ++i)
        if (distance(rgb, params[i].xyz) <= tolerance)
            gen = 1.0;
    maskGenEnd(c, prev, gen, false);
}
