#version 450 core

#include "mini_line_block.glsl"

layout(location = 0) in vec3 inPosition;

void main()
{
    gl_Position = viewProj * vec4(inPosition, 1.0);
}
