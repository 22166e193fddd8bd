#version 450 core
// Unsharp mask of a mask: srcMask holds the blurred mask, auxMask the unfiltered one.
#define FILTER_FORMAT r8
#include "mask_filter_common.glsl"

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    float orig = imageLoad(auxMask, c).r;
    float d = orig - imageLoad(srcMask, c).r;
    if (abs(d) < params[0].y)
        d = 0.0;
    float sharpened = clamp(orig + d * params[0].x, 0.0, 1.0);
    float v = mix(orig, sharpened, filterOpacity());
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
