#version 450 core

layout(std140, binding = 2) uniform AlphaCursor
{
    mat4 viewProj;
    vec4 centerW;
    vec4 params;
    vec4 tintOpacity;
};

layout(binding = 0) uniform sampler2D uAlpha;

layout(location = 0) in vec2 vTexCoord;
layout(location = 0) out vec4 outColor;

void main()
{
    float coverage = dot(texture(uAlpha, vTexCoord).rgb, vec3(0.2126, 0.7152, 0.0722));
    outColor = vec4(tintOpacity.rgb, coverage * tintOpacity.a);
}
