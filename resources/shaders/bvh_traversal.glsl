// The triangle hierarchy as the bakers upload it, its walk and the mesh-group lookups.
// Node records are 32 bytes and triangle records 96 bytes (std430). Triangle records that do not
// fit one storage block are split into chunks of bakeTriChunkSize records at further bindings and
// read through bakeTri().

struct BvhNode
{
    vec3 aabbMin;
    int payloadA; // -1 for a leaf, else the first child
    vec3 aabbMax;
    int payloadB; // leaf: (first << 3) | count, read as unsigned; else the second child
};

struct Tri
{
    vec3 v0; float pad0;
    vec3 v1; float pad1;
    vec3 v2; float pad2;
    vec3 n0; float pad3;
    vec3 n1; float pad4;
    vec3 n2; float pad5;
};

layout(std430, binding = 4) readonly buffer BvhNodes { BvhNode nodes[]; };
layout(std430, binding = 5) readonly buffer BvhTris { Tri tris[]; };
layout(std430, binding = 6) readonly buffer BvhTris1 { Tri tris1[]; };
layout(std430, binding = 2) readonly buffer BvhTris2 { Tri tris2[]; };
layout(std430, binding = 3) readonly buffer BvhTris3 { Tri tris3[]; };
layout(std430, binding = 9) readonly buffer BvhTriGroup { uint triGroup[]; };
// [0] low sub-mesh count L, [1] high sub-mesh count H, then L low groups and H high groups.
layout(std430, binding = 10) readonly buffer MeshGroupLut { uint groupLut[]; };

layout(binding = 7) uniform usampler2D bakeGroupPlane;

// Records per triangle chunk; every triangle is in chunk 0 when the hierarchy was not split.
layout(location = 0) uniform int bakeTriChunkSize;

const int kLeafFlag = -1;
const uint kNoGroup = 0xFFFFFFFFu;
const int kBvhStackSize = 32;
const int kBvhPushLimit = 30;
const int kBvhMaxVisits = 4096;

Tri bakeTri(uint index)
{
    uint chunk = bakeTriChunkSize > 0 ? index / uint(bakeTriChunkSize) : 0u;
    uint local = index - chunk * uint(max(bakeTriChunkSize, 0));
    if (chunk == 0u)
        return tris[local];
    if (chunk == 1u)
        return tris1[local];
    if (chunk == 2u)
        return tris2[local];
    return tris3[local];
}

// Group of the texel's low-poly part; none when the filter is off, outside the islands, or when the
// plane names a part the table does not have.
uint bakeTexelGroup(ivec2 texel, bool enabled)
{
    if (!enabled)
        return kNoGroup;
    uint subMesh = texelFetch(bakeGroupPlane, texel, 0).r;
    if (subMesh == 0xFFFFu || subMesh >= groupLut[0])
        return kNoGroup;
    return groupLut[2u + subMesh];
}

uint bakeTriangleGroup(uint triIndex, bool highSide)
{
    uint subMesh = triGroup[triIndex];
    uint lowCount = groupLut[0];
    if (highSide)
        return subMesh < groupLut[1] ? groupLut[2u + lowCount + subMesh] : kNoGroup;
    return subMesh < lowCount ? groupLut[2u + subMesh] : kNoGroup;
}

bool bakeRayBox(vec3 o, vec3 invD, vec3 boxMin, vec3 boxMax, float limit)
{
    vec3 t1 = (boxMin - o) * invD;
    vec3 t2 = (boxMax - o) * invD;
    vec3 lo = min(t1, t2);
    vec3 hi = max(t1, t2);
    float tNear = max(max(lo.x, lo.y), lo.z);
    float tFar = min(min(hi.x, hi.y), hi.z);
    return tFar >= max(tNear, 0.0) && tNear <= limit;
}

// Two-sided Möller–Trumbore; det < 0 means the ray meets the back of the triangle.
bool bakeRayTriangle(vec3 o, vec3 d, Tri tri, float limit, out float t, out vec2 uv, out float det)
{
    t = 0.0;
    uv = vec2(0.0);
    vec3 e1 = tri.v1 - tri.v0;
    vec3 e2 = tri.v2 - tri.v0;
    vec3 p = cross(d, e2);
    det = dot(e1, p);
    if (abs(det) < 1e-8)
        return false;
    float invDet = 1.0 / det;
    vec3 s = o - tri.v0;
    float u = dot(s, p) * invDet;
    if (u < 0.0 || u > 1.0)
        return false;
    vec3 q = cross(s, e1);
    float v = dot(d, q) * invDet;
    if (v < 0.0 || u + v > 1.0)
        return false;
    t = dot(e2, q) * invDet;
    uv = vec2(u, v);
    return t > 1e-4 && t <= limit;
}

// The triangle's geometric normal, turned to agree with its first vertex normal.
vec3 bakeFaceNormal(Tri tri)
{
    vec3 g = cross(tri.v1 - tri.v0, tri.v2 - tri.v0);
    return dot(g, tri.n0) < 0.0 ? -g : g;
}

const int kBakeBackfaceNone = 0;
const int kBakeBackfaceFacing = 1;  // reject when the oriented face normal points along the ray
const int kBakeBackfaceWinding = 2; // reject when the ray meets the back of the winding

struct BakeQuery
{
    vec3 origin;
    vec3 dir;
    float limit;
    bool anyHit;     // stop at the first accepted hit (box tests keep the fixed limit)
    float minT;      // hits nearer than this are ignored
    int backfaces;   // kBakeBackface*
    uint texelGroup; // kNoGroup: no restriction
    bool groupHighSide;
};

struct BakeHit
{
    bool hit;
    float t;
    uint tri;
    vec2 uv;
};

BakeHit bakeWalk(BakeQuery q, int nodeCount)
{
    BakeHit best = BakeHit(false, q.limit, 0u, vec2(0.0));
    if (nodeCount <= 0)
        return best;
    vec3 invD = 1.0 / q.dir;
    int stack[kBvhStackSize];
    int top = 0;
    stack[top++] = 0;
    int visits = 0;
    while (top > 0 && visits < kBvhMaxVisits) {
        int index = stack[--top];
        ++visits;
        BvhNode node = nodes[index];
        if (!bakeRayBox(q.origin, invD, node.aabbMin, node.aabbMax, best.t))
            continue;
        if (node.payloadA == kLeafFlag) {
            uint leafBits = uint(node.payloadB);
            uint first = leafBits >> 3;
            uint count = leafBits & 7u;
            for (uint e = first; e < first + count; ++e) {
                Tri tri = bakeTri(e);
                float t, det;
                vec2 uv;
                if (!bakeRayTriangle(q.origin, q.dir, tri, best.t, t, uv, det))
                    continue;
                if (t < q.minT)
                    continue;
                if (q.backfaces == kBakeBackfaceWinding && det < 0.0)
                    continue;
                if (q.backfaces == kBakeBackfaceFacing && dot(q.dir, bakeFaceNormal(tri)) > 0.0)
                    continue;
                if (q.texelGroup != kNoGroup && bakeTriangleGroup(e, q.groupHighSide) != q.texelGroup)
                    continue;
                best = BakeHit(true, t, e, uv);
                if (q.anyHit)
                    return best;
            }
        } else {
            if (top < kBvhPushLimit)
                stack[top++] = node.payloadA;
            if (top < kBvhPushLimit)
                stack[top++] = node.payloadB;
        }
    }
    return best;
}

// Corner weights (1 - u - v, u, v) of a hit.
vec3 bakeWeights(vec2 uv)
{
    return vec3(1.0 - uv.x - uv.y, uv.x, uv.y);
}

// The interpolated vertex normal of a hit; the face normal where the vertex normals cancel or are
// zero. False when neither has a direction.
bool bakeHitNormal(uint triIndex, vec2 uv, out vec3 n)
{
    Tri tri = bakeTri(triIndex);
    vec3 w = bakeWeights(uv);
    n = tri.n0 * w.x + tri.n1 * w.y + tri.n2 * w.z;
    if (bakeSafeNormalize(n))
        return true;
    n = bakeFaceNormal(tri);
    return bakeSafeNormalize(n);
}
