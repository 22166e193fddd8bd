#version 450 core
// Jump-flood resolve of RGBA16F textures: baked position, world normal and normal maps.

#define JFA_CHANNEL_FORMAT rgba16f
#include "dilate_jfa_resolve_body.glsl"
