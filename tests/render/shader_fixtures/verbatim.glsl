#include "fixtures/piece.glsl" // with a comment
#include <fixtures/piece.glsl>
#include ""
