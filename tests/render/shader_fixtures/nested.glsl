outer
#include "fixtures/mid.glsl"
#include "fixtures/piece.glsl"
