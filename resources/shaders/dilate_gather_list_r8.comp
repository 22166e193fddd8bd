#version 450 core
// Gutter dilation through the gutter list, 8-bit texels (R8 layer masks).

#define GATHER_TEXEL_FORMAT r8ui
#include "dilate_gather_list_body.glsl"
