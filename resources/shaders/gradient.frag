#version 450 core
// Gradient tool: a linear, radial or reflected gradient along a UV or world-space axis, looked up in
// the 256-texel ramp, blended in linear light over the destination channel. Alpha carries the
// selection times the opacity; consumers mix the destination towards the colour by it.
layout(binding = 0) uniform sampler2D rampTex;
layout(binding = 1) uniform sampler2D selectionTex;
layout(binding = 2) uniform sampler2D worldPosTex;
layout(binding = 3) uniform sampler2D destTex;

uniform vec2 uP0;
uniform vec2 uP1;
uniform vec2 uInvSize;
uniform int uType;          // 0 linear, 1 radial, 2 reflected
uniform int uHasSelection;
uniform int uMode;          // 0 UV axis, 1 world axis
uniform vec3 uWorldA;
uniform vec3 uWorldB;
uniform int uBlendMode;     // Normal, Multiply, Screen, Overlay, Add, Subtract, Darken, Lighten
uniform float uOpacity;
uniform int uSymEnabled;
uniform int uSymAxis;
uniform float uSymPlane;
uniform int uDestDecoded;   // 1 when the destination is an sRGB texture, so sampling already decodes it

layout(location = 0) out vec4 outColor;

vec3 toLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

vec3 toSrgb(vec3 l)
{
    l = max(l, vec3(0.0));
    return mix(12.92 * l, 1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, greaterThan(l, vec3(0.0031308)));
}

float overlay(float d, float s)
{
    return d < 0.5 ? 2.0 * d * s : 1.0 - 2.0 * (1.0 - d) * (1.0 - s);
}

vec3 blend(vec3 d, vec3 s)
{
    switch (uBlendMode) {
    case 1: return d * s;
    case 2: return d + s - d * s;
    case 3: return vec3(overlay(d.r, s.r), overlay(d.g, s.g), overlay(d.b, s.b));
    case 4: return min(d + s, vec3(1.0));
    case 5: return max(d - s, vec3(0.0));
    case 6: return min(d, s);
    case 7: return max(d, s);
    default: return s;
    }
}

float gradientT()
{
    vec2 uv = gl_FragCoord.xy * uInvSize;
    if (uMode == 1) {
        vec3 p = texture(worldPosTex, uv).xyz;
        if (uSymEnabled != 0) {
            int axis = clamp(uSymAxis, 0, 2);
            float mid = 0.5 * (uWorldA[axis] + uWorldB[axis]);
            if ((p[axis] - uSymPlane) * (mid - uSymPlane) < 0.0)
                p[axis] = 2.0 * uSymPlane - p[axis];
        }
        vec3 d = uWorldB - uWorldA;
        vec3 rel = p - uWorldA;
        if (uType == 1)
            return length(rel) / max(length(d), 1e-6);
        float proj = dot(rel, d) / max(dot(d, d), 1e-8);
        return uType == 2 ? abs(proj) : proj;
    }
    vec2 d = uP1 - uP0;
    vec2 rel = uv - uP0;
    if (uType == 1)
        return length(rel) / max(length(d), 1e-5);
    float proj = dot(rel, d) / max(dot(d, d), 1e-5);
    return uType == 2 ? abs(proj) : proj;
}

void main()
{
    vec2 uv = gl_FragCoord.xy * uInvSize;
    float t = clamp(gradientT(), 0.0, 1.0);
    // Texel i of the ramp holds t = i / 255: address texel centres so both ends land exactly.
    float rampU = (t * 255.0 + 0.5) / 256.0;
    vec3 src = toLinear(texture(rampTex, vec2(rampU, 0.5)).rgb);
    vec3 dst = texture(destTex, uv).rgb;
    if (uDestDecoded == 0)
        dst = toLinear(dst);
    vec3 colour = toSrgb(blend(dst, src));
    float selection = uHasSelection != 0 ? texture(selectionTex, uv).r : 1.0;
    outColor = vec4(colour, selection * uOpacity);
}
