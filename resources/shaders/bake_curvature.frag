#version 450 core
// Curvature: the per-vertex curvature interpolated at the cage projection's hit, mapped from the
// value range to [0, 1]; 0 curvature where nothing is hit.
#include "bake_common.glsl"
#include "bvh_traversal.glsl"
#include "bvh_closest_hit.glsl"

layout(std430, binding = 7) readonly buffer BvhTriCurv { vec4 triCurv[]; };

layout(std140, binding = 0) uniform CurvatureBlock
{
    vec4 boxMin;
    vec4 boxExtent;
    int nodeCount;
    int triCount;
    float cageOffset;
    int matchByName;
    float valueMin;
    float valueMax;
    float reserved0;
    float reserved1;
};

void main()
{
    ivec2 texel = bakeTexel();
    if (!bakeCovered(texel)) {
        bakeOut = vec4(0.0);
        return;
    }
    float curvature = 0.0;
    vec3 n = texelFetch(bakeWorldNormal, texel, 0).xyz;
    if (bakeSafeNormalize(n)) {
        vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
        uint group = bakeTexelGroup(texel, matchByName != 0);
        BakeHit hit = bakeCageProjection(p, n, boxExtent.xyz, cageOffset, false, group, nodeCount);
        if (hit.hit)
            curvature = dot(triCurv[hit.tri].xyz, bakeWeights(hit.uv));
    }
    float range = max(valueMax - valueMin, 1e-5);
    float value = clamp((curvature - valueMin) / range, 0.0, 1.0);
    bakeOut = vec4(value, value, value, 1.0);
}
