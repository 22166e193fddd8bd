#version 450 core
// Gutter dilation through the gutter map over its listed blocks, RGBA8: channel composites.

#define GATHER_CHANNEL_FORMAT rgba8
#define GATHER_BLOCK_LIST
#include "dilate_gather_body.glsl"
