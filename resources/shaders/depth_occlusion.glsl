// Occlusion against the camera prepass (the 24-bit depth of the mesh as the camera sees it). The
// stored depth is turned into a distance along the view ray in world units before it is compared, so
// one tolerance holds for perspective depth, which crowds towards the far plane, and for orthographic
// depth, which spreads evenly over the whole near-far range: a fixed step of window depth is a
// different world distance under each, and under perspective a different one at every distance.

const float kPrepassDepthStepNdc = 2.0 / 16777215.0;
// The steepest tilt (tangent, about 86 degrees) that stretches the position error along the ray.
const float kMaxOcclusionTilt = 16.0;

// Bound of the rounding error of a world position stored as half floats.
float halfFloatPositionError(vec3 p)
{
    return dot(abs(p), vec3(1.0 / 2048.0)) + 1e-6;
}

// True when the prepass holds a surface in front of world point p (normal n; in front of the
// camera and on screen) by more than the comparison's own error. p is compared with the farthest of
// the four prepass texels around its screen position: on a plane, however steep, depth is affine
// across the screen, so p is never behind all four of its own surface's samples. What remains are a
// few depth steps, one texel's width for surfaces that bend between the samples, and the error of p
// itself (`positionError`, world units), which the tilt of its surface stretches along the ray.
bool hiddenInDepthPrepass(sampler2D depthTex, mat4 viewProj, vec3 p, vec3 n, float positionError)
{
    vec4 clip = viewProj * vec4(p, 1.0);
    vec3 ndc = clip.xyz / clip.w;
    vec4 around = textureGather(depthTex, ndc.xy * 0.5 + 0.5, 0);
    float stored = max(max(around.x, around.y), max(around.z, around.w)) * 2.0 - 1.0;
    if (ndc.z <= stored) // in front of every sample: the common case, settled without the error terms
        return false;

    vec3 rowX = vec3(viewProj[0][0], viewProj[1][0], viewProj[2][0]);
    vec3 rowY = vec3(viewProj[0][1], viewProj[1][1], viewProj[2][1]);
    vec3 rowZ = vec3(viewProj[0][2], viewProj[1][2], viewProj[2][2]);
    vec3 rowW = vec3(viewProj[0][3], viewProj[1][3], viewProj[2][3]);
    // Moving along ex (ey) changes screen x (y) the fastest; the view ray through p is square to both.
    vec3 ex = rowX - ndc.x * rowW;
    vec3 ey = rowY - ndc.y * rowW;
    vec3 ray = normalize(cross(ex, ey));
    float zd = dot(rowZ, ray);
    float wd = dot(rowW, ray);
    if (zd - ndc.z * wd < 0.0) { // point the ray away from the camera
        ray = -ray;
        zd = -zd;
        wd = -wd;
    }
    // Where p + t * ray reaches the stored depth: t = -gap. The denominator stays positive for every
    // depth between the near and far planes.
    float gap = (clip.z - stored * clip.w) / max(zd - stored * wd, 1e-30);

    float ndcPerWorld = max(zd - ndc.z * wd, 1e-30) / clip.w;
    vec2 texelNdc = 2.0 / vec2(textureSize(depthTex, 0));
    float footprint = clip.w * max(texelNdc.x / length(ex), texelNdc.y / length(ey));
    float c = abs(dot(n, ray)) / max(length(n), 1e-6);
    float tilt = min(sqrt(max(1.0 - c * c, 0.0)) / max(c, 1e-6), kMaxOcclusionTilt);
    float tolerance = 4.0 * kPrepassDepthStepNdc / ndcPerWorld + footprint + positionError * (1.0 + tilt);
    return gap > tolerance;
}
