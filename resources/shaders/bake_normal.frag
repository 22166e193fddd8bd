#version 450 core
// Tangent-space normal: the hit surface's normal in the low poly's tangent frame, flat where the
// cage projection hits nothing. The DirectX convention flips green.
#include "bake_common.glsl"
#include "bvh_traversal.glsl"
#include "bvh_closest_hit.glsl"

layout(binding = 6) uniform sampler2D bakeWorldTangent;

layout(std140, binding = 0) uniform NormalBlock
{
    vec4 boxMin;
    vec4 boxExtent;
    int nodeCount;
    int triCount;
    int flipY;
    int ignoreBackfaces;
    float cageOffset;
    int matchByName;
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
    vec3 encoded = vec3(0.5, 0.5, 1.0);
    vec3 n = texelFetch(bakeWorldNormal, texel, 0).xyz;
    if (bakeSafeNormalize(n)) {
        vec4 tangent = texelFetch(bakeWorldTangent, texel, 0);
        vec3 t = tangent.xyz;
        if (!bakeSafeNormalize(t)) {
            // Any frame around the normal beats NaN where the tangent is missing.
            vec3 aux = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
            t = normalize(cross(aux, n));
        }
        vec3 b = tangent.w * cross(n, t);
        vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
        uint group = bakeTexelGroup(texel, matchByName != 0);
        BakeHit hit = bakeCageProjection(p, n, boxExtent.xyz, cageOffset, ignoreBackfaces != 0, group, nodeCount);
        vec3 h;
        if (hit.hit && bakeHitNormal(hit.tri, hit.uv, h))
            encoded = vec3(dot(t, h), dot(b, h), dot(n, h)) * 0.5 + 0.5;
    }
    if (flipY != 0)
        encoded.g = 1.0 - encoded.g;
    bakeOut = vec4(encoded, 1.0);
}
