// The body of the layer blend programs (composite.comp, composite_triplanar.comp): blends one layer's
// source into a target (channel composite, folder buffer or merge buffer) with the layer's blend mode,
// opacity, mask and source transform. The target holds straight colour. Triplanar sampling is in the
// program that defines COMPOSITE_TRIPLANAR alone: a software rasteriser runs both sides of a branch for
// every texel, and the triplanar side (three taps and the world textures) doubled every blend's cost.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform Info
{
    vec4 params;    // x opacity, y has mask, z has UV mask, w blend mode
    ivec4 srcOffset; // xy texel offset of mask and source, z source mode, w source channel
    ivec4 dstOffset; // xy texel offset of the target, zw extent
    vec4 xformSO;   // xy scale, zw offset
    vec4 xformRWF;  // x rotation, y wrap, z filter, w has transform
    vec4 xformProj; // x projection, y triplanar hardness
};

layout(binding = 0, rgba8) uniform image2D outputTex;
layout(binding = 1) uniform sampler2D layerPaintTex;
layout(binding = 2, r8) uniform readonly image2D layerMaskTex;
layout(binding = 3, r8) uniform readonly image2D uvCoverageTex;
layout(binding = 4, rgba16f) uniform readonly image2D gWorldPos;
layout(binding = 5, rgba16f) uniform readonly image2D gWorldNormal;

#include "blend_modes.glsl"
#include "uv_transform.glsl"

const int kProjectionTriplanar = 1;
const int kModeReplace = 23;

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    if (c.x >= dstOffset.z || c.y >= dstOffset.w)
        return;
    ivec2 d = c + dstOffset.xy;
    ivec2 targetSize = imageSize(outputTex);
    if (any(lessThan(d, ivec2(0))) || any(greaterThanEqual(d, targetSize)))
        return;
    // Gutter texels keep the colour of the last dilation.
    if (params.z > 0.5 && imageLoad(uvCoverageTex, d).r < 0.5)
        return;

    ivec2 s = c + srcOffset.xy;
    vec2 uv = (vec2(s) + 0.5) / vec2(targetSize);
    int sourceMode = srcOffset.z;
    int projection = int(xformProj.x + 0.5);

    vec4 sampled;
    bool clipped = false;
#ifdef COMPOSITE_TRIPLANAR
    if (sourceMode != 0 && projection == kProjectionTriplanar) {
        vec3 worldPos = imageLoad(gWorldPos, d).xyz;
        vec3 worldNormal = imageLoad(gWorldNormal, d).xyz;
        sampled = sampleTriplanar(layerPaintTex, worldPos, worldNormal, xformSO.xy, xformSO.zw, xformRWF.x,
                                  int(xformRWF.y), int(xformRWF.z), xformProj.y);
    } else
#endif
    {
        // Planar, spherical, cylindrical and warp projections are sampled like UV.
        if (sourceMode != 0 && xformRWF.w > 0.5)
            uv = applyUvTransform(uv, xformSO.xy, xformSO.zw, xformRWF.x, int(xformRWF.y), int(xformRWF.z),
                                  vec2(textureSize(layerPaintTex, 0)), clipped);
        sampled = textureLod(layerPaintTex, uv, 0.0);
    }
    // Outside a clipped source there is nothing to composite, whatever coverage the source mode or
    // Replace would give the sample.
    if (clipped)
        return;

    vec4 paint;
    if (sourceMode == 1) {
        float v = sampled[clamp(srcOffset.w, 0, 3)];
        paint = vec4(v, v, v, 1.0);
    } else if (sourceMode == 2) {
        paint = vec4(sampled.rgb, 1.0);
    } else {
        paint = sampled;
    }

    int mode = int(params.w);
    if (mode == kModeReplace)
        paint.a = 1.0;

    float maskValue = params.y > 0.5 ? imageLoad(layerMaskTex, s).r : 1.0;
    float alpha = clamp(paint.a * params.x * maskValue, 0.0, 1.0);

    vec4 e = imageLoad(outputTex, d);
    vec3 blended = applyBlendMode(mode, paint.rgb, e.rgb);
    // Over a transparent backdrop every mode falls back to Normal.
    vec3 cs = mix(paint.rgb, blended, e.a);
    float outAlpha = alpha + e.a * (1.0 - alpha);
    vec3 outRgb = outAlpha > 1e-6 ? (cs * alpha + e.rgb * e.a * (1.0 - alpha)) / outAlpha : vec3(0.0);
    imageStore(outputTex, d, vec4(outRgb, outAlpha));
}
