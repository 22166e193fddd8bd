first
#include "fixtures/piece.glsl"
#include "fixtures/piece.glsl"
last
