#version 450 core
// The box smooth's average over one block of a cell of a stroke's snapshot, for every texel of the
// block as the paint program takes it per dab: the coverage-weighted colour and the mean coverage
// of the (2r + 1)^2 taps the tap mask lets through, or the texel itself where none of them is
// covered. The snapshot holds what the stroke found for as long as it lasts, so a texel's average
// is the same for every dab over it: it is taken once per stroke instead of once per dab.
// The taps are summed a row at a time and the rows then added, in the order the paint program
// adds them, so that both give the same bits; each row's sum serves the 2r + 1 texels above and
// below it.
#include "paint_texel.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform sampler2D snapshot;
layout(binding = 1) uniform sampler2D tapMask;
layout(binding = 0, rgba32f) uniform writeonly image2D cellAverage;

layout(location = 0) uniform ivec4 block; // first texel x, y; width, height
layout(location = 1) uniform ivec3 params; // radius, layout kind, tap mask on
layout(location = 2) uniform ivec2 cellFirst; // the cell's first texel: the image's (0, 0)

const int kMaxRadius = 8;
const int kSide = 16;
const int kMaxSpan = kSide + 2 * kMaxRadius;

// The span's texels; a tap the mask leaves out holds coverage -1.
shared vec4 sTexel[kMaxSpan * kMaxSpan];
// Each row of the span, summed over the taps of each of the group's columns.
shared vec3 sRowColor[kMaxSpan * kSide];
shared vec2 sRowCoverage[kMaxSpan * kSide]; // summed coverage, taps counted

void main()
{
    int r = clamp(params.x, 1, kMaxRadius);
    int span = kSide + 2 * r;
    ivec2 n = textureSize(snapshot, 0);
    vec2 texel = 1.0 / vec2(n);
    ivec2 groupFirst = block.xy + ivec2(gl_WorkGroupID.xy) * kSide;
    // The group's texels and the rim its taps reach, each read once. Taps past the canvas read its
    // edge, as the snapshot's sampler clamps them.
    for (int i = int(gl_LocalInvocationIndex); i < span * span; i += kSide * kSide) {
        ivec2 q = groupFirst - ivec2(r) + ivec2(i % span, i / span);
        bool tap = params.z == 0 || !(textureLod(tapMask, (vec2(q) + 0.5) * texel, 0.0).r < 0.5);
        sTexel[i] = tap ? decodeTexel(texelFetch(snapshot, clamp(q, ivec2(0), n - 1), 0), params.y) : vec4(-1.0);
    }
    barrier();
    for (int i = int(gl_LocalInvocationIndex); i < span * kSide; i += kSide * kSide) {
        int row = i / kSide;
        int column = i % kSide;
        vec3 color = vec3(0.0);
        float coverage = 0.0;
        float count = 0.0;
        for (int dx = 0; dx <= 2 * r; ++dx) {
            vec4 t = sTexel[row * span + column + dx];
            if (t.a < 0.0)
                continue;
            color += t.a * t.rgb;
            coverage += t.a;
            count += 1.0;
        }
        sRowColor[i] = color;
        sRowCoverage[i] = vec2(coverage, count);
    }
    barrier();

    ivec2 local = ivec2(gl_LocalInvocationID.xy);
    ivec2 p = groupFirst + local;
    if (any(greaterThanEqual(p - block.xy, block.zw)))
        return;
    vec3 sumColor = vec3(0.0);
    float sumCoverage = 0.0;
    float count = 0.0;
    for (int dy = 0; dy <= 2 * r; ++dy) {
        int at = (local.y + dy) * kSide + local.x;
        sumColor += sRowColor[at];
        sumCoverage += sRowCoverage[at].x;
        count += sRowCoverage[at].y;
    }
    vec4 self = decodeTexel(texelFetch(snapshot, p, 0), params.y);
    vec4 average = sumCoverage <= 1e-6 ? self : vec4(sumColor / sumCoverage, sumCoverage / max(count, 1.0));
    imageStore(cellAverage, p - cellFirst, average);
}
