#version 450 core
// Builds the gutter map (gutter_map_common.glsl) from the final seeds of a whole-canvas jump flood and
// the coverage masks: what the flood's resolve and rim completion would copy into each texel, found
// once so that every later dilation is a single gather.

layout(local_size_x = 8, local_size_y = 8) in;

#include "gutter_map_common.glsl"

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x texture size, y rim search radius (1 or 2), z 1 when the conservative mask is bound
    ivec4 rect; // unused
};

layout(binding = 0, r32ui) uniform writeonly uimage2D gutterMap;
layout(binding = 1, rg16ui) uniform readonly uimage2D seeds;
layout(binding = 2, r8) uniform readonly image2D uvMask;
layout(binding = 3, r8) uniform readonly image2D uvMaskConservative;

const uint kSeedNone = 0xFFFFu;

// The offset code of the nearest island texel within the radius (first found on ties, rows top
// down), 0 when there is none: the search of rim completion.
int rimSource(ivec2 c, int size)
{
    int radius = clamp(cfg.y, 1, 2);
    int bestDistance = -1;
    int best = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            ivec2 n = c + ivec2(dx, dy);
            if (any(lessThan(n, ivec2(0))) || any(greaterThanEqual(n, ivec2(size))))
                continue;
            if (imageLoad(uvMask, n).r < 0.5)
                continue;
            int distance = dx * dx + dy * dy;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = 1 + (dy + 2) * 5 + (dx + 2);
            }
        }
    }
    return best;
}

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    int size = cfg.x;
    if (c.x >= size || c.y >= size)
        return;
    float coverage = imageLoad(uvMask, c).r;
    if (coverage > 0.5) {
        imageStore(gutterMap, c, uvec4(kGutterNoFlood, 0u, 0u, 0u));
        return;
    }
    uvec2 seed = imageLoad(seeds, c).xy;
    bool hasFlood = !(seed.x == kSeedNone && seed.y == kSeedNone);
    int rim = 0;
    if (cfg.z != 0 && coverage < 0.5 && imageLoad(uvMaskConservative, c).r >= 0.5)
        rim = rimSource(c, size);
    imageStore(gutterMap, c, uvec4(gutterPack(hasFlood, seed, rim), 0u, 0u, 0u));
}
