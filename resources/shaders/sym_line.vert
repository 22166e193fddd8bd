#version 450 core

layout(std140, binding = 2) uniform SymGizmoData
{
    mat4 viewProj;
    vec4 center;
    vec4 axis;
    vec4 color;
};

layout(location = 0) in vec3 aPos;

void main()
{
    vec4 clip = viewProj * vec4(aPos, 1.0);
    // Pulled slightly towards the camera: the line lies on the surface it cuts, and should still be hidden
    // by nearer geometry.
    clip.z -= 0.0006 * clip.w;
    gl_Position = clip;
}
