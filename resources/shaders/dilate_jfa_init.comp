#version 450 core
// Jump-flood seeding: island texels point at themselves, gutter texels at nothing.

layout(local_size_x = 8, local_size_y = 8) in;

#include "dilate_jfa_common.glsl"

layout(binding = 0, rg16ui) uniform writeonly uimage2D jfaSeed;
layout(binding = 1, r8) uniform readonly image2D uvMask;

void main()
{
    ivec2 c = jfaTexel();
    if (!jfaInside(c))
        return;
    bool island = imageLoad(uvMask, c).r > 0.5;
    imageStore(jfaSeed, c, island ? uvec4(uvec2(c), 0u, 0u) : uvec4(kJfaNone, kJfaNone, 0u, 0u));
}
