#version 450 core
// One attribute-less triangle that covers the whole viewport; fragment passes address texels
// through gl_FragCoord, so no varyings are needed.
void main()
{
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
