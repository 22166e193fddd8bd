#version 450 core
// Brightness and contrast of a mask: a x + b, from the HSL entry's lightness and contrast.
#define FILTER_FORMAT r8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    float x = imageLoad(srcMask, c).r;
    float v = mix(x, clamp(params[0].x * x + params[0].y, 0.0, 1.0), filterOpacity());
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
