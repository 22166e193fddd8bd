// Per-frame block of the mesh program; both stages must declare it identically to link.
layout(std140, binding = 0) uniform PushConstants
{
    mat4 viewProj;
    mat4 model;
    vec4 viewPos;      // xyz camera position
    vec4 viewModeData; // x view mode, y AO mode, z selection overlay on, w height depth
    vec4 idHighlight;  // x highlight on, yzw hovered ID colour
    vec4 selTint;      // rgb tint, a strength
};
