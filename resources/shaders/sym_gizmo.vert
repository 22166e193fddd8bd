#version 450 core

#include "overlay_basis.glsl"

layout(std140, binding = 2) uniform SymGizmoData
{
    mat4 viewProj;
    vec4 center; // xyz centre, w half extent
    vec4 axis;   // xyz plane normal or axis direction, w 1 for an axis line
    vec4 color;
};

void main()
{
    vec3 n = normalize(axis.xyz);
    float e = center.w;
    vec3 p;
    if (axis.w > 0.5) {
        p = center.xyz + n * (gl_VertexID == 0 ? -e : e);
    } else {
        vec3 t;
        vec3 b;
        overlayBasis(n, t, b);
        float sx = (gl_VertexID & 1) == 0 ? -1.0 : 1.0;
        float sy = gl_VertexID < 2 ? -1.0 : 1.0;
        p = center.xyz + t * sx * e + b * sy * e;
    }
    gl_Position = viewProj * vec4(p, 1.0);
}
