top
#include "fixtures/does_not_exist.glsl"
middle
  #include "fixtures/does_not_exist.glsl"	
bottom
