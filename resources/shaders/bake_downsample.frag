#version 450 core
// Resolve of a supersampled bake: each destination texel from its factor x factor source block by
// box average (optionally weighted by coverage), the top-left sub-sample, or thresholded coverage.

layout(binding = 1) uniform sampler2D bakeSource;
layout(binding = 2) uniform sampler2D bakeSourceCoverage;

layout(location = 0) out vec4 bakeOut;

layout(std140, binding = 0) uniform DownsampleBlock
{
    ivec4 params; // factor, mode (0 box, 1 point, 2 coverage threshold), coverage-aware, renormalise
};

void main()
{
    int factor = max(params.x, 1);
    int mode = params.y;
    ivec2 base = ivec2(gl_FragCoord.xy) * factor;
    if (mode == 1) {
        bakeOut = texelFetch(bakeSource, base, 0);
        return;
    }
    vec4 sum = vec4(0.0);
    float weight = 0.0;
    for (int y = 0; y < factor; ++y) {
        for (int x = 0; x < factor; ++x) {
            ivec2 at = base + ivec2(x, y);
            float w = 1.0;
            if (mode == 0 && params.z != 0)
                w = texelFetch(bakeSourceCoverage, at, 0).r > 0.5 ? 1.0 : 0.0;
            sum += texelFetch(bakeSource, at, 0) * w;
            weight += w;
        }
    }
    if (weight <= 0.0) {
        bakeOut = vec4(0.0);
        return;
    }
    vec4 result = sum / weight;
    if (params.w != 0) {
        vec3 v = result.rgb * 2.0 - 1.0;
        float len2 = dot(v, v);
        // Sub-samples that cancel keep their plain average instead of becoming NaN.
        if (len2 > 1e-24)
            result.rgb = v * inversesqrt(len2) * 0.5 + 0.5;
    }
    if (mode == 2)
        result = result.r > 0.5 ? vec4(1.0) : vec4(0.0);
    bakeOut = result;
}
