#version 450 core
// Lays one airbrush batch over its target: the batch's union coverage u = 1 - prod(1 - x_i) of a
// single deposit colour goes over each texel as straight-alpha "over" (on value-only targets, the
// plain interpolation toward the colour). Each fragment reads and writes only its own texel.
#include "paint_texel.glsl"

layout(binding = 0) uniform sampler2D targetTexel;
layout(binding = 1) uniform sampler2D unionCoverage;
layout(binding = 2) uniform sampler2D depositColor;

uniform vec4 color;
uniform int layoutKind;
uniform int useDepositTex;

layout(location = 0) out vec4 outColor;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    float u = texelFetch(unionCoverage, p, 0).r;
    if (!(u > 0.0))
        discard;
    u = min(u, 1.0);
    vec3 deposit = useDepositTex != 0 ? texelFetch(depositColor, p, 0).rgb : color.rgb;
    vec4 d = decodeTexel(texelFetch(targetTexel, p, 0), layoutKind);
    outColor = encodeTexel(coverageMix(d, vec4(deposit, 1.0), u), layoutKind);
}
