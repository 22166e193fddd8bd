before
#include "fixtures/self.glsl"
after
