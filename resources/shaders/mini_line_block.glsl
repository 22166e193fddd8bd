// The preview's wireframe block (std140, 80 bytes), shared by both stages of mini_line.
layout(std140, binding = 0) uniform MiniLineBlock
{
    mat4 viewProj;
    vec4 lineColor;
};
