#version 450 core
out vec4 outColor;
void main()
{
    outColor = vec4(0.2, 0.4, 0.6, 1.0);
}
