#version 450 core
// Position map: the world position scaled into the mesh's bounding box.
#include "bake_common.glsl"

layout(std140, binding = 0) uniform PositionBlock
{
    vec4 boxMin;
    vec4 boxExtent;
};

void main()
{
    ivec2 texel = bakeTexel();
    if (!bakeCovered(texel)) {
        bakeOut = vec4(0.0);
        return;
    }
    vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
    bakeOut = vec4(clamp((p - boxMin.xyz) / max(boxExtent.xyz, vec3(1e-6)), 0.0, 1.0), 1.0);
}
