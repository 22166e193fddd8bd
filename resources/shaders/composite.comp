#version 450 core
// Blends one layer's source into a target; every source but a triplanar one (composite_triplanar.comp).

#include "composite_blend.glsl"
