#version 450 core
// One axis of a separable Gaussian blur of a mask. With island clamping, gutter texels keep their
// value and only taps of the centre's own UV island count, so islands that touch in UV never bleed
// into each other.
#define FILTER_FORMAT r8
#include "mask_filter_common.glsl"

layout(binding = 4, r16ui) uniform readonly uimage2D islandId;

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    bool island = filterFlag(kFlagIslandClamp);
    if (island && !covered(c)) {
        imageStore(outputTex, c, imageLoad(srcMask, c));
        return;
    }
    float sigma = max(params[0].x, 1e-3);
    int kr = int(params[0].y + 0.5);
    ivec2 axis = ivec2(int(params[0].z + 0.5), int(params[0].w + 0.5));
    uint centreId = imageLoad(islandId, c).r;
    int last = cfg.x - 1;
    float sum = 0.0;
    float wsum = 0.0;
    for (int i = -kr; i <= kr; ++i) {
        ivec2 q = clamp(c + axis * i, ivec2(0), ivec2(last));
        if (island && imageLoad(islandId, q).r != centreId)
            continue;
        float w = blurWeight(i, sigma);
        sum += w * imageLoad(srcMask, q).r;
        wsum += w;
    }
    float blurred = wsum > 0.0 ? sum / wsum : 0.0;
    float v = filterFlag(kFlagApplyOpacity) ? mix(imageLoad(auxMask, c).r, blurred, filterOpacity()) : blurred;
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
