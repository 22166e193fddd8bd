#version 450 core
// Seam-free blur of a mask: the Gaussian-weighted mean of the mask values near each island texel
// in world space. With a sample scale s above 1 one invocation serves an s x s block.
#define GATHER_FORMAT_R8
#include "surface_gather.glsl"

float g_valueSum = 0.0;
float g_weightSum = 0.0;

void gatherAccept(ivec2 qc, float w)
{
    g_valueSum += w * imageLoad(srcMask, qc).r;
    g_weightSum += w;
}

void main()
{
    int scale = max(misc.z, 1);
    int size = dims.w;
    ivec2 o = ivec2(gl_GlobalInvocationID.xy) + rect.xy;
    if (any(greaterThanEqual(ivec2(gl_GlobalInvocationID.xy), rect.zw)) || any(greaterThanEqual(o, ivec2(size / scale))))
        return;
    ivec2 c = o * scale;
    if (!gatherCovered(c)) {
        for (int by = 0; by < scale; ++by) {
            for (int bx = 0; bx < scale; ++bx) {
                ivec2 t = c + ivec2(bx, by);
                if (t.x < size && t.y < size) {
                    float g = imageLoad(srcMask, t).r;
                    imageStore(dstMask, t, vec4(g, g, g, 1.0));
                }
            }
        }
        return;
    }
    gatherAround(c);
    float v = g_weightSum > 1e-6 ? g_valueSum / g_weightSum : imageLoad(srcMask, c).r;
    for (int by = 0; by < scale; ++by) {
        for (int bx = 0; bx < scale; ++bx) {
            ivec2 t = c + ivec2(bx, by);
            if (t.x < size && t.y < size)
                imageStore(dstMask, t, vec4(v, v, v, 1.0));
        }
    }
}
