#version 450 core
out vec4 outColor;
#include "fixtures/broken_piece.glsl"
void main()
{
    outColor = vec4(brokenHelper());
}
