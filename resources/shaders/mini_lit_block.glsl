// The preview's shaded-mesh block (std140, 96 bytes), shared by both stages of mini_lit.
layout(std140, binding = 0) uniform MiniLitBlock
{
    mat4 viewProj;
    vec4 albedo;
    vec4 lightDir; // xyz: the direction the light travels
};
