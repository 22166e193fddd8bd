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

// The grid cells of the box p ± reach, clamped to the grid.
void cellBox(vec3 p, vec3 reach, out ivec3 lo, out ivec3 hi)
{
    ivec3 top = dims.xyz - 1;
    lo = clamp(ivec3(floor((p - reach - originCell.xyz) / originCell.w)), ivec3(0), top);
    hi = clamp(ivec3(floor((p + reach - originCell.xyz) / originCell.w)), ivec3(0), top);
}

// Linear index of cell (0, y, z).
uint cellRow(int y, int z)
{
    return uint(y) * uint(dims.x) + uint(z) * uint(dims.x) * uint(dims.y);
}

// Most grid entries looked at to find a texel's own: past it the half-float position stands.
const int kCentreSearchMost = 4096;

// The world position of island texel c as its grid entry holds it. The G-buffer keeps positions
// in half floats, whose steps grow with the distance from the origin (0.5 from 512 on): on large
// canvases one step spans several texels, and a gather centred there would give every texel of
// a step the same result, in blocks with hard edges. The entry lies within the half float's
// rounding (a 2048th of the magnitude) of `approx`; without one there, `approx` stands.
vec3 gatherCentre(ivec2 c, vec3 approx)
{
    uint texel = (uint(c.y) << 16) | uint(c.x);
    ivec3 lo;
    ivec3 hi;
    cellBox(approx, abs(approx) * (1.0 / 2048.0) + vec3(1e-6), lo, hi);
    int left = kCentreSearchMost;
    for (int z = lo.z; z <= hi.z; ++z) {
        for (int y = lo.y; y <= hi.y; ++y) {
            uint rowBase = cellRow(y, z);
            uint rowLast = rowBase + uint(hi.x);
            for (int k = firstOccupiedFrom(rowBase + uint(lo.x)); k < misc.x; ++k) {
                if (occupiedCells[k] > rowLast)
                    break;
                uint end = cellStart[k + 1];
                for (uint e = cellStart[k]; e < end; ++e) {
                    uvec4 entry = entryData[e];
                    if (entry.w == texel)
                        return uintBitsToFloat(entry.xyz);
                    if (--left <= 0)
                        return approx;
                }
            }
        }
    }
    return approx;
}

// How far v lies outside cell k along axis a, the cell grown by a 64th of its size so that entries
// binned at its border in double precision stay inside it; the border cells are open outwards, as
// the binning clamps into them. 0 inside.
float cellGap(float v, int k, int a)
{
    float cell = originCell.w;
    float below = k > 0 ? originCell[a] + float(k) * cell - cell * (1.0 / 64.0) : -3.0e38;
    float above = k < dims[a] - 1 ? originCell[a] + float(k + 1) * cell + cell * (1.0 / 64.0) : 3.0e38;
    return max(max(below - v, v - above), 0.0);
}

// Visits the entries within the sphere around texel c, cells z outer, y, x inner, each (z, y) row
// of the box found by one search and walked over its occupied cells only, so empty cells cost
// nothing; rows that miss the sphere are skipped and each row's cells are cut to the sphere's chord
// through it, which leaves out only entries outside the sphere, so what is visited inside it, and in
// what order, does not change. Every stride-th entry inside the sphere is a candidate; candidates
// facing away from c's normal (the other side of a thin wall) are dropped; the walk ends with the
// budget.
void gatherAround(ivec2 c)
{
    vec3 p = gatherCentre(c, imageLoad(worldPos, c).xyz);
    vec3 n = normalize(imageLoad(worldNormal, c).xyz);
    float R = params.x * max(imageLoad(localTexelWidth, c).r, 1e-12);
    float sigma = max(R * params.y, 1e-4);
    float twoSigma2 = 2.0 * sigma * sigma;
    float R2 = R * R;
    float cosThreshold = params.z;
    int budget = int(params.w);
    int stride = max(misc.y, 1);
    uint seen = 0u;

    ivec3 lo;
    ivec3 hi;
    cellBox(p, vec3(R), lo, hi);

    float margin = originCell.w * (1.0 / 64.0);
    for (int z = lo.z; z <= hi.z && budget > 0; ++z) {
        float gz = cellGap(p.z, z, 2);
        for (int y = lo.y; y <= hi.y && budget > 0; ++y) {
            float gy = cellGap(p.y, y, 1);
            float chord2 = R2 - gz * gz - gy * gy;
            if (chord2 < 0.0)
                continue;
            float chord = sqrt(chord2) + margin;
            int x0 = max(lo.x, int(floor((p.x - chord - originCell.x) / originCell.w)));
            int x1 = min(hi.x, int(floor((p.x + chord - originCell.x) / originCell.w)));
            if (x0 > x1)
                continue;
            uint rowBase = cellRow(y, z);
            uint rowFirst = rowBase + uint(x0);
            uint rowLast = rowBase + uint(x1);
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
