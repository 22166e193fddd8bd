#version 450 core

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(0.04, 0.04, 0.04, 0.55);
}
