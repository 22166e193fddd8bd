#version 450 core

#include "mini_lit_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;

layout(location = 0) out vec3 vNormal;

void main()
{
    vNormal = inNormal;
    gl_Position = viewProj * vec4(inPosition, 1.0);
}
