// World-space gather over the surface grid of a texture set's island texels. Each program defines
// GATHER_FORMAT_RGBA8 or GATHER_FORMAT_R8 before including this file and supplies
// gatherAccept(qc, w), called for every accepted sample in visiting order.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    vec4 originCell; // xyz grid origin, w cell size
    ivec4 dims;      // xyz cells per axis, w texture size
    vec4 params;     // x radius in local texels, y sigma ratio, z cos threshold, w sample budget
    ivec4 misc;      // x occupied cell count, y stride, z sample scale
    ivec4 rect;      // xy origin of the written region, zw its size
};

#if defined(GATHER_FORMAT_RGBA8)
layout(binding = 0, rgba8) uniform readonly image2D srcColor;
layout(binding = 1, rgba8) uniform writeonly image2D dstColor;
#elif defined(GATHER_FORMAT_R8)
layout(binding = 0, r8) uniform readonly image2D srcMask;
layout(binding = 1, r8) uniform writeonly image2D dstMask;
#endif
layout(binding = 2, rgba16f) uniform readonly image2D worldPos;
layout(binding = 3, rgba16f) uniform readonly image2D worldNormal;
layout(binding = 4, r8) uniform readonly image2D uvMask;
layout(binding = 5, r16f) uniform readonly image2D localTexelWidth;

layout(std430, binding = 5) readonly buffer OccupiedCells { uint occupiedCells[]; };
layout(std430, binding = 6) readonly buffer CellStarts { uint cellStart[]; };
layout(std430, binding = 7) readonly buffer Entries { uvec4 entryData[]; };

void gatherAccept(ivec2 qc, float w);

bool gatherCovered(ivec2 c)
{
    return imageLoad(uvMask, c).r >= 0.5;
}

// Index of the first occupied cell at or after `cell` (the count when there is none).
int firstOccupiedFrom(uint cell)
{
    int lo = 0;
    int hi = misc.x;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        if (occupiedCells[mid] < cell)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Visits the entries within the sphere around texel c, cells z outer, y, x inner, each (z, y) row
// of the box found by one search and walked over its occupied cells only, so empty cells cost
// nothing. Every stride-th entry inside the sphere is a candidate; candidates facing away from
// c's normal (the other side of a thin wall) are dropped; the walk ends with the budget.
void gatherAround(ivec2 c)
{
    vec3 p = imageLoad(worldPos, c).xyz;
    vec3 n = normalize(imageLoad(worldNormal, c).xyz);
    float R = params.x * max(imageLoad(localTexelWidth, c).r, 1e-12);
    float sigma = max(R * params.y, 1e-4);
    float twoSigma2 = 2.0 * sigma * sigma;
    float R2 = R * R;
    float cosThreshold = params.z;
    int budget = int(params.w);
    int stride = max(misc.y, 1);
    uint seen = 0u;

    vec3 origin = originCell.xyz;
    float cell = originCell.w;
    ivec3 top = dims.xyz - 1;
    ivec3 lo = clamp(ivec3(floor((p - R - origin) / cell)), ivec3(0), top);
    ivec3 hi = clamp(ivec3(floor((p + R - origin) / cell)), ivec3(0), top);
    uint dx = uint(dims.x);
    uint dxy = uint(dims.x) * uint(dims.y);

    for (int z = lo.z; z <= hi.z && budget > 0; ++z) {
        for (int y = lo.y; y <= hi.y && budget > 0; ++y) {
            uint rowBase = uint(y) * dx + uint(z) * dxy;
            uint rowFirst = rowBase + uint(lo.x);
            uint rowLast = rowBase + uint(hi.x);
            for (int k = firstOccupiedFrom(rowFirst); k < misc.x && budget > 0; ++k) {
                if (occupiedCells[k] > rowLast)
                    break;
                uint end = cellStart[k + 1];
                for (uint e = cellStart[k]; e < end; ++e) {
                    uvec4 entry = entryData[e];
                    vec3 q = uintBitsToFloat(entry.xyz);
                    vec3 d = q - p;
                    float d2 = dot(d, d);
                    if (d2 > R2)
                        continue;
                    uint before = seen++;
                    if (before % uint(stride) != 0u)
                        continue;
                    ivec2 qc = ivec2(int(entry.w & 0xffffu), int(entry.w >> 16));
                    if (dot(n, normalize(imageLoad(worldNormal, qc).xyz)) < cosThreshold)
                        continue;
                    gatherAccept(qc, exp(-d2 / twoSigma2));
                    if (--budget <= 0)
                        break;
                }
            }
        }
    }
}
