#version 450 core

#include "overlay_basis.glsl"

layout(std140, binding = 2) uniform RingData
{
    mat4 viewProj;
    vec4 center; // xyz point, w radius
    vec4 normal; // xyz surface normal
    vec4 color;
};

const int kSegments = 64;

void main()
{
    float a = float(gl_VertexID) / float(kSegments) * 6.28318530718;
    vec3 n = normalize(normal.xyz);
    vec3 t;
    vec3 b;
    overlayBasis(n, t, b);
    float r = center.w;
    // Lifted slightly off the surface so the ring does not fight with it for depth.
    vec3 p = center.xyz + (t * cos(a) + b * sin(a)) * r + n * 0.02 * r;
    gl_Position = viewProj * vec4(p, 1.0);
}
