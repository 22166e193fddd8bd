#version 450 core
// World normal: the interpolated normal of the surface the cage projection hits, else the low-poly
// normal.
#include "bake_common.glsl"
#include "bvh_traversal.glsl"
#include "bvh_closest_hit.glsl"
#include "bake_projection_block.glsl"

void main()
{
    ivec2 texel = bakeTexel();
    if (!bakeCovered(texel)) {
        bakeOut = vec4(0.0);
        return;
    }
    vec3 n = texelFetch(bakeWorldNormal, texel, 0).xyz;
    if (!bakeSafeNormalize(n)) {
        bakeOut = vec4(0.5, 0.5, 0.5, 1.0); // no direction to project along
        return;
    }
    vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
    uint group = bakeTexelGroup(texel, matchByName != 0);
    BakeHit hit = bakeCageProjection(p, n, boxExtent.xyz, cageOffset, false, group, nodeCount);
    vec3 result = n;
    vec3 hitNormal;
    if (hit.hit && bakeHitNormal(hit.tri, hit.uv, hitNormal))
        result = hitNormal;
    bakeOut = vec4(result * 0.5 + 0.5, 1.0);
}
