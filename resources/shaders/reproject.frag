#version 450 core
// Image reprojection: every covered texel takes the colour of an image seen through a camera at the
// screen position of its surface point. Coverage fades out on surfaces seen at a grazing angle, is 0
// off screen, behind the camera and on back faces, and with occlusion 0 where the surface was hidden.
#include "depth_occlusion.glsl"

layout(binding = 0) uniform sampler2D worldPosTex;
layout(binding = 1) uniform sampler2D uvMaskTex;
layout(binding = 2) uniform sampler2D worldNormalTex;
layout(binding = 3) uniform sampler2D depthTex;
layout(binding = 4) uniform sampler2D imageTex;

uniform mat4 uViewProj;
uniform vec3 uCamPos;
uniform vec2 uInvSize;
uniform int uOcclude;
uniform float uFalloffCosOuter;
uniform float uFalloffCosInner;

layout(location = 0) out vec4 outColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * uInvSize;
    outColor = vec4(0.0);
    if (texture(uvMaskTex, uv).r <= 0.04)
        return;
    vec3 p = texture(worldPosTex, uv).xyz;
    vec3 n = texture(worldNormalTex, uv).xyz;
    vec4 clip = uViewProj * vec4(p, 1.0);
    if (clip.w <= 0.0)
        return;
    vec3 ndc = clip.xyz / clip.w;
    vec2 scr = ndc.xy * 0.5 + 0.5;
    if (any(lessThan(scr, vec2(0.0))) || any(greaterThan(scr, vec2(1.0))))
        return;
    float facing = dot(normalize(n), normalize(uCamPos - p));
    float coverage = smoothstep(uFalloffCosInner, uFalloffCosOuter, facing);
    if (coverage <= 0.0)
        return;
    if (uOcclude == 1 && hiddenInDepthPrepass(depthTex, uViewProj, p, n, halfFloatPositionError(p)))
        return;
    vec4 image = texture(imageTex, vec2(scr.x, 1.0 - scr.y));
    outColor = vec4(image.rgb, coverage * image.a);
}
