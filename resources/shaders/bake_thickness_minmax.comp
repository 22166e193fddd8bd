#version 450 core
// Thickness range, pass 1: the smallest and largest covered value, quantised to 16 bits, folded per
// 16 x 16 work group and then into the global pair.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform sampler2D thicknessSource; // read through a sampler: R16 or RGBA16F
layout(binding = 3) uniform sampler2D bakeCoverage;

layout(std430, binding = 1) buffer ThicknessRange
{
    uint rangeMin;
    uint rangeMax;
};

shared uint groupMin;
shared uint groupMax;

void main()
{
    if (gl_LocalInvocationIndex == 0u) {
        groupMin = 0xFFFFFFFFu;
        groupMax = 0u;
    }
    barrier();
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(thicknessSource, 0);
    if (all(lessThan(texel, size)) && texelFetch(bakeCoverage, texel, 0).r > 0.5) {
        uint q = uint(clamp(texelFetch(thicknessSource, texel, 0).r, 0.0, 1.0) * 65535.0);
        atomicMin(groupMin, q);
        atomicMax(groupMax, q);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u) {
        atomicMin(rangeMin, groupMin);
        atomicMax(rangeMax, groupMax);
    }
}
