#version 450 core
// The reach of each tile of a gutter map: the bounding box of the texels outside the tile whose
// source (flood or rim) lies inside it. A change confined to some tiles is dilated by a gather over
// each of their tiles grown to its reach.

layout(local_size_x = 8, local_size_y = 8) in;

#include "gutter_map_common.glsl"

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x texture size, y tile size, z tiles per side
    ivec4 rect; // unused
};

layout(binding = 0, r32ui) uniform readonly uimage2D gutterMap;

// Four ints per tile: minimum column, minimum row, maximum column, maximum row (inclusive).
layout(std430, binding = 0) buffer Reach { int reach[]; };

void note(ivec2 c, ivec2 source)
{
    ivec2 tile = source / cfg.y;
    if (tile == c / cfg.y)
        return;
    int i = (tile.y * cfg.z + tile.x) * 4;
    atomicMin(reach[i], c.x);
    atomicMin(reach[i + 1], c.y);
    atomicMax(reach[i + 2], c.x);
    atomicMax(reach[i + 3], c.y);
}

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= cfg.x || c.y >= cfg.x)
        return;
    uint word = imageLoad(gutterMap, c).r;
    if (gutterHasFlood(word))
        note(c, gutterFloodSource(word));
    int rim = gutterRimCode(word);
    if (rim != 0)
        note(c, c + gutterRimOffset(rim));
}
