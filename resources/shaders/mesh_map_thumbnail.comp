#version 450 core
// One texel of a small preview: the area average of the source texels under it, each clamped to
// 0..1 first as an 8-bit read-back of the source would clamp it. Footprints are fractional when the
// sizes do not divide: a source texel counts with the part of it the preview texel covers. The
// source is one mip level of the texture, uSourceSize texels a side.

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D sourceTexture;
layout(binding = 0, rgba8) uniform writeonly image2D previewImage;

uniform int uSourceSize;
uniform int uSide;
uniform int uLevel;

void main()
{
    const ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= uSide || c.y >= uSide)
        return;
    const float scale = float(uSourceSize) / float(uSide);
    const vec2 lo = vec2(c) * scale;
    const vec2 hi = vec2(c + 1) * scale;
    const ivec2 first = ivec2(floor(lo));
    const ivec2 last = min(ivec2(ceil(hi)) - 1, ivec2(uSourceSize - 1));
    vec4 sum = vec4(0.0);
    for (int y = first.y; y <= last.y; ++y) {
        const float wy = min(float(y + 1), hi.y) - max(float(y), lo.y);
        vec4 row = vec4(0.0);
        for (int x = first.x; x <= last.x; ++x) {
            const float wx = min(float(x + 1), hi.x) - max(float(x), lo.x);
            row += wx * clamp(texelFetch(sourceTexture, ivec2(x, y), uLevel), 0.0, 1.0);
        }
        sum += wy * row;
    }
    imageStore(previewImage, c, sum / (scale * scale));
}
