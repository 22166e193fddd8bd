#version 450 core
// Blends one layer's source into a target, a triplanar source included (the program for those).
#define COMPOSITE_TRIPLANAR

#include "composite_blend.glsl"
