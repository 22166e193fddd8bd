#version 450 core
// Hue, saturation, lightness and contrast of layer content (each 0..1, 0.5 neutral). Alpha is kept.
#define FILTER_FORMAT rgba8
#include "mask_filter_common.glsl"

vec3 rgbToHsl(vec3 c)
{
    float mx = max(max(c.r, c.g), c.b);
    float mn = min(min(c.r, c.g), c.b);
    float l = 0.5 * (mx + mn);
    float d = mx - mn;
    if (d <= 1e-6)
        return vec3(0.0, 0.0, l);
    float s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
    float h;
    if (mx == c.r)
        h = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
    else if (mx == c.g)
        h = (c.b - c.r) / d + 2.0;
    else
        h = (c.r - c.g) / d + 4.0;
    return vec3(h / 6.0, s, l);
}

float hueToRgb(float p, float q, float t)
{
    t = fract(t);
    if (t < 1.0 / 6.0)
        return p + (q - p) * 6.0 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

vec3 hslToRgb(vec3 hsl)
{
    float h = hsl.x, s = hsl.y, l = hsl.z;
    if (s <= 0.0)
        return vec3(l);
    float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    float p = 2.0 * l - q;
    return vec3(hueToRgb(p, q, h + 1.0 / 3.0), hueToRgb(p, q, h), hueToRgb(p, q, h - 1.0 / 3.0));
}

void main()
{
    ivec2 c;
    if (!filterBegin(c))
        return;
    vec4 x = imageLoad(srcMask, c);
    vec3 hsl = rgbToHsl(x.rgb);
    hsl.x = fract(hsl.x + params[0].x - 0.5);
    hsl.y = clamp(hsl.y * 2.0 * params[0].y, 0.0, 1.0);
    hsl.z = clamp(hsl.z + params[0].z - 0.5, 0.0, 1.0);
    vec3 rgb = hslToRgb(hsl);
    float ct = 2.0 * (params[0].w - 0.5);
    rgb = clamp((rgb - 0.5) * (1.0 + ct) + 0.5, 0.0, 1.0);
    imageStore(outputTex, c, vec4(mix(x.rgb, rgb, filterOpacity()), x.a));
}
