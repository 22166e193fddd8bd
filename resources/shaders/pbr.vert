#version 450 core

#include "mesh_push_constants.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inTangent; // w: bitangent sign

layout(location = 0) out vec3 vWorldPos;
layout(location = 1) out vec3 vWorldNormal;
layout(location = 2) out vec4 vWorldTangent;
layout(location = 3) out vec2 vUv;

void main()
{
    vec4 world = model * vec4(inPosition, 1.0);
    mat3 m = mat3(model);
    vWorldPos = world.xyz;
    vWorldNormal = m * inNormal;
    vWorldTangent = vec4(m * inTangent.xyz, inTangent.w);
    vUv = inUv;
    gl_Position = viewProj * world;
}
