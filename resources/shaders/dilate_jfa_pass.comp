#version 450 core
// One jump-flood step: each texel keeps the nearest seed among its own and those of its eight
// neighbours at the step distance. Neighbours are visited row by row (dy, then dx, from -1 to 1) and
// only a strictly nearer seed replaces the best, so ties go to the first one found.

layout(local_size_x = 8, local_size_y = 8) in;

#include "dilate_jfa_common.glsl"

layout(binding = 0, rg16ui) uniform writeonly uimage2D jfaOut;
layout(binding = 1, rg16ui) uniform readonly uimage2D jfaIn;

float squaredDistance(uvec2 seed, ivec2 c)
{
    vec2 d = vec2(seed) - vec2(c);
    return d.x * d.x + d.y * d.y;
}

void main()
{
    ivec2 c = jfaTexel();
    if (!jfaInside(c))
        return;
    int step = cfg.y;
    uvec2 best = imageLoad(jfaIn, c).xy;
    bool found = !jfaIsNone(best);
    float bestDistance = found ? squaredDistance(best, c) : 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            ivec2 n = c + ivec2(dx, dy) * step;
            if (!jfaInside(n))
                continue;
            uvec2 seed = imageLoad(jfaIn, n).xy;
            if (jfaIsNone(seed))
                continue;
            float distance = squaredDistance(seed, c);
            if (!found || distance < bestDistance) {
                best = seed;
                bestDistance = distance;
                found = true;
            }
        }
    }
    imageStore(jfaOut, c, found ? uvec4(best, 0u, 0u) : uvec4(kJfaNone, kJfaNone, 0u, 0u));
}
