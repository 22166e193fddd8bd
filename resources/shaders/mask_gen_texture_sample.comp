#version 450 core
// Texture sample: one component of any texture, through the layer source transform or the
// triplanar projection, with gain and offset. Texels that a clip wrap puts outside the source keep
// the accumulated value.

#include "mask_gen_common.glsl"

layout(binding = 1) uniform sampler2D sourceTex;
layout(binding = 6, rgba16f) uniform readonly image2D gWorldPos;
layout(binding = 7, rgba16f) uniform readonly image2D gWorldNormal;

#include "uv_transform.glsl"

const int kProjectionTriplanar = 1;

void main()
{
    ivec2 c;
    vec2 uv;
    float prev;
    if (!maskGenBegin(c, uv, prev))
        return;
    vec2 scale = params[1].xy;
    vec2 offset = params[1].zw;
    float rotation = params[2].x;
    int wrap = int(params[2].y);
    int filterMode = int(params[2].z);
    vec4 s;
    if (int(params[3].x + 0.5) == kProjectionTriplanar) {
        s = sampleTriplanar(sourceTex, imageLoad(gWorldPos, c).xyz, imageLoad(gWorldNormal, c).xyz, scale, offset,
                            rotation, wrap, filterMode, params[3].y);
    } else {
        if (params[2].w > 0.5) {
            bool clipped;
            uv = applyUvTransform(uv, scale, offset, rotation, wrap, filterMode, vec2(textureSize(sourceTex, 0)),
                                  clipped);
            if (clipped) {
                imageStore(outputTex, c, vec4(prev, prev, prev, 1.0));
                return;
            }
        }
        s = textureLod(sourceTex, uv, 0.0);
    }
    int k = clamp(int(params[0].x + 0.5), 0, 3);
    maskGenEnd(c, prev, clamp(s[k] * params[0].y + params[0].z, 0.0, 1.0), false);
}
