#version 450 core
// Copies a texture texel for texel through its own swizzle, so it can write formats that image
// stores cannot (sRGB and two-channel targets). outLayout 0 writes the texel unchanged; 1 repacks
// (value, coverage) as (red, alpha, 0, 0) for a two-channel scalar paint texture.

layout(binding = 0) uniform sampler2D sourceTex;
uniform int outLayout;

layout(location = 0) out vec4 fragColor;

void main()
{
    vec4 t = texture(sourceTex, gl_FragCoord.xy / vec2(textureSize(sourceTex, 0)));
    fragColor = outLayout == 1 ? vec4(t.r, t.a, 0.0, 0.0) : t;
}
