#version 450 core

#include "mesh_push_constants.glsl"
#include "normal_compose.glsl"

layout(std140, binding = 3) uniform LightingBlock
{
    vec4 lightDir[3];   // xyz direction from the surface towards the light (any length), w intensity
    vec4 lightColor[3]; // rgb linear colour, w enabled
    vec4 ambientTop;    // rgb colour facing +Y, w ambient strength
    vec4 ambientBottom; // rgb colour facing -Y
    vec4 misc;          // x exposure in EV
};

layout(binding = 0) uniform sampler2D baseColorTex;
layout(binding = 1) uniform sampler2D roughnessTex;
layout(binding = 2) uniform sampler2D metallicTex;
layout(binding = 3) uniform sampler2D normalTex;
layout(binding = 4) uniform sampler2D bakePositionTex;
layout(binding = 5) uniform sampler2D bakeWorldNormalTex;
layout(binding = 6) uniform sampler2D bakeCurvatureTex;
layout(binding = 7) uniform sampler2D bakeAOTex;
layout(binding = 8) uniform sampler2D bakeThicknessTex;
layout(binding = 9) uniform sampler2D bakeNormalTangentTex;
layout(binding = 10) uniform sampler2D maskTex;
layout(binding = 11) uniform sampler2D emissiveTex;
layout(binding = 12) uniform sampler2D aoPaintedTex;
layout(binding = 13) uniform sampler2D opacityTex;
layout(binding = 14) uniform sampler2D heightTex;
layout(binding = 15) uniform sampler2D idTex;
layout(binding = 16) uniform sampler2D selectionTex;
layout(binding = 17) uniform sampler2D gradientPreviewTex;

layout(location = 0) in vec3 vWorldPos;
layout(location = 1) in vec3 vWorldNormal;
layout(location = 2) in vec4 vWorldTangent;
layout(location = 3) in vec2 vUv;

layout(location = 0) out vec4 outColor;

const float kPi = 3.14159265358979;

vec3 srgbToLinear(vec3 c)
{
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThan(c, vec3(0.04045)));
}

vec3 aces(vec3 x)
{
    return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

float distributionGgx(float nDotH, float roughness)
{
    float a = roughness * roughness;
    float a2 = a * a;
    float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
    return a2 / (kPi * d * d);
}

float geometrySchlick(float x, float k)
{
    return x / (x * (1.0 - k) + k);
}

void main()
{
    // Every document texture clamps to its edge, so a UV outside the unit square samples what the
    // nearest point of the square does. Sampling at that point keeps the filter footprint, which a
    // driver's anisotropic filter walks texel by texel, within the texture: at the raw UV of a mesh
    // laid out far beyond the square one pixel spans thousands of texture widths.
    vec2 uv = clamp(vUv, 0.0, 1.0);

    // Tangent frame. A mesh whose tangent generation failed carries zero tangents; any tangent
    // perpendicular to the normal then keeps the shading finite instead of turning it black.
    vec3 n0 = normalize(vWorldNormal);
    vec3 t = vWorldTangent.xyz;
    if (dot(t, t) < 1e-12)
        t = abs(n0.x) < 0.9 ? cross(n0, vec3(1.0, 0.0, 0.0)) : cross(n0, vec3(0.0, 1.0, 0.0));
    t = normalize(t);
    vec3 b = vWorldTangent.w * cross(n0, t);
    mat3 tbn = mat3(t, b, n0);

    vec3 bakedN = texture(bakeNormalTangentTex, uv).xyz * 2.0 - 1.0;
    vec3 paintedN = texture(normalTex, uv).xyz * 2.0 - 1.0;
    vec3 heightN = heightNormal(heightTex, uv, viewModeData.w);
    vec3 tangentN = composeNormal(bakedN, paintedN, heightN);
    vec3 N = normalize(tbn * tangentN);

    vec3 V = normalize(viewPos.xyz - vWorldPos);
    vec3 baseColor = texture(baseColorTex, uv).rgb;
    float roughness = clamp(texture(roughnessTex, uv).r, 0.04, 1.0);
    float metallic = clamp(texture(metallicTex, uv).r, 0.0, 1.0);

    int mode = int(viewModeData.x + 0.5);
    vec3 debug;
    bool isDebug = true;
    switch (mode) {
    case 1: debug = pow(baseColor, vec3(1.0 / 2.2)); break;
    case 2: debug = vec3(roughness); break;
    case 3: debug = vec3(metallic); break;
    case 4: debug = texture(normalTex, uv).rgb; break;
    case 5: debug = texture(maskTex, uv).rrr; break;
    case 6: debug = baseColor; break;
    case 7: debug = textureLod(bakePositionTex, uv, 0.0).rgb; break;
    case 8: debug = textureLod(bakeWorldNormalTex, uv, 0.0).rgb; break;
    case 9: debug = textureLod(bakeCurvatureTex, uv, 0.0).rrr; break;
    case 10: debug = textureLod(bakeAOTex, uv, 0.0).rrr; break;
    case 11: debug = textureLod(bakeThicknessTex, uv, 0.0).rrr; break;
    case 12: debug = textureLod(bakeNormalTangentTex, uv, 0.0).rgb; break;
    case 13: debug = texture(emissiveTex, uv).rgb; break;
    case 14: debug = texture(aoPaintedTex, uv).rrr; break;
    case 15: debug = texture(opacityTex, uv).rrr; break;
    case 16: debug = texture(heightTex, uv).rrr; break;
    case 17:
        debug = textureLod(idTex, uv, 0.0).rgb;
        if (idHighlight.x > 0.5 && distance(debug, idHighlight.yzw) <= 0.02)
            debug = mix(debug, vec3(1.0), 0.5);
        break;
    case 18: debug = tangentN * 0.5 + 0.5; break;
    default: isDebug = false; break;
    }
    if (isDebug) {
        outColor = vec4(debug, 1.0);
        return;
    }

    // Gradient-tool preview, stored gamma-encoded, over the linear base colour.
    vec4 preview = texture(gradientPreviewTex, uv);
    baseColor = mix(baseColor, srgbToLinear(preview.rgb), preview.a);

    vec3 f0 = mix(vec3(0.04), baseColor, metallic);
    float nDotV = max(dot(N, V), 0.0);
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    vec3 direct = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        if (lightColor[i].w < 0.5)
            continue;
        // The stored direction points at the light, as the lighting panel shows it (positive elevation
        // lights from above).
        vec3 L = normalize(lightDir[i].xyz);
        vec3 radiance = lightColor[i].rgb * lightDir[i].w;
        vec3 H = normalize(V + L);
        float nDotL = max(dot(N, L), 0.0);
        if (nDotL <= 0.0)
            continue;
        float D = distributionGgx(max(dot(N, H), 0.0), roughness);
        float G = geometrySchlick(nDotV, k) * geometrySchlick(nDotL, k);
        vec3 F = f0 + (1.0 - f0) * pow(clamp(1.0 - max(dot(H, V), 0.0), 0.0, 1.0), 5.0);
        vec3 specular = D * G * F / (4.0 * nDotV * nDotL + 0.0001);
        vec3 kD = (1.0 - F) * (1.0 - metallic);
        direct += (kD * baseColor / kPi + specular) * radiance * nDotL;
    }

    int aoMode = int(viewModeData.y + 0.5);
    float aoPainted = clamp(texture(aoPaintedTex, uv).r, 0.0, 1.0);
    float aoBaked = clamp(texture(bakeAOTex, uv).r, 0.0, 1.0);
    float occlusion = aoMode == 1 ? aoPainted : aoPainted * aoBaked;
    vec3 ambient = mix(ambientBottom.rgb, ambientTop.rgb, 0.5 + 0.5 * N.y) * baseColor * (1.0 - metallic)
                   * ambientTop.w * occlusion;

    vec3 emissive = texture(emissiveTex, uv).rgb;
    vec3 color = aces((direct + ambient + emissive) * exp2(misc.x));
    color = pow(color, vec3(1.0 / 2.2));

    if (viewModeData.z > 0.5) {
        float s = texture(selectionTex, uv).r;
        vec3 tinted = mix(selTint.rgb, color, s);
        color = mix(color, tinted, selTint.w);
    }

    outColor = vec4(color, clamp(texture(opacityTex, uv).r, 0.0, 1.0));
}
