#version 450 core
// Jump-flood resolve of RGBA8 textures: channel composites, paint working copies, merge buffers.

#define JFA_CHANNEL_FORMAT rgba8
#include "dilate_jfa_resolve_body.glsl"
