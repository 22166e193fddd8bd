#version 450 core
// The brush: for one dab (the instance) decides how strongly it covers this texel, then writes the
// new texel. Brush path: a saturating deposit from the stroke's snapshot through its accumulation.
// Airbrush path: the dab's coverage goes to the batch's union coverage (and, with the stencil, the
// texel's deposit colour), which a resolve pass then lays over the target.
#include "paint_blocks.glsl"
#include "paint_texel.glsl"
#include "paint_oklab.glsl"
#include "depth_occlusion.glsl"

layout(std140, binding = 1) uniform StencilUbo {
    vec4 stA; // centre x, centre y, base width, base height (logical pixels)
    vec4 stB; // viewport width, viewport height, scale, rotation (radians)
    ivec4 stC; // x: stencil on
};

layout(binding = 0) uniform sampler2D paintDepth;
layout(binding = 1) uniform sampler2D paintSnapshot;
layout(binding = 2) uniform sampler2D paintMaskAccum;
layout(binding = 3) uniform sampler2D paintIslandMask;
layout(binding = 4) uniform sampler2D brushAlphaTex;
layout(binding = 5) uniform sampler2D blurredSnapshot;
layout(binding = 6) uniform sampler2D paintSelection;
layout(binding = 7) uniform sampler2D screenUvMap;
layout(binding = 8) uniform sampler2D stencilImage;
// The box smooth's averages of the cell the draw is clipped to, made once for the stroke.
layout(binding = 9) uniform sampler2D boxAverage;
layout(location = 1) uniform ivec3 boxAverageAt; // the cell's first texel; z: averages bound

layout(location = 0) flat in int vInstanceId;
layout(location = 1) in vec3 vWorldPos;
layout(location = 2) in vec3 vWorldNormal;
layout(location = 3) in vec3 vNdc;
layout(location = 4) in vec2 vUv;
layout(location = 5) flat in vec4 vDab[4];

layout(location = 0) out vec4 outColor;
layout(location = 1) out float outMaskAccum;
layout(location = 2) out vec4 outDeposit;

const float kCarryAlpha = 0.4;

int layoutKind()
{
    return (flagBits >> 2) & 3;
}

vec2 footprintOffset(DabInstance d)
{
    vec2 o;
    if (useUvDistance != 0) {
        o = (vUv - d.uv) / max(d.radiusUV, 1e-6);
    } else {
        vec4 k = viewProj * vec4(d.currWorldPos, 1.0);
        vec2 dab = k.xy / max(abs(k.w), 1e-6);
        o = vec2((vNdc.x - dab.x) * 0.5 * float(viewportPxW), (vNdc.y - dab.y) * 0.5 * float(viewportPxH))
            / max(d.radiusPx, 1.0);
    }
    if (d.rotation != 0.0) {
        float c = cos(d.rotation);
        float s = sin(d.rotation);
        o = vec2(o.x * c - o.y * s, o.x * s + o.y * c);
    }
    return o;
}

float capsuleDistance(vec3 p, vec3 a, vec3 b)
{
    vec3 ab = b - a;
    float h = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
    return length((p - a) - ab * h);
}

float normalisedDistance(DabInstance d, vec2 o)
{
    if (stampKind == 1 || stampKind == 3)
        return max(abs(o.x), abs(o.y));
    if (stampKind == 2)
        return max(0.8660254 * abs(o.x) + 0.5 * abs(o.y), abs(o.y));
    if (useUvDistance != 0)
        return distance(vUv, d.uv) / max(d.radiusUV, 1e-6);
    return capsuleDistance(vWorldPos, d.prevWorldPos, d.currWorldPos) / max(d.radius3D, 1e-6);
}

float presetFalloff(float p)
{
    switch (falloffPreset) {
    case 1: return p * p;
    case 2: return sqrt(max(0.0, 2.0 * p - p * p));
    case 3: return sqrt(p);
    case 4: return p;
    case 5: return p > 0.0 ? 1.0 : 0.0;
    case 6: return p * p * p * p;
    case 7: return p * (2.0 - p);
    default: return p * p * (3.0 - 2.0 * p);
    }
}

// Box average of the snapshot around the texel at x: coverage-weighted colour, box-blurred
// coverage; the texel itself where no tap is covered. Taps go by whole texels from the texel's
// own, whatever the interpolated coordinate's rounding, and are summed a row at a time, the rows
// then added: paint_box_average.comp takes them so, to the bit.
vec4 smoothSampleSnapshot(vec2 x, int lk)
{
    int r = clamp(smoothRadius, 1, 8);
    ivec2 n = textureSize(paintSnapshot, 0);
    vec2 texel = 1.0 / vec2(n);
    ivec2 centre = clamp(ivec2(floor(x * vec2(n))), ivec2(0), n - 1);
    vec3 sumColor = vec3(0.0);
    float sumCoverage = 0.0;
    float count = 0.0;
    for (int dy = -r; dy <= r; ++dy) {
        vec3 rowColor = vec3(0.0);
        float rowCoverage = 0.0;
        float rowCount = 0.0;
        for (int dx = -r; dx <= r; ++dx) {
            ivec2 q = centre + ivec2(dx, dy);
            if (useIslandMask != 0 && textureLod(paintIslandMask, (vec2(q) + 0.5) * texel, 0.0).r < 0.5)
                continue;
            vec4 t = decodeTexel(texelFetch(paintSnapshot, clamp(q, ivec2(0), n - 1), 0), lk);
            rowColor += t.a * t.rgb;
            rowCoverage += t.a;
            rowCount += 1.0;
        }
        sumColor += rowColor;
        sumCoverage += rowCoverage;
        count += rowCount;
    }
    if (sumCoverage <= 1e-6)
        return decodeTexel(texelFetch(paintSnapshot, centre, 0), lk);
    return vec4(sumColor / sumCoverage, sumCoverage / max(count, 1.0));
}

// Seven taps from this texel's screen position back along the drag, each through the screen-to-UV
// map onto the snapshot, so that the gather follows the visible surface across UV seams.
vec4 directionalGather(DabInstance d, vec4 self, int lk)
{
    vec2 p = vNdc.xy * 0.5 + 0.5;
    vec2 direction = vec2(d.dragDirX, -d.dragDirY);
    vec2 reach = direction * d.radiusPx / vec2(float(viewportPxW), float(viewportPxH));
    vec3 sumColor = vec3(0.0);
    float sumCoverage = 0.0;
    float sumWeight = 0.0;
    for (int i = 0; i <= 6; ++i) {
        vec2 tap = p - reach * (float(i) / 6.0);
        if (!(all(greaterThanEqual(tap, vec2(0.0))) && all(lessThanEqual(tap, vec2(1.0)))))
            continue;
        vec2 uv = textureLod(screenUvMap, tap, 0.0).rg;
        if (uv.x < 0.0 || uv.y < 0.0)
            continue;
        float w = float(i + 1) / 28.0;
        vec4 t = decodeTexel(textureLod(paintSnapshot, uv, 0.0), lk);
        sumColor += w * t.a * t.rgb;
        sumCoverage += w * t.a;
        sumWeight += w;
    }
    if (!(sumCoverage > 1e-6))
        return self;
    return vec4(sumColor / sumCoverage, sumCoverage / max(sumWeight, 1e-6));
}

void main()
{
    // dabs[vInstanceId], as the vertex stage read it.
    DabInstance d = DabInstance(vDab[0].xyz, vDab[0].w, vDab[1].xyz, vDab[1].w, vDab[2].xy, vDab[2].z, vDab[2].w,
                                vDab[3].x, vDab[3].y, vDab[3].z, vDab[3].w);

    // A dab with a non-finite number is damaged: it covers nothing (every fragment of the quad
    // reads the same dab, so they leave together).
    for (int i = 0; i < 4; ++i)
        if (any(isnan(vDab[i])) || any(isinf(vDab[i])))
            discard;

    // Distance and its derivative first, while every fragment of the quad still runs.
    vec2 o = stampKind != 0 ? footprintOffset(d) : vec2(0.0); // circles measure distance instead
    float t = normalisedDistance(d, o);
    float w = fwidth(t);
    float coverage = 1.0 - smoothstep(1.0 - w, 1.0 + w, t);
    if (!(coverage > 0.0))
        discard;

    if ((flagBits & 1) != 0) {
        if (!(dot(normalize(vWorldNormal), normalize(cameraPos.xyz - vWorldPos)) >= 0.0))
            discard;
    }
    if ((flagBits & 2) != 0) {
        vec2 s = vNdc.xy * 0.5 + 0.5;
        if (!(all(greaterThanEqual(s, vec2(0.0))) && all(lessThanEqual(s, vec2(1.0)))))
            discard;
        if (!(vNdc.z >= -1.0 && vNdc.z <= 1.0))
            discard;
        // The exact projection of the interpolated position: vNdc is interpolated across the triangle
        // in UV space, which under perspective strays from the true depth inside large triangles.
        if (hiddenInDepthPrepass(paintDepth, viewProj, vWorldPos, vWorldNormal, 0.0))
            discard;
    }
    float island = 1.0;
    if (useIslandMask != 0) {
        island = textureLod(paintIslandMask, vUv, 0.0).r;
        if (!(island > 0.0))
            discard;
    }

    float h = clamp(hardness, 0.0, 0.999);
    float tPrime = t <= h ? 0.0 : (t - h) / (1.0 - h);
    float p = 1.0 - clamp(tPrime, 0.0, 1.0);

    float f;
    if (stampKind == 1 || stampKind == 2) {
        f = p * p * (3.0 - 2.0 * p);
    } else if (stampKind == 3) {
        vec3 stamp = textureLod(brushAlphaTex, vec2(o.x * 0.5 + 0.5, -o.y * 0.5 + 0.5), 0.0).rgb;
        f = dot(stamp, vec3(0.2126, 0.7152, 0.0722));
    } else {
        f = presetFalloff(p);
    }
    f = f * coverage * island;
    if ((flagBits & 16) != 0)
        f *= textureLod(paintSelection, vUv, 0.0).r;

    vec3 depositColor = color.rgb;
    if (stC.x != 0) {
        vec4 q = viewProj * vec4(vWorldPos, 1.0);
        if (!(q.w > 0.0)) {
            f = 0.0;
        } else {
            vec2 n = q.xy / q.w;
            vec2 e = vec2((n.x * 0.5 + 0.5) * stB.x, (0.5 - n.y * 0.5) * stB.y) - stA.xy;
            float cw = cos(stB.w);
            float sw = sin(stB.w);
            e = vec2(e.x * cw + e.y * sw, -e.x * sw + e.y * cw) / max(stB.z, 1e-6);
            vec2 sc = e / stA.zw + 0.5;
            if (!(all(greaterThanEqual(sc, vec2(0.0))) && all(lessThanEqual(sc, vec2(1.0))))) {
                f = 0.0;
            } else {
                vec4 image = textureLod(stencilImage, sc, 0.0);
                depositColor = image.rgb;
                f *= image.a;
            }
        }
    }

    if (doMasking == 0) {
        float x = clamp(f * d.opacity, 0.0, 1.0);
        if (!(x > 0.0))
            discard;
        outColor = vec4(x);
        outMaskAccum = 0.0;
        outDeposit = vec4(depositColor, 1.0);
        return;
    }

    int lk = layoutKind();
    float a0 = textureLod(paintMaskAccum, vUv, 0.0).r;
    float a1 = clamp(a0 + (clamp(d.opacity, 0.0, 1.0) - a0) * f, 0.0, 1.0);
    vec4 s = decodeTexel(textureLod(paintSnapshot, vUv, 0.0), lk);
    vec4 result;
    if (smoothMode == 3 || smoothMode == 4) {
        vec4 m = directionalGather(d, s, lk);
        float g = clamp(d.smudgeStrength, 0.0, 1.0);
        float k = smoothMode == 4 ? clamp(f * g, 0.0, 1.0) : clamp(a1 * g, 0.0, 1.0);
        float ka = smoothMode == 4 ? k * kCarryAlpha : k;
        int mixMode = (flagBits >> 8) & 3;
        float kw = coverageWeight(s.a, m.a, k);
        vec3 rgb;
        if (mixMode == 3) {
            rgb = perceptualMix(s.rgb, m.rgb, kw, (flagBits & 32) != 0);
        } else {
            vec3 combined = m.rgb;
            if (mixMode == 1)
                combined = 1.0 - (1.0 - s.rgb) * (1.0 - m.rgb);
            else if (mixMode == 2)
                combined = s.rgb * m.rgb;
            rgb = mix(s.rgb, combined, kw);
        }
        result = vec4(rgb, mix(s.a, m.a, ka));
    } else if (smoothMode == 2) {
        vec4 b = textureLod(blurredSnapshot, vUv, 0.0);
        if (lk == kLayoutValueOnly)
            b.a = 1.0;
        result = coverageMix(s, b, a1);
    } else if (smoothMode != 0) {
        vec4 average = boxAverageAt.z != 0 ? texelFetch(boxAverage, ivec2(gl_FragCoord.xy) - boxAverageAt.xy, 0)
                                           : smoothSampleSnapshot(vUv, lk);
        result = coverageMix(s, average, a1);
    } else if (erase != 0) {
        result = vec4(s.rgb, mix(s.a, 0.0, a1));
    } else {
        result = coverageMix(s, vec4(depositColor, 1.0), a1);
    }
    outColor = encodeTexel(result, lk);
    outMaskAccum = a1;
    outDeposit = vec4(0.0);
}
