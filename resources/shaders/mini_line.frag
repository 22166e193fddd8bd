#version 450 core

#include "mini_line_block.glsl"

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = lineColor;
}
