// How a paint target stores a texel, and how two straight colours with coverage are mixed.
// Layouts: 0 colour with coverage in alpha, 1 value and coverage (red, green), 2 value only.
const int kLayoutColorAlpha = 0;
const int kLayoutValueCoverage = 1;
const int kLayoutValueOnly = 2;

// Straight colour and coverage of a stored texel, read without swizzle. A value-only texel is
// fully covered, so mixes on it reduce to plain interpolation.
vec4 decodeTexel(vec4 raw, int layoutKind)
{
    if (layoutKind == kLayoutValueCoverage)
        return vec4(raw.rrr, raw.g);
    if (layoutKind == kLayoutValueOnly)
        return vec4(raw.rrr, 1.0);
    return raw;
}

vec4 encodeTexel(vec4 c, int layoutKind)
{
    if (layoutKind == kLayoutValueCoverage)
        return vec4(c.r, c.a, 0.0, 1.0);
    if (layoutKind == kLayoutValueOnly)
        return vec4(c.r, 0.0, 0.0, 1.0);
    return c;
}

// The colour weight of y when x (coverage wx) and y (coverage wy) are mixed at k with each colour
// weighted by its coverage: mix(x, y, k) of premultiplied colours, divided by the mixed coverage.
// Equals k when both are fully covered; 0 when neither contributes, which keeps x.
float coverageWeight(float wx, float wy, float k)
{
    float wyk = wy * k;
    float total = wx * (1.0 - k) + wyk;
    return total > 0.0 ? clamp(wyk / total, 0.0, 1.0) : 0.0;
}

// Mixes straight colours with coverage x and y at k: coverage-weighted colour, interpolated coverage.
vec4 coverageMix(vec4 x, vec4 y, float k)
{
    return vec4(mix(x.rgb, y.rgb, coverageWeight(x.a, y.a, k)), mix(x.a, y.a, k));
}
