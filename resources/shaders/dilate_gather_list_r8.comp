#version 450 core
// Gutter dilation through the gutter map over its listed blocks, R8: layer masks.

#define GATHER_CHANNEL_FORMAT r8
#define GATHER_BLOCK_LIST
#include "dilate_gather_body.glsl"
