#version 450 core
// Content fill: one channel of a fill effect (a constant colour or a sampled source) blended over
// the running layer content with a layer blend mode and an opacity, straight alpha.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x size, y source mode, z blend mode, w channel | has transform << 8 | encode sRGB << 9
    vec4 meta;  // x opacity, y scale U, z scale V, w rotation
    vec4 params[3]; // [0] fill colour, [1] offset U, offset V, wrap, filter, [2] projection, hardness
};

layout(binding = 0, rgba8) uniform writeonly image2D outputTex;
layout(binding = 1, rgba8) uniform readonly image2D srcColor;
layout(binding = 2) uniform sampler2D sourceTex;
layout(binding = 3, rgba16f) uniform readonly image2D gWorldPos;
layout(binding = 4, rgba16f) uniform readonly image2D gWorldNormal;

#include "blend_modes.glsl"
#include "uv_transform.glsl"
#include "paint_oklab.glsl"

const int kProjectionTriplanar = 1;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    int size = cfg.x;
    if (c.x >= size || c.y >= size)
        return;
    vec4 existing = imageLoad(srcColor, c);
    int sourceMode = cfg.y;

    vec3 src = params[0].rgb;
    if (sourceMode != 0) {
        vec2 scale = meta.yz;
        vec2 offset = params[1].xy;
        float rotation = meta.w;
        int wrap = int(params[1].z);
        int filterMode = int(params[1].w);
        vec4 s;
        if (int(params[2].x + 0.5) == kProjectionTriplanar) {
            s = sampleTriplanar(sourceTex, imageLoad(gWorldPos, c).xyz, imageLoad(gWorldNormal, c).xyz, scale,
                                offset, rotation, wrap, filterMode, params[2].y);
        } else {
            vec2 uv = (vec2(c) + 0.5) / float(size);
            bool clipped = false;
            if ((cfg.w & 0x100) != 0)
                uv = applyUvTransform(uv, scale, offset, rotation, wrap, filterMode, vec2(textureSize(sourceTex, 0)),
                                      clipped);
            if (clipped) {
                imageStore(outputTex, c, existing);
                return;
            }
            s = textureLod(sourceTex, uv, 0.0);
        }
        src = sourceMode == 1 ? vec3(s[clamp(cfg.w & 0xff, 0, 3)]) : s.rgb;
        // The running buffer holds sRGB-encoded bytes of an sRGB8 channel while sampled sources
        // arrive linear; encode them so they blend in the buffer's own encoding.
        if ((cfg.w & 0x200) != 0)
            src = srgbEncode(clamp(src, 0.0, 1.0));
    }

    vec3 blended = applyBlendMode(cfg.z, src, existing.rgb);
    float a = clamp(meta.x, 0.0, 1.0);
    // Over a transparent texel every mode falls back to the source colour.
    vec3 cs = mix(src, blended, existing.a);
    float outA = a + existing.a * (1.0 - a);
    vec3 outRgb = outA > 1e-6 ? (cs * a + existing.rgb * existing.a * (1.0 - a)) / outA : vec3(0.0);
    imageStore(outputTex, c, vec4(outRgb, outA));
}
