#version 450 core
// Final tangent-space normal of a texture set: baked normal, painted Normal channel and the normal of
// the Height channel, composed exactly as the viewport shades them.
#include "normal_compose.glsl"

layout(binding = 0) uniform sampler2D tangentNormalTex;
layout(binding = 1) uniform sampler2D paintedNormalTex;
layout(binding = 2) uniform sampler2D heightTex;

uniform vec2 uInvSize;
uniform float uHeightDepth;

layout(location = 0) out vec4 outColor;

void main()
{
    vec2 uv = gl_FragCoord.xy * uInvSize;
    vec3 baked = texture(tangentNormalTex, uv).xyz * 2.0 - 1.0;
    vec3 painted = texture(paintedNormalTex, uv).xyz * 2.0 - 1.0;
    vec3 heightN = heightNormal(heightTex, uv, uHeightDepth);
    vec3 n = composeNormal(baked, painted, heightN);
    outColor = vec4(n * 0.5 + 0.5, 1.0);
}
