// Gutter dilation through the gutter map (gutter_map_common.glsl), shared by the storage formats: the
// including file defines GATHER_CHANNEL_FORMAT as the image format of the dilated texture. Every
// gutter texel inside the rectangle takes the texel its map word names: the rim source when rim
// completion is on and the texel has one, else the flood's nearest island texel. Reads touch island
// texels only and writes gutter texels only, so the pass works in place.

layout(local_size_x = 8, local_size_y = 8) in;

#include "gutter_map_common.glsl"

layout(std140, binding = 0) uniform Info
{
    ivec4 cfg;  // x texture size, y rim completion (1) or the flood alone (0)
    ivec4 rect; // xy minimum (inclusive), zw maximum (exclusive)
};

layout(binding = 0, GATHER_CHANNEL_FORMAT) uniform image2D channelTex;
layout(binding = 1, r32ui) uniform readonly uimage2D gutterMap;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy) + rect.xy;
    if (any(lessThan(c, max(rect.xy, ivec2(0)))) || any(greaterThanEqual(c, min(rect.zw, ivec2(cfg.x)))))
        return;
    ivec2 source;
    if (!gutterGatherSource(imageLoad(gutterMap, c).r, c, cfg.y != 0, source))
        return;
    imageStore(channelTex, c, imageLoad(channelTex, source));
}
