#version 450 core
// Rim completion: a texel on the conservative rim of an island (inside the grown coverage, outside the
// geometric one) takes the composite texel of the nearest geometric island texel within the search
// radius. A global nearest-texel flood may have given it a neighbouring island's colour across a thin
// gutter. In band mode every gutter texel within the radius is completed, with no conservative mask:
// while a stroke paints, this keeps the texels that filtering reads beside an island edge in step with
// the island. Only texels inside the rectangle are written. Reads touch island texels and writes
// gutter texels only.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x texture size, y search radius, z band mode (1) or rim (0)
    ivec4 rect; // x, y minimum (inclusive); z, w maximum (exclusive)
};

layout(binding = 0, rgba8) uniform image2D composite;
layout(binding = 1, r8) uniform readonly image2D uvMask;
layout(binding = 2, r8) uniform readonly image2D uvMaskConservative;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy) + rect.xy;
    int size = cfg.x;
    if (c.x >= min(size, rect.z) || c.y >= min(size, rect.w))
        return;
    if (imageLoad(uvMask, c).r >= 0.5)
        return;
    if (cfg.z == 0 && imageLoad(uvMaskConservative, c).r < 0.5)
        return;
    int radius = max(1, cfg.y);
    int bestDistance = -1;
    ivec2 best = ivec2(0);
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
                best = n;
            }
        }
    }
    if (bestDistance >= 0)
        imageStore(composite, c, imageLoad(composite, best));
}
