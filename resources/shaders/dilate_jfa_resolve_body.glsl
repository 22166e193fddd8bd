// Jump-flood resolve, shared by the four storage formats: the including file defines
// JFA_CHANNEL_FORMAT as the image format of the dilated texture. Every gutter texel that found a seed
// takes the seed's texel. Reads touch island texels only and writes gutter texels only, so the pass
// works in place.

layout(local_size_x = 8, local_size_y = 8) in;

#include "dilate_jfa_common.glsl"

layout(binding = 0, JFA_CHANNEL_FORMAT) uniform image2D channelTex;
layout(binding = 1, rg16ui) uniform readonly uimage2D jfaIn;
layout(binding = 2, r8) uniform readonly image2D uvMask;

void main()
{
    ivec2 c = jfaTexel();
    if (!jfaInside(c))
        return;
    if (imageLoad(uvMask, c).r > 0.5)
        return;
    uvec2 seed = imageLoad(jfaIn, c).xy;
    if (jfaIsNone(seed))
        return;
    imageStore(channelTex, c, imageLoad(channelTex, ivec2(seed)));
}
