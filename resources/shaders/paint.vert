#version 450 core
// Places every vertex at its UV, so that the target texture is the framebuffer and one fragment is
// one texel; the camera's view of the vertex travels along for the screen-space tests.
#include "paint_blocks.glsl"

layout(location = 0) in vec3 inPos;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inTangent;

// Instance i of a draw paints dab dabBase + i: a dab drawn on its own still finds its record among
// the batch's.
layout(location = 0) uniform int dabBase;

layout(location = 0) flat out int vInstanceId;
layout(location = 1) out vec3 vWorldPos;
layout(location = 2) out vec3 vWorldNormal;
layout(location = 3) out vec3 vNdc;
layout(location = 4) out vec2 vUv;
// The dab travels as flat varyings: every fragment of a 2 x 2 quad, helpers included, then sees
// the same record, so derivatives of the footprint stay sound along triangle edges.
layout(location = 5) flat out vec4 vDab[4];

void main()
{
    gl_Position = vec4(inUv * 2.0 - 1.0, 0.0, 1.0);
    vWorldPos = inPos;
    vWorldNormal = inNormal;
    vUv = inUv;
    vInstanceId = gl_InstanceID + dabBase;
    DabInstance d = dabs[vInstanceId];
    vDab[0] = vec4(d.prevWorldPos, d.radius3D);
    vDab[1] = vec4(d.currWorldPos, d.opacity);
    vDab[2] = vec4(d.uv, d.radiusUV, d.radiusPx);
    vDab[3] = vec4(d.rotation, d.dragDirX, d.dragDirY, d.smudgeStrength);
    vec4 c = viewProj * vec4(inPos, 1.0);
    vNdc = c.xyz / max(c.w, 1e-6);
}
