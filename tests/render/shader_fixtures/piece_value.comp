#version 450 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { float values[]; };
#include "fixtures/piece.glsl"
void main()
{
    values[0] = pieceValue();
}
