#version 450 core
// Unsharp mask of layer content per channel: srcMask holds the blurred content, auxMask the
// unfiltered content, whose alpha is kept.
#define FILTER_FORMAT rgba8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    vec4 orig = imageLoad(auxMask, c);
    vec3 d = orig.rgb - imageLoad(srcMask, c).rgb;
    d = mix(d, vec3(0.0), lessThan(abs(d), vec3(params[0].y)));
    vec3 sharpened = clamp(orig.rgb + d * params[0].x, 0.0, 1.0);
    imageStore(outputTex, c, vec4(mix(orig.rgb, sharpened, filterOpacity()), orig.a));
}
