#version 450 core
// Vertex-colour ID map: the G-buffer's colour plane (bound in place of the world position).
#include "bake_common.glsl"

void main()
{
    ivec2 texel = bakeTexel();
    if (!bakeCovered(texel)) {
        bakeOut = vec4(0.0);
        return;
    }
    bakeOut = vec4(texelFetch(bakeWorldPos, texel, 0).rgb, 1.0);
}
