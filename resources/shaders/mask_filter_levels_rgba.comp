#version 450 core
// Levels of layer content on the stored 8-bit values: all three channels, one of them, or the
// luminance (the colour scaled by the ratio of new to old luminance). Alpha is kept.
#define FILTER_FORMAT rgba8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    vec4 x = imageLoad(srcMask, c);
    int component = int(params[1].y + 0.5);
    vec3 filtered = x.rgb;
    if (component >= 2 && component <= 4) {
        filtered[component - 2] = levelsCurve(x[component - 2]);
    } else if (component == 5) {
        float l = dot(x.rgb, kLumaWeights);
        float l2 = levelsCurve(l);
        filtered = l > 1e-5 ? x.rgb * (l2 / l) : vec3(l2);
    } else {
        filtered = vec3(levelsCurve(x.r), levelsCurve(x.g), levelsCurve(x.b));
    }
    imageStore(outputTex, c, vec4(mix(x.rgb, filtered, filterOpacity()), x.a));
}
