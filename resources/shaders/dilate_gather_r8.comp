#version 450 core
// Gutter dilation through the gutter map, R8: layer masks.

#define GATHER_CHANNEL_FORMAT r8
#include "dilate_gather_body.glsl"
