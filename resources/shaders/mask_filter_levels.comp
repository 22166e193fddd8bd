#version 450 core
// Levels of a mask.
#define FILTER_FORMAT r8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    float x = imageLoad(srcMask, c).r;
    float v = mix(x, levelsCurve(x), filterOpacity());
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
