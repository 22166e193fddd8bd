#version 450 core
// Gutter seam fill: a gutter texel along a UV seam takes the texel of its true neighbour on the other
// side of the seam, as the set's seam-source map names it, so that a blur across the gutter blends the
// two islands that meet on the surface.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg; // x texture size
};

layout(binding = 0, rgba8) uniform image2D dst;
layout(binding = 1, rg16ui) uniform readonly uimage2D srcMap;

const uint kNone = 0xFFFFu;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    int size = cfg.x;
    if (c.x >= size || c.y >= size)
        return;
    uvec2 source = imageLoad(srcMap, c).xy;
    if (source.x == kNone && source.y == kNone)
        return;
    // A coordinate outside the texture names no texel; copying the zeros such a load returns would
    // blacken the gutter.
    if (source.x >= uint(size) || source.y >= uint(size))
        return;
    imageStore(dst, c, imageLoad(dst, ivec2(source)));
}
