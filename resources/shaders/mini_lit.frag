#version 450 core

#include "mini_lit_block.glsl"

layout(location = 0) in vec3 vNormal;

layout(location = 0) out vec4 outColor;

// A low-contrast neutral look (wrapped diffuse plus a faint sky tint) that leaves the wire overlays
// easy to read.
void main()
{
    vec3 N = normalize(vNormal);
    vec3 L = normalize(-lightDir.xyz);
    float ndl = max(dot(N, L), 0.0) * 0.5 + 0.5;
    float skyMix = 0.5 + 0.5 * N.y;
    vec3 sky = mix(vec3(0.15, 0.13, 0.12), vec3(0.30, 0.35, 0.42), skyMix);
    outColor = vec4(albedo.rgb * ndl + sky * 0.25, 1.0);
}
