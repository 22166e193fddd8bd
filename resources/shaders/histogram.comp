#version 450 core
// 256-bin counts of red, green, blue and Rec. 709 luminance over a size x size RGBA8 image;
// texels with alpha below one 8-bit step are not counted.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba8) uniform readonly image2D sourceImage;
layout(std430, binding = 0) buffer Counts { uint counts[1024]; };

uniform int uSize;

uint binOf(float v)
{
    return uint(clamp(int(v * 255.0 + 0.5), 0, 255));
}

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= uSize || c.y >= uSize)
        return;
    vec4 t = imageLoad(sourceImage, c);
    if (t.a < 1.0 / 255.0)
        return;
    float lum = 0.2126 * t.r + 0.7152 * t.g + 0.0722 * t.b;
    atomicAdd(counts[binOf(t.r)], 1u);
    atomicAdd(counts[256u + binOf(t.g)], 1u);
    atomicAdd(counts[512u + binOf(t.b)], 1u);
    atomicAdd(counts[768u + binOf(lum)], 1u);
}
