// Gutter dilation through the gutter map (gutter_map_common.glsl), shared by the storage formats: the
// including file defines GATHER_CHANNEL_FORMAT as the image format of the dilated texture. Every
// gutter texel inside the rectangle takes the texel its map word names: the rim source when rim
// completion is on and the texel has one, else the flood's nearest island texel. Reads touch island
// texels only and writes gutter texels only, so the pass works in place. With GATHER_BLOCK_LIST
// defined, each work group takes its 8 x 8 block from the map's list of blocks that hold a texel to
// write (packed x | y << 16, in blocks), so texels no gather writes are not visited.

layout(local_size_x = 8, local_size_y = 8) in;

#include "gutter_map_common.glsl"

layout(std140, binding = 0) uniform Info
{
    ivec4 cfg;  // x texture size, y rim completion (1) or the flood alone (0), z listed blocks
    ivec4 rect; // xy minimum (inclusive), zw maximum (exclusive)
};

layout(binding = 0, GATHER_CHANNEL_FORMAT) uniform image2D channelTex;
layout(binding = 1, r32ui) uniform readonly uimage2D gutterMap;

#ifdef GATHER_BLOCK_LIST
layout(std430, binding = 0) readonly buffer GutterBlocks { uint gutterBlocks[]; };
#endif

void main()
{
#ifdef GATHER_BLOCK_LIST
    uint index = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (index >= uint(cfg.z))
        return;
    uint block = gutterBlocks[index];
    ivec2 c = ivec2(int(block & 0xFFFFu), int(block >> 16)) * 8 + ivec2(gl_LocalInvocationID.xy);
#else
    ivec2 c = ivec2(gl_GlobalInvocationID.xy) + rect.xy;
#endif
    if (any(lessThan(c, max(rect.xy, ivec2(0)))) || any(greaterThanEqual(c, min(rect.zw, ivec2(cfg.x)))))
        return;
    uint word = imageLoad(gutterMap, c).r;
    int rim = gutterRimCode(word);
    ivec2 source;
    if (cfg.y != 0 && rim != 0)
        source = c + gutterRimOffset(rim);
    else if (gutterHasFlood(word))
        source = gutterFloodSource(word);
    else
        return;
    imageStore(channelTex, c, imageLoad(channelTex, source));
}
