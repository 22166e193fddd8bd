// Final tangent-space normal: baked tangent normal, painted Normal channel and the normal derived from
// the Height channel, combined the same way by the viewport shading and the exported normal map.
// All normals are decoded to -1..1; a flat normal is (0, 0, 1).

// Reoriented normal blend: puts `detail` on top of `base`; rnm(n, (0, 0, 1)) == n.
vec3 rnm(vec3 base, vec3 detail)
{
    vec3 t = base + vec3(0.0, 0.0, 1.0);
    vec3 u = detail * vec3(-1.0, -1.0, 1.0);
    return normalize(t * dot(t, u) / t.z - u);
}

// Central differences over one texel of the height texture's red channel.
vec3 heightNormal(sampler2D heightMap, vec2 uv, float depth)
{
    vec2 texel = 1.0 / vec2(textureSize(heightMap, 0));
    float hL = texture(heightMap, uv - vec2(texel.x, 0.0)).r;
    float hR = texture(heightMap, uv + vec2(texel.x, 0.0)).r;
    float hD = texture(heightMap, uv - vec2(0.0, texel.y)).r;
    float hU = texture(heightMap, uv + vec2(0.0, texel.y)).r;
    return normalize(vec3(-(hR - hL) * depth, -(hU - hD) * depth, 1.0));
}

vec3 composeNormal(vec3 baked, vec3 painted, vec3 heightN)
{
    return normalize(rnm(rnm(baked, painted), heightN));
}
