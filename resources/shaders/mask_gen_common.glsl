// Shared frame of the mask generator programs: the "PC" block, the accumulator images, the blend of
// an entry's value onto the mask accumulated so far and the scan that turns a signal into a value.
//
// Every generator reads the mask accumulated so far; texels outside the UV islands (coverage below
// one half) carry it unchanged whatever the entry's blend, opacity and invert.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x texture size, y generator code, z blend mode, w flags (bit 0 invert)
    vec4 meta;  // x opacity
    vec4 params[4];
};

layout(binding = 0, r8) uniform image2D outputTex;
layout(binding = 4, r8) uniform readonly image2D uvCoverage;
layout(binding = 5, r8) uniform readonly image2D prevMask;

const int kMaskFlagInvert = 1;

// MaskBlend: 0 Normal, 1 Multiply, 2 Screen, 3 Overlay, 4 Replace, 5 Linear Light (painted entries
// only; the generators take the value as Normal does).
float blendMask(float dst, float src, int mode, float opacity, bool allowLinearLight)
{
    float blended = src;
    if (mode == 1)
        blended = dst * src;
    else if (mode == 2)
        blended = 1.0 - (1.0 - dst) * (1.0 - src);
    else if (mode == 3)
        blended = dst < 0.5 ? 2.0 * dst * src : 1.0 - 2.0 * (1.0 - dst) * (1.0 - src);
    else if (mode == 5 && allowLinearLight)
        blended = clamp(dst + 2.0 * (src - 0.5), 0.0, 1.0);
    return mix(dst, blended, clamp(opacity, 0.0, 1.0));
}

// A linear ramp of width 1 - contrast centred on `centre`; a contrast of 1 or more is a hard step.
float histogramScan(float x, float centre, float contrast)
{
    float halfWidth = max(1e-5, 0.5 * (1.0 - contrast));
    return clamp((x - (centre - halfWidth)) / (2.0 * halfWidth), 0.0, 1.0);
}

// Bends the ramp towards an S-curve by `amount` (0..1).
float softTail(float value, float amount)
{
    return mix(value, smoothstep(0.0, 1.0, value), clamp(amount, 0.0, 1.0));
}

// Starts a texel: false when the invocation is outside the square or the texel is a gutter texel
// (which is then already written with the accumulated value).
bool maskGenBegin(out ivec2 c, out vec2 uv, out float prev)
{
    c = ivec2(gl_GlobalInvocationID.xy);
    uv = vec2(0.0);
    prev = 0.0;
    int size = cfg.x;
    if (c.x >= size || c.y >= size)
        return false;
    prev = imageLoad(prevMask, c).r;
    if (imageLoad(uvCoverage, c).r < 0.5) {
        imageStore(outputTex, c, vec4(prev, prev, prev, 1.0));
        return false;
    }
    uv = (vec2(c) + 0.5) / float(size);
    return true;
}

// Inverts the entry's value when asked and blends it onto the accumulated value.
void maskGenEnd(ivec2 c, float prev, float gen, bool allowLinearLight)
{
    if ((cfg.w & kMaskFlagInvert) != 0)
        gen = 1.0 - gen;
    float v = blendMask(prev, gen, cfg.z, meta.x, allowLinearLight);
    imageStore(outputTex, c, vec4(v, v, v, 1.0));
}
