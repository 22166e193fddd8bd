#version 450 core

layout(std140, binding = 2) uniform AlphaCursor
{
    mat4 viewProj;
    vec4 centerW;     // xyz hovered point
    vec4 params;      // x radius in pixels, y rotation in radians, zw logical viewport size
    vec4 tintOpacity; // rgb tint, a opacity
};

layout(location = 0) out vec2 vTexCoord;

void main()
{
    int i = gl_VertexID;
    vec2 c = vec2((i == 1 || i == 3) ? 1.0 : -1.0, i >= 2 ? 1.0 : -1.0);
    // Same mapping (with the vertical flip) as the paint shader uses for brush alphas, so the preview
    // matches the painted footprint.
    vTexCoord = vec2(c.x * 0.5 + 0.5, c.y * -0.5 + 0.5);
    float s = sin(params.y);
    float co = cos(params.y);
    vec2 r = vec2(co * c.x + s * c.y, -s * c.x + co * c.y);
    vec2 offset = r * params.x;
    vec4 clip = viewProj * vec4(centerW.xyz, 1.0);
    vec2 ndc = clip.xy / max(abs(clip.w), 1e-6);
    vec2 pos = ndc + vec2(offset.x * 2.0 / max(params.z, 1.0), offset.y * 2.0 / max(params.w, 1.0));
    gl_Position = vec4(pos, 0.0, 1.0);
}
