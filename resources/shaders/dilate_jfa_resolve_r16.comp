#version 450 core
// Jump-flood resolve of R16 textures: baked ambient occlusion, curvature and thickness maps.

#define JFA_CHANNEL_FORMAT r16
#include "dilate_jfa_resolve_body.glsl"
