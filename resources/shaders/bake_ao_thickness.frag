#version 450 core
// Ambient occlusion (mode 0) and thickness (mode 1) by rays over a cone around the surface normal
// (around its opposite for thickness): AO is the share of rays that escape within the max distance,
// thickness the mean distance to the nearest accepted hit over the max distance.
#include "bake_common.glsl"
#include "bvh_traversal.glsl"

layout(binding = 6) uniform sampler2D bakeWorldNormalMap;

layout(std140, binding = 0) uniform AOThicknessBlock
{
    vec4 boxMin;
    vec4 boxExtent;
    int nodeCount;
    int triCount;
    int sampleCount;
    int mode;
    float maxDistance;
    float cageOffset;
    int ignoreBackfaces;
    int useWorldNormal;
    float spreadDegrees;
    float minOccluder;
    int sameNameOnly;
    int occluderIsHighPoly;
};

const float kPi = 3.14159265358979;

float radicalInverse(uint i)
{
    return float(bitfieldReverse(i)) * 2.3283064365386963e-10;
}

void main()
{
    ivec2 texel = bakeTexel();
    if (!bakeCovered(texel)) {
        bakeOut = vec4(0.0);
        return;
    }
    vec3 p = texelFetch(bakeWorldPos, texel, 0).xyz;
    vec3 lowNormal = texelFetch(bakeWorldNormal, texel, 0).xyz;
    bool lowNormalUsable = bakeSafeNormalize(lowNormal);

    vec3 surfaceNormal = lowNormal;
    bool usable = lowNormalUsable;
    if (useWorldNormal != 0) {
        vec2 scale = vec2(textureSize(bakeWorldNormalMap, 0)) / vec2(textureSize(bakeCoverage, 0));
        ivec2 at = ivec2((vec2(texel) + 0.5) * scale);
        surfaceNormal = texelFetch(bakeWorldNormalMap, at, 0).xyz * 2.0 - 1.0;
        usable = bakeSafeNormalize(surfaceNormal);
    }
    if (!usable || !(maxDistance > 0.0)) {
        bakeOut = vec4(1.0); // nothing to trace: as if every ray escaped
        return;
    }

    vec3 n = mode == 0 ? surfaceNormal : -surfaceNormal;
    vec3 aux = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 b = normalize(cross(aux, n));
    vec3 t = cross(n, b);
    int samples = max(1, sampleCount);
    uint group = bakeTexelGroup(texel, sameNameOnly != 0);

    float diagonal = length(boxExtent.xyz);
    vec3 origin = p;
    float selfHit = cageOffset * diagonal;
    if (useWorldNormal != 0) {
        selfHit = minOccluder * diagonal;
        if (lowNormalUsable) {
            // Start on the traced mesh: project along the low-poly normal first.
            float cage = max(cageOffset * diagonal, 0.001 * diagonal);
            BakeQuery project = BakeQuery(p + lowNormal * cage, -lowNormal, 2.0 * cage, false, 0.0,
                                          kBakeBackfaceNone, kNoGroup, true);
            BakeHit onMesh = bakeWalk(project, nodeCount);
            if (onMesh.hit && onMesh.t < 2.0 * cage)
                origin = p + lowNormal * (cage - onMesh.t);
        }
    }

    // G-buffer positions are half floats, a few parts in ten thousand off the surface: without a
    // floor, rays leaving a texel would meet its own triangle from behind.
    selfHit = max(selfHit, 0.001 * diagonal);

    float sinHalf = sin(radians(clamp(spreadDegrees, 1.0, 180.0) * 0.5));
    int backfaces = ignoreBackfaces != 0 ? kBakeBackfaceWinding : kBakeBackfaceNone;
    float sum = 0.0;
    for (int i = 0; i < samples; ++i) {
        vec2 h = vec2(float(i) / float(samples), radicalInverse(uint(i)));
        float phi = 2.0 * kPi * h.x;
        float r = sinHalf * sqrt(h.y);
        float z = sqrt(max(0.0, 1.0 - r * r));
        vec3 dir = t * (r * cos(phi)) + b * (r * sin(phi)) + n * z;
        BakeQuery q = BakeQuery(origin, dir, maxDistance, mode == 0, selfHit, backfaces, group,
                                occluderIsHighPoly != 0);
        BakeHit hit = bakeWalk(q, nodeCount);
        if (mode == 0)
            sum += hit.hit ? 1.0 : 0.0;
        else
            sum += hit.hit ? hit.t : maxDistance;
    }
    float value = mode == 0 ? 1.0 - sum / float(samples) : clamp(sum / float(samples) / maxDistance, 0.0, 1.0);
    bakeOut = vec4(value, value, value, 1.0);
}
