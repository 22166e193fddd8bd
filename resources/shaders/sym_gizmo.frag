#version 450 core

layout(std140, binding = 2) uniform SymGizmoData
{
    mat4 viewProj;
    vec4 center;
    vec4 axis;
    vec4 color;
};

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = color;
}
