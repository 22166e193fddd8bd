mid-start
#include "fixtures/piece.glsl"
mid-end
