// Layer blend modes, shared by layer compositing, the content-fill effect and the texture-sample
// mask generator so that all three blend identically. Straight (not premultiplied) colours in 0..1.
// Indices follow the document's BlendMode; every index without a mode of its own (PassThrough and
// anything past it) yields the source, i.e. behaves as Normal.

float blendLum(vec3 c)
{
    return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
}

float blendSat(vec3 c)
{
    return max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b);
}

// Brings a colour whose luminosity was shifted back into 0..1 while keeping that luminosity.
vec3 blendClipColor(vec3 c)
{
    float l = blendLum(c);
    float n = min(min(c.r, c.g), c.b);
    float x = max(max(c.r, c.g), c.b);
    if (n < 0.0)
        c = l + (c - l) * l / max(l - n, 1e-7);
    if (x > 1.0)
        c = l + (c - l) * (1.0 - l) / max(x - l, 1e-7);
    return c;
}

vec3 blendSetLum(vec3 c, float l)
{
    return blendClipColor(c + (l - blendLum(c)));
}

vec3 blendSetSat(vec3 c, float s)
{
    float mn = min(min(c.r, c.g), c.b);
    float mx = max(max(c.r, c.g), c.b);
    if (mx <= mn)
        return vec3(0.0);
    return (c - mn) * s / (mx - mn);
}

vec3 blendSoftLight(vec3 src, vec3 dst)
{
    vec3 d = mix(sqrt(max(dst, vec3(0.0))), ((16.0 * dst - 12.0) * dst + 4.0) * dst,
                 lessThanEqual(dst, vec3(0.25)));
    vec3 dark = dst - (1.0 - 2.0 * src) * dst * (1.0 - dst);
    vec3 light = dst + (2.0 * src - 1.0) * (d - dst);
    return mix(light, dark, lessThan(src, vec3(0.5)));
}

// `src` is the paint colour, `dst` the backdrop colour.
vec3 applyBlendMode(int mode, vec3 src, vec3 dst)
{
    switch (mode) {
    case 1: // Multiply
        return src * dst;
    case 2: // Screen
        return 1.0 - (1.0 - src) * (1.0 - dst);
    case 3: // Overlay
        return mix(1.0 - 2.0 * (1.0 - src) * (1.0 - dst), 2.0 * src * dst, lessThan(dst, vec3(0.5)));
    case 4: // Darken
        return min(src, dst);
    case 5: // Lighten
        return max(src, dst);
    case 6: // LinearDodge
        return clamp(src + dst, 0.0, 1.0);
    case 7: // Subtract
        return clamp(dst - src, 0.0, 1.0);
    case 8: // Difference
        return abs(dst - src);
    case 9: // Exclusion
        return dst + src - 2.0 * dst * src;
    case 10: // ColorDodge
        return min(vec3(1.0), dst / max(1.0 - src, vec3(1e-6)));
    case 11: // ColorBurn
        return 1.0 - min(vec3(1.0), (1.0 - dst) / max(src, vec3(1e-6)));
    case 12: // HardLight
        return mix(1.0 - 2.0 * (1.0 - src) * (1.0 - dst), 2.0 * src * dst, lessThan(src, vec3(0.5)));
    case 13: // SoftLight
        return blendSoftLight(src, dst);
    case 14: // Divide
        return min(vec3(1.0), dst / max(src, vec3(1e-6)));
    case 15: // LinearBurn
        return clamp(src + dst - 1.0, 0.0, 1.0);
    case 16: // LinearLight
        return clamp(dst + 2.0 * src - 1.0, 0.0, 1.0);
    case 17: // VividLight
        return mix(min(vec3(1.0), dst / max(2.0 * (1.0 - src), vec3(1e-6))),
                   1.0 - min(vec3(1.0), (1.0 - dst) / max(2.0 * src, vec3(1e-6))), lessThan(src, vec3(0.5)));
    case 18: // PinLight
        return mix(max(dst, 2.0 * src - 1.0), min(dst, 2.0 * src), lessThan(src, vec3(0.5)));
    case 19: // Hue
        return blendSetLum(blendSetSat(src, blendSat(dst)), blendLum(dst));
    case 20: // Saturation
        return blendSetLum(blendSetSat(dst, blendSat(src)), blendLum(dst));
    case 21: // Color
        return blendSetLum(src, blendLum(dst));
    case 22: // Luminosity
        return blendSetLum(dst, blendLum(src));
    default: // 0 Normal, 23 Replace (coverage is forced by the caller), 24 PassThrough, unknown
        return src;
    }
}
