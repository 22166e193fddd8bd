#version 450 core
// Camera prepass: the mesh as the camera sees it, carrying its UV to the screen-to-UV map.
layout(std140, binding = 0) uniform PaintDepthPushConstants {
    mat4 viewProj;
};

layout(location = 0) in vec3 inPos;
layout(location = 2) in vec2 inUv;

layout(location = 0) out vec2 vUv;

void main()
{
    vUv = inUv;
    gl_Position = viewProj * vec4(inPos, 1.0);
}
