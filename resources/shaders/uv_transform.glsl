// The transform of a sampled layer source, shared by layer compositing, the content-fill effect and
// the texture-sample mask generator. Wrapping and nearest snapping happen here, so one linear,
// clamp-to-edge sampler serves every source.
//
// wrap: 0 Repeat, 1 Repeat U only, 2 Repeat V only, 3 None (the sampler clamps), 4 Mirror,
//       5 Clip (clipped outside 0..1); filterMode: 0 Bilinear, 1 Nearest.

// Rotates `uv` about the centre, scales it, adds the offset, then wraps and snaps it. `clipped` is set
// when Clip wrapping puts the UV outside 0..1; the caller then treats the sample as transparent.
vec2 applyUvTransform(vec2 uv, vec2 scale, vec2 offset, float rotation, int wrap, int filterMode,
                      vec2 sourceSize, out bool clipped)
{
    clipped = false;
    vec2 p = uv - vec2(0.5);
    float c = cos(rotation);
    float s = sin(rotation);
    p = vec2(p.x * c - p.y * s, p.x * s + p.y * c);
    p *= scale;
    uv = p + vec2(0.5) + offset;

    if (wrap == 0) {
        uv = fract(uv);
    } else if (wrap == 1) {
        uv.x = fract(uv.x);
    } else if (wrap == 2) {
        uv.y = fract(uv.y);
    } else if (wrap == 4) {
        vec2 m = mod(uv, 2.0);
        uv = mix(2.0 - m, m, lessThan(m, vec2(1.0)));
    } else if (wrap == 5) {
        clipped = any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)));
    }

    if (filterMode == 1)
        uv = (floor(uv * sourceSize) + 0.5) / sourceSize;
    return uv;
}

// Samples `source` on the three axis planes through the world position and blends the taps by the
// absolute normal raised to a power from 1 (hardness 0) to 16 (hardness 1).
vec4 sampleTriplanar(sampler2D source, vec3 worldPos, vec3 worldNormal, vec2 scale, vec2 offset,
                     float rotation, int wrap, int filterMode, float hardness)
{
    vec3 n = abs(worldNormal) + vec3(1e-5);
    float k = mix(1.0, 16.0, clamp(hardness, 0.0, 1.0));
    vec3 w = pow(n, vec3(k));
    w /= (w.x + w.y + w.z);

    vec2 size = vec2(textureSize(source, 0));
    bool clipX, clipY, clipZ;
    vec2 uvX = applyUvTransform(worldPos.zy, scale, offset, rotation, wrap, filterMode, size, clipX);
    vec2 uvY = applyUvTransform(worldPos.xz, scale, offset, rotation, wrap, filterMode, size, clipY);
    vec2 uvZ = applyUvTransform(worldPos.xy, scale, offset, rotation, wrap, filterMode, size, clipZ);
    vec4 tapX = clipX ? vec4(0.0) : textureLod(source, uvX, 0.0);
    vec4 tapY = clipY ? vec4(0.0) : textureLod(source, uvY, 0.0);
    vec4 tapZ = clipZ ? vec4(0.0) : textureLod(source, uvZ, 0.0);
    return tapX * w.x + tapY * w.y + tapZ * w.z;
}
