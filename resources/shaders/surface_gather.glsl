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
#if !defined(GATHER_PLAIN_WALK)
// The grid's lookups: per row of cells (y + z * dims.y) its first occupied slot, then the count;
// per run of kChunk entries the box of their positions (min, max).
layout(std430, binding = 3) readonly buffer RowStarts { uint rowStart[]; };
layout(std430, binding = 4) readonly buffer ChunkBounds { vec4 chunkBounds[]; };
const uint kChunk = 16u;
#endif

void gatherAccept(ivec2 qc, float w);

bool gatherCovered(ivec2 c)
{
    return imageLoad(uvMask, c).r >= 0.5;
}

// The first slot in [lo, hi) of the occupied cells at or after `cell` (hi when there is none).
int firstOccupiedFrom(uint cell, int lo, int hi)
{
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        if (occupiedCells[mid] < cell)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Linear index of cell (0, y, z).
uint cellRow(int y, int z)
{
    return uint(y) * uint(dims.x) + uint(z) * uint(dims.x) * uint(dims.y);
}

// The slot of the first occupied cell at or after cell (x, y, z) in the whole list, the count when
// there is none. Only the row's own slots are searched: all before them lie in earlier rows.
int firstOccupiedInRow(int x, int y, int z)
{
#if defined(GATHER_PLAIN_WALK)
    return firstOccupiedFrom(cellRow(y, z) + uint(x), 0, misc.x);
#else
    uint row = uint(y) + uint(z) * uint(dims.y);
    return firstOccupiedFrom(cellRow(y, z) + uint(x), int(rowStart[row]), int(rowStart[row + 1u]));
#endif
}

// The grid cells of the box p ± reach, clamped to the grid.
void cellBox(vec3 p, vec3 reach, out ivec3 lo, out ivec3 hi)
{
    ivec3 top = dims.xyz - 1;
    lo = clamp(ivec3(floor((p - reach - originCell.xyz) / originCell.w)), ivec3(0), top);
    hi = clamp(ivec3(floor((p + reach - originCell.xyz) / originCell.w)), ivec3(0), top);
}

// Most grid entries looked at to find a texel's own: past it the half-float position stands.
const int kCentreSearchMost = 4096;

// The world position of island texel c as its grid entry holds it. The G-buffer keeps positions
// in half floats, whose steps grow with the distance from the origin (0.5 from 512 on): on large
// canvases one step spans several texels, and a gather centred there would give every texel of
// a step the same result, in blocks with hard edges. The entry lies within the half float's
// rounding (a 2048th of the magnitude) of `approx`; without one there, `approx` stands. The cells
// of that box are looked through in walk order, a cell's entries in texel order, and the search
// gives up after kCentreSearchMost entries.
vec3 gatherCentre(ivec2 c, vec3 approx)
{
    uint texel = (uint(c.y) << 16) | uint(c.x);
    ivec3 lo;
    ivec3 hi;
    cellBox(approx, abs(approx) * (1.0 / 2048.0) + vec3(1e-6), lo, hi);
    int left = kCentreSearchMost;
    for (int z = lo.z; z <= hi.z; ++z) {
        for (int y = lo.y; y <= hi.y; ++y) {
            uint rowLast = cellRow(y, z) + uint(hi.x);
            for (int k = firstOccupiedInRow(lo.x, y, z); k < misc.x; ++k) {
                if (occupiedCells[k] > rowLast)
                    break;
                uint first = cellStart[k];
                uint end = cellStart[k + 1];
#if defined(GATHER_PLAIN_WALK)
                for (uint e = first; e < end; ++e) {
                    uvec4 entry = entryData[e];
                    if (entry.w == texel)
                        return uintBitsToFloat(entry.xyz);
                    if (--left <= 0)
                        return approx;
                }
#else
                // A cell's entries are in texel order, so the texel is found by bisection; the
                // linear look would have reached it as the cell's (a - first + 1)-th entry.
                uint a = first;
                uint b = end;
                while (a < b) {
                    uint mid = (a + b) >> 1;
                    if (entryData[mid].w < texel)
                        a = mid + 1u;
                    else
                        b = mid;
                }
                if (a < end && entryData[a].w == texel)
                    return int(a - first) < left ? uintBitsToFloat(entryData[a].xyz) : approx;
                left -= int(end - first);
                if (left <= 0)
                    return approx;
#endif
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

#if !defined(GATHER_PLAIN_WALK)
// Whether no entry of chunk j lies within the sphere. The box's gap to p is rounded as the entries'
// own differences are, so no entry's d² falls below it by more than a few ulps; the test leaves a
// margin well above that.
bool chunkMisses(uint j, vec3 p, float R2)
{
    vec3 gap = max(max(chunkBounds[2u * j].xyz - p, p - chunkBounds[2u * j + 1u].xyz), vec3(0.0));
    return dot(gap, gap) > R2 * 1.0001 + 1e-30;
}
#endif

// One entry of the walk: every stride-th entry inside the sphere is a candidate; candidates facing
// away from the centre's normal (the other side of a thin wall) are dropped. False once the budget
// is spent. `skip` counts down the entries inside the sphere until the next candidate (the plain
// walk keeps their count and takes those at multiples of the stride: the same entries, but the
// software rasteriser divides lane by lane).
bool gatherEntry(uint e, vec3 p, vec3 n, float R2, float twoSigma2, int stride, inout int skip, inout int budget)
{
    uvec4 entry = entryData[e];
    vec3 q = uintBitsToFloat(entry.xyz);
    vec3 d = q - p;
    float d2 = dot(d, d);
    if (d2 > R2)
        return true;
#if defined(GATHER_PLAIN_WALK)
    uint before = uint(skip++);
    if (before % uint(stride) != 0u)
        return true;
#else
    if (skip > 0) {
        --skip;
        return true;
    }
    skip = stride - 1;
#endif
    ivec2 qc = ivec2(int(entry.w & 0xffffu), int(entry.w >> 16));
    if (dot(n, normalize(imageLoad(worldNormal, qc).xyz)) < params.z)
        return true;
    gatherAccept(qc, exp(-d2 / twoSigma2));
    return --budget > 0;
}

// Visits the entries within the sphere around texel c, cells z outer, y, x inner, entries of a cell
// in their order, until the budget is spent. Each (z, y) row of the box is found by one search
// among its own occupied cells and walked over those only, so empty cells cost nothing; rows that
// miss the sphere are skipped, each row's cells are cut to the sphere's chord through it, and runs
// of entries whose box misses the sphere are passed over. Only entries outside the sphere are left
// out, so what is visited inside it, and in what order, does not change.
void gatherAround(ivec2 c)
{
    vec3 p = gatherCentre(c, imageLoad(worldPos, c).xyz);
    vec3 n = normalize(imageLoad(worldNormal, c).xyz);
    float R = params.x * max(imageLoad(localTexelWidth, c).r, 1e-12);
    float sigma = max(R * params.y, 1e-4);
    float twoSigma2 = 2.0 * sigma * sigma;
    float R2 = R * R;
    int budget = int(params.w);
    int stride = max(misc.y, 1);
    int skip = 0; // entries inside the sphere to pass over (the plain walk: their count so far)

    ivec3 lo;
    ivec3 hi;
    cellBox(p, vec3(R), lo, hi);

#if defined(GATHER_PLAIN_WALK)
    // Every cell of the box by its own search, every entry of it looked at.
    for (int z = lo.z; z <= hi.z && budget > 0; ++z) {
        for (int y = lo.y; y <= hi.y && budget > 0; ++y) {
            for (int x = lo.x; x <= hi.x && budget > 0; ++x) {
                uint cell = cellRow(y, z) + uint(x);
                int k = firstOccupiedFrom(cell, 0, misc.x);
                if (k >= misc.x || occupiedCells[k] != cell)
                    continue;
                uint end = cellStart[k + 1];
                for (uint e = cellStart[k]; e < end; ++e) {
                    if (!gatherEntry(e, p, n, R2, twoSigma2, stride, skip, budget))
                        break;
                }
            }
        }
    }
#else
    float margin = originCell.w * (1.0 / 64.0);
    for (int z = lo.z; z <= hi.z && budget > 0; ++z) {
        float gz = cellGap(p.z, z, 2);
        for (int y = lo.y; y <= hi.y && budget > 0; ++y) {
            float gy = cellGap(p.y, y, 1);
            float chord2 = R2 - gz * gz - gy * gy;
            if (chord2 < 0.0)
                continue;
            // Kept within the box, so that a chord beyond the grid still reaches the border cell
            // that holds the entries clamped into it.
            float chord = sqrt(chord2) + margin;
            int x0 = clamp(int(floor((p.x - chord - originCell.x) / originCell.w)), lo.x, hi.x);
            int x1 = clamp(int(floor((p.x + chord - originCell.x) / originCell.w)), lo.x, hi.x);
            uint rowLast = cellRow(y, z) + uint(x1);
            for (int k = firstOccupiedInRow(x0, y, z); k < misc.x && budget > 0; ++k) {
                if (occupiedCells[k] > rowLast)
                    break;
                uint e = cellStart[k];
                uint end = cellStart[k + 1];
                while (e < end && budget > 0) {
                    uint runEnd = min(end, (e | (kChunk - 1u)) + 1u);
                    if (chunkMisses(e / kChunk, p, R2)) {
                        e = runEnd;
                        continue;
                    }
                    for (; e < runEnd; ++e) {
                        if (!gatherEntry(e, p, n, R2, twoSigma2, stride, skip, budget))
                            break;
                    }
                }
            }
        }
    }
#endif
}
