#version 450 core
// The UV view's square: a unit quad placed in device pixels, texture row 0 at the top.

layout(location = 0) in vec2 inPos;

layout(std140, binding = 0) uniform UvDisplayUbo
{
    vec4 rect;     // top-left x, y and side, side, in device pixels
    vec4 viewport; // framebuffer width, height, 0, 0
};

out vec2 vUv;

void main()
{
    vUv = inPos;
    vec2 widget = rect.xy + inPos * rect.zw;
    gl_Position = vec4(widget.x / viewport.x * 2.0 - 1.0, 1.0 - widget.y / viewport.y * 2.0, 0.0, 1.0);
}
