#version 450 core
// 256-bin counts of red, green, blue and Rec. 709 luminance over a size x size RGBA8 image;
// texels with alpha below one 8-bit step are not counted. Each work group counts into shared
// memory first and adds only its non-zero bins to the buffer, so global atomics stay few.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba8) uniform readonly image2D sourceImage;
layout(std430, binding = 0) buffer Counts { uint counts[1024]; };

uniform int uSize;

shared uint localCounts[1024];

uint binOf(float v)
{
    return uint(clamp(int(v * 255.0 + 0.5), 0, 255));
}

void main()
{
    const uint lane = gl_LocalInvocationIndex; // 0..255: four bins each
    for (uint k = 0u; k < 4u; ++k)
        localCounts[lane * 4u + k] = 0u;
    barrier();

    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x < uSize && c.y < uSize) {
        vec4 t = imageLoad(sourceImage, c);
        if (t.a >= 1.0 / 255.0) {
            float lum = 0.2126 * t.r + 0.7152 * t.g + 0.0722 * t.b;
            atomicAdd(localCounts[binOf(t.r)], 1u);
            atomicAdd(localCounts[256u + binOf(t.g)], 1u);
            atomicAdd(localCounts[512u + binOf(t.b)], 1u);
            atomicAdd(localCounts[768u + binOf(lum)], 1u);
        }
    }
    barrier();

    for (uint k = 0u; k < 4u; ++k) {
        uint n = localCounts[lane * 4u + k];
        if (n != 0u)
            atomicAdd(counts[lane * 4u + k], n);
    }
}
