#version 450 core
// One axis of a separable Gaussian blur of layer content, weighted by coverage (alpha) so that
// transparent texels lend no colour. With island clamping, gutter texels keep their value and taps
// in the gutter are skipped.
#define FILTER_FORMAT rgba8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    vec4 centre = imageLoad(srcMask, c);
    bool island = filterFlag(kFlagIslandClamp);
    if (island && !covered(c)) {
        imageStore(outputTex, c, centre);
        return;
    }
    float sigma = max(params[0].x, 1e-3);
    int kr = int(params[0].y + 0.5);
    ivec2 axis = ivec2(int(params[0].z + 0.5), int(params[0].w + 0.5));
    int last = cfg.x - 1;
    vec3 csum = vec3(0.0);
    float cwsum = 0.0;
    float wsum = 0.0;
    for (int i = -kr; i <= kr; ++i) {
        ivec2 q = clamp(c + axis * i, ivec2(0), ivec2(last));
        if (island && !covered(q))
            continue;
        float w = blurWeight(i, sigma);
        vec4 t = imageLoad(srcMask, q);
        csum += w * t.a * t.rgb;
        cwsum += w * t.a;
        wsum += w;
    }
    vec4 blurred = cwsum > 1e-6 ? vec4(csum / cwsum, cwsum / max(wsum, 1e-6)) : centre;
    vec4 v = filterFlag(kFlagApplyOpacity) ? mix(imageLoad(auxMask, c), blurred, filterOpacity()) : blurred;
    imageStore(outputTex, c, v);
}
