#version 450 core
// Jump-flood resolve of R8 textures: layer masks and the selection.

#define JFA_CHANNEL_FORMAT r8
#include "dilate_jfa_resolve_body.glsl"
