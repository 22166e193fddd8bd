#version 450 core
// Kuwahara smoothing of layer content: of the four overlapping (r + 1) x (r + 1) quadrants around a
// texel, the mean colour of the one with the lowest luma variance, weighted by alpha. The radius is
// capped before it reaches the block. Alpha is kept.
#define FILTER_FORMAT rgba8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    vec4 centre = imageLoad(srcMask, c);
    int r = int(params[0].x + 0.5);
    bool island = filterFlag(kFlagIslandClamp);
    if (r < 1 || (island && !covered(c))) {
        imageStore(outputTex, c, centre);
        return;
    }
    int size = cfg.x;
    // Quadrant order: (-x, -y), (+x, -y), (-x, +y), (+x, +y); the first wins a tie.
    const ivec2 dirs[4] = ivec2[4](ivec2(-1, -1), ivec2(1, -1), ivec2(-1, 1), ivec2(1, 1));
    float bestVariance = 1e30;
    vec3 best = centre.rgb;
    for (int k = 0; k < 4; ++k) {
        vec3 csum = vec3(0.0);
        float lsum = 0.0;
        float l2sum = 0.0;
        float wsum = 0.0;
        for (int j = 0; j <= r; ++j)
            for (int i = 0; i <= r; ++i) {
                ivec2 q = c + dirs[k] * ivec2(i, j);
                if (q.x < 0 || q.y < 0 || q.x >= size || q.y >= size)
                    continue;
                if (island && !covered(q))
                    continue;
                vec4 t = imageLoad(srcMask, q);
                if (t.a <= 0.0)
                    continue;
                float l = dot(t.rgb, kLumaWeights);
                csum += t.a * t.rgb;
                lsum += t.a * l;
                l2sum += t.a * l * l;
                wsum += t.a;
            }
        if (wsum <= 0.0)
            continue;
        float mean = lsum / wsum;
        float variance = max(l2sum / wsum - mean * mean, 0.0);
        if (variance < bestVariance) {
            bestVariance = variance;
            best = csum / wsum;
        }
    }
    imageStore(outputTex, c, vec4(mix(centre.rgb, best, filterOpacity()), centre.a));
}
