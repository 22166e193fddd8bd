#version 450 core
// Thickness range, pass 2: stretches covered values to [0, 1] over the range pass 1 found. An
// empty or constant range leaves the texture as it is; uncovered texels are never touched.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform sampler2D thicknessSource;
layout(binding = 3) uniform sampler2D bakeCoverage;
// Bound to the same level as thicknessSource; write-only, so it needs no format of its own.
layout(binding = 0) writeonly uniform image2D thicknessTarget;

layout(std430, binding = 1) readonly buffer ThicknessRange
{
    uint rangeMin;
    uint rangeMax;
};

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, textureSize(thicknessSource, 0))))
        return;
    if (texelFetch(bakeCoverage, texel, 0).r <= 0.5 || rangeMax <= rangeMin)
        return;
    float mn = float(rangeMin) / 65535.0;
    float mx = float(rangeMax) / 65535.0;
    if (mx - mn < 1.0 / 65535.0)
        return;
    float value = texelFetch(thicknessSource, texel, 0).r;
    imageStore(thicknessTarget, texel, vec4(clamp((value - mn) / (mx - mn), 0.0, 1.0), 0.0, 0.0, 0.0));
}
