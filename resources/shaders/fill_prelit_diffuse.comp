#version 450 core
// Pre-lit diffuse shading of a fill layer's base colour from the texture set's bakes: AO tint,
// convex-curvature highlight, an under-side shadow, fans of light lobes, a height gradient and a
// final contrast, brightness and saturation. Each term is off when its bake is missing. Linear
// colour out; alpha is the UV coverage. The lobe counts are capped before they reach the block.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;          // x size, y has AO, z has world normal, w secondary light on
    vec4 baseColor;     // rgb
    vec4 aoColor;       // rgb, w AO opacity
    vec4 aoShape;       // x AO power, y shadow power, z curvature opacity
    vec4 baseLight;     // azimuth, elevation (radians), exponent, opacity
    vec4 baseLightCol;  // rgb, w lobe count
    vec4 secLight;      // azimuth, elevation (radians), exponent, opacity
    vec4 secLightCol;   // rgb, w lobe count
    ivec4 flags2;       // x has curvature, y has position, z gradient on, w gradient inverted
    vec4 shadowCol;     // rgb, w shadow opacity
    vec4 curvCol;       // rgb
    vec4 gradDark;      // rgb, w power
    vec4 gradLight;     // rgb, w power
    vec4 post;          // x contrast, y brightness, z saturation
};

layout(binding = 0, rgba8) uniform image2D outputTex;
layout(binding = 1) uniform sampler2D aoTex;
layout(binding = 2) uniform sampler2D worldNormalTex;
layout(binding = 3) uniform sampler2D curvatureTex;
layout(binding = 4) uniform sampler2D positionTex;
layout(binding = 5, r8) uniform readonly image2D coverageTex;

const float kTwoPi = 6.28318530718;

vec3 lightDir(float azimuth, float elevation)
{
    return vec3(cos(elevation) * cos(azimuth), sin(elevation), cos(elevation) * sin(azimuth));
}

// Sum of `count` lobes spread evenly around the up axis from `light`'s azimuth.
float lobes(vec3 n, vec4 light, float countValue)
{
    int count = max(int(countValue + 0.5), 1);
    float sum = 0.0;
    for (int i = 0; i < count; ++i) {
        vec3 d = lightDir(light.x + float(i) * kTwoPi / float(count), light.y);
        sum += pow(max(dot(n, d), 0.0), light.z);
    }
    return sum;
}

void main()
{
    ivec2 c = ivec2(gl_GlobalInvocationID.xy);
    int size = cfg.x;
    if (c.x >= size || c.y >= size)
        return;
    vec2 uv = (vec2(c) + 0.5) / float(size);
    vec3 albedo = baseColor.rgb;

    if (cfg.y != 0) {
        float ao = textureLod(aoTex, uv, 0.0).r;
        float aoS = pow(clamp(ao, 0.0, 1.0), max(aoShape.x, 1e-3));
        albedo = mix(albedo, albedo * aoColor.rgb, (1.0 - aoS) * aoColor.w);
    }
    if (flags2.x != 0) {
        float curv = textureLod(curvatureTex, uv, 0.0).r;
        float convex = clamp((curv - 0.5) * 2.0, 0.0, 1.0);
        albedo = mix(albedo, curvCol.rgb, convex * aoShape.z);
    }
    if (cfg.z != 0) {
        vec3 v = textureLod(worldNormalTex, uv, 0.0).rgb * 2.0 - 1.0;
        float len = length(v);
        if (len > 1e-6) {
            vec3 n = v / len;
            float sh = pow(max(dot(n, vec3(0.0, -1.0, 0.0)), 0.0), max(aoShape.y, 1e-3));
            albedo = mix(albedo, shadowCol.rgb, sh * shadowCol.w);
            albedo += baseLightCol.rgb * lobes(n, baseLight, baseLightCol.w) * baseLight.w;
            if (cfg.w != 0)
                albedo += secLightCol.rgb * lobes(n, secLight, secLightCol.w) * secLight.w;
        }
    }
    if (flags2.z != 0) {
        float g = clamp(textureLod(positionTex, uv, 0.0).g, 0.0, 1.0);
        if (flags2.w != 0)
            g = 1.0 - g;
        albedo += mix(gradDark.rgb * gradDark.w, gradLight.rgb * gradLight.w, g);
    }

    albedo = (albedo - 0.5) * (1.0 + post.x) + 0.5 + post.y;
    float luma = dot(albedo, vec3(0.2126, 0.7152, 0.0722));
    albedo = max(mix(vec3(luma), albedo, post.z), vec3(0.0));
    imageStore(outputTex, c, vec4(albedo, imageLoad(coverageTex, c).r));
}
