#version 450 core
// Gutter dilation through the gutter map, RGBA8: channel composites.

#define GATHER_CHANNEL_FORMAT rgba8
#include "dilate_gather_body.glsl"
