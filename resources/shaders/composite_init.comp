#version 450 core
// Seeds a rectangle of a composite before a partial rebuild: with the channel's fill colour, or with
// the cached composite of the layers below the rebuilt range.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 dst;         // xy origin, zw width and height
    vec4 channelFill;
    ivec4 flags;       // x has UV mask, y copy from below
};

layout(binding = 0, rgba8) uniform image2D outputTex;
layout(binding = 1, r8) uniform readonly image2D uvMaskTex;
layout(binding = 2, rgba8) uniform readonly image2D belowTex;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= dst.z || c.y >= dst.w)
        return;
    ivec2 d = c + dst.xy;
    if (any(lessThan(d, ivec2(0))) || any(greaterThanEqual(d, imageSize(outputTex))))
        return;
    // Gutter texels keep the colour of the last dilation.
    if (flags.x != 0 && imageLoad(uvMaskTex, d).r < 0.5)
        return;
    imageStore(outputTex, d, flags.y != 0 ? imageLoad(belowTex, d) : channelFill);
}
