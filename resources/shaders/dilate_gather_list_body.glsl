// Gutter dilation through the gutter list: the texels a gather writes, each with its gutter map word
// (gutter_map_common.glsl), so that island texels and texels no source reaches cost nothing. The
// including file defines GATHER_TEXEL_FORMAT as an unsigned integer image format of the dilated
// texture's texel size, so that texels are copied as they are stored, without a conversion. Work
// group g takes pairs cfg.z + 64 g to cfg.z + 64 g + 63 (groups counted row by row), up to cfg.w pairs
// in all; only texels inside `rect` are written. Reads touch island texels only and writes gutter
// texels only, so the pass works in place.

layout(local_size_x = 8, local_size_y = 8) in;

#include "gutter_map_common.glsl"

layout(std140, binding = 0) uniform Info
{
    ivec4 cfg;  // x texture size, y rim completion (1) or the flood alone (0), z first pair, w pairs
    ivec4 rect; // xy minimum (inclusive), zw maximum (exclusive) of the texels written
};

layout(binding = 0, GATHER_TEXEL_FORMAT) uniform uimage2D channelTex;

layout(std430, binding = 0) readonly buffer GutterList
{
    uvec2 pairs[]; // texel (column in bits 0-12, row in bits 13-25), its map word
};

void main()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    int i = int(group * 64u + gl_LocalInvocationIndex);
    if (i >= cfg.w)
        return;
    uvec2 pair = pairs[cfg.z + i];
    ivec2 c = gutterFloodSource(pair.x);
    if (any(lessThan(c, rect.xy)) || any(greaterThanEqual(c, rect.zw)))
        return;
    ivec2 source;
    if (!gutterGatherSource(pair.y, c, cfg.y != 0, source))
        return;
    imageStore(channelTex, c, imageLoad(channelTex, source));
}
