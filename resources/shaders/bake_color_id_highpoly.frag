#version 450 core
// High-poly material ID: the material colour of the high-poly triangle the cage projection hits,
// transparent where it hits nothing.
#include "bake_common.glsl"
#include "bvh_traversal.glsl"
#include "bvh_closest_hit.glsl"
#include "bake_projection_block.glsl"

layout(std430, binding = 8) readonly buffer BvhTriColor { vec4 triColor[]; };

void main()
{
    ivec2 texel = bakeTexel();
    vec3 n = texelFetch(bakeWorldNormal, texel, 0).xyz;
    if (!bakeCovered(texel) || !bakeSafeNormalize(n)) {
        bakeOut = vec4(0.0);
        return;
    }
    vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
    uint group = bakeTexelGroup(texel, matchByName != 0);
    BakeHit hit = bakeCageProjection(p, n, boxExtent.xyz, cageOffset, false, group, nodeCount);
    bakeOut = hit.hit ? vec4(triColor[hit.tri].rgb, 1.0) : vec4(0.0);
}
