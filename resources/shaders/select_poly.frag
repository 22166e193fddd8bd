#version 450 core
// Polygon selection: per texel, the coverage of its surface point's screen position by a polygon in
// normalised screen coordinates (0..1, y up), with an anti-aliased edge, optional occlusion and the
// mirror partner of the point. The polygon lives in a storage buffer, so any number of points is
// tested; its bounding box lets texels far outside skip the edge tests, and a grid of edge lists
// (rows for the crossing test, cells for the edges within half the anti-alias band) keeps the tests
// inside to the few edges that can change the result.
#include "depth_occlusion.glsl"

layout(binding = 0) uniform sampler2D worldPosTex;
layout(binding = 1) uniform sampler2D uvMaskTex;
layout(binding = 2) uniform sampler2D worldNormalTex;
layout(binding = 3) uniform sampler2D depthTex;

layout(std430, binding = 0) readonly buffer PolygonPoints {
    vec2 points[];
};

// Row table, row lists, cell table, cell lists; the tables hold offsets into this array.
layout(std430, binding = 1) readonly buffer PolygonEdgeGrid {
    uint gridWords[];
};

uniform mat4 uViewProj;
uniform vec2 uInvSize;
uniform int uCount;
uniform vec4 uPolyBounds; // min x, min y, max x, max y
uniform vec3 uCamPos;
uniform int uSelectThrough;
uniform float uAaWidth;
uniform int uSymEnabled;
uniform int uSymAxis;
uniform float uSymPlane;
uniform int uGridSize;
uniform vec2 uGridOrigin;
uniform vec2 uGridCell;
uniform uint uCellTableStart;

layout(location = 0) out vec4 outColor;

float segmentDistanceSquared(vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float h = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
    vec2 d = p - a - ab * h;
    return dot(d, d);
}

// Signed distance to the polygon outline, negative inside (even-odd rule). Distances of half the
// band or more are not needed exactly: any value that large gives coverage 0 or 1.
float signedDistance(vec2 p)
{
    ivec2 g = clamp(ivec2(floor((p - uGridOrigin) / uGridCell)), ivec2(0), ivec2(uGridSize - 1));
    bool inside = false;
    uint rowEnd = gridWords[g.y + 1];
    for (uint k = gridWords[g.y]; k < rowEnd; ++k) {
        uint e = gridWords[k];
        vec2 a = points[e];
        vec2 b = points[(e + 1u) % uint(uCount)];
        if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x)
            inside = !inside;
    }
    float d2 = 1e30;
    uint cell = uCellTableStart + uint(g.y * uGridSize + g.x);
    uint cellEnd = gridWords[cell + 1u];
    for (uint k = gridWords[cell]; k < cellEnd; ++k) {
        uint e = gridWords[k];
        d2 = min(d2, segmentDistanceSquared(p, points[e], points[(e + 1u) % uint(uCount)]));
    }
    float d = sqrt(d2);
    return inside ? -d : d;
}

float coverageAt(vec3 p, vec3 n)
{
    if (uCount < 3)
        return 0.0;
    vec4 clip = uViewProj * vec4(p, 1.0);
    if (clip.w <= 0.0)
        return 0.0;
    vec3 ndc = clip.xyz / clip.w;
    vec2 scr = ndc.xy * 0.5 + 0.5;
    float aa = max(uAaWidth, 1e-6);
    // Beyond half the band outside the bounding box the coverage is 0 whatever the edges say.
    if (any(lessThan(scr, uPolyBounds.xy - 0.5 * aa)) || any(greaterThan(scr, uPolyBounds.zw + 0.5 * aa)))
        return 0.0;
    float coverage = clamp(0.5 - signedDistance(scr) / aa, 0.0, 1.0);
    if (coverage <= 0.0 || uSelectThrough != 0)
        return coverage;
    if (dot(normalize(n), normalize(uCamPos - p)) < 0.0)
        return 0.0;
    if (any(lessThan(scr, vec2(0.0))) || any(greaterThan(scr, vec2(1.0))) || ndc.z < -1.0 || ndc.z > 1.0)
        return 0.0;
    if (hiddenInDepthPrepass(depthTex, uViewProj, p, n, halfFloatPositionError(p)))
        return 0.0;
    return coverage;
}

void main()
{
    vec2 uv = gl_FragCoord.xy * uInvSize;
    if (texture(uvMaskTex, uv).r <= 0.04) {
        outColor = vec4(0.0);
        return;
    }
    vec3 p = texture(worldPosTex, uv).xyz;
    vec3 n = texture(worldNormalTex, uv).xyz;
    float coverage = coverageAt(p, n);
    if (uSymEnabled != 0) {
        int axis = clamp(uSymAxis, 0, 2);
        vec3 mp = p;
        vec3 mn = n;
        mp[axis] = 2.0 * uSymPlane - p[axis];
        mn[axis] = -n[axis];
        coverage = max(coverage, coverageAt(mp, mn));
    }
    outColor = vec4(coverage, 0.0, 0.0, 1.0);
}
