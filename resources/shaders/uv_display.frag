#version 450 core
// One texture of a texture set shown flat: scalar channels as grey, sRGB-encoded for display when
// asked, unselected texels dimmed, and the UV coverage in alpha.

in vec2 vUv;

layout(binding = 0) uniform sampler2D srcTex;
layout(binding = 1) uniform sampler2D uvMaskTex;
layout(binding = 2) uniform sampler2D selTex;

layout(std140, binding = 1) uniform FragUbo
{
    int srgbGamma;
    int hasUvMask;
    int isScalarRed;
    int hasSelection;
};

layout(location = 0) out vec4 outColor;

void main()
{
    vec4 c = texture(srcTex, vUv);
    if (isScalarRed != 0)
        c = vec4(c.rrr, 1.0);
    if (srgbGamma != 0)
        c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / 2.2));
    if (hasSelection != 0)
        c.rgb *= mix(0.4, 1.0, texture(selTex, vUv).r);
    float alpha = hasUvMask != 0 ? texture(uvMaskTex, vUv).r : 1.0;
    outColor = vec4(c.rgb, alpha);
}
