#version 450 core
// Gutter dilation through the gutter list, 32-bit texels (RGBA8 channel composites).

#define GATHER_TEXEL_FORMAT r32ui
#include "dilate_gather_list_body.glsl"
