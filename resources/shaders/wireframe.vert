#version 450 core

// Reads only the leading matrix of the mesh program's block at the same binding.
layout(std140, binding = 0) uniform WireUbo
{
    mat4 viewProj;
};

layout(location = 0) in vec3 inPosition;

void main()
{
    gl_Position = viewProj * vec4(inPosition, 1.0);
}
