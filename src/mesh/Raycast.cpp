/*
 * Answers ray, closest-point and plane-cut queries by testing every triangle of a mesh in index
 * order. The ray and closest-point searches keep only the best candidate's distance, weights and
 * triangle number while they loop, then pass these to a completing function that fills in normal,
 * UV and sub-mesh once. Any search that finds the same winner gets the same result from that
 * function. Nothing is stored between calls, and mesh indices must lie within the vertex array
 * because they are used directly.
 */
#include "mesh/Raycast.h"

#include <algorithm>
#include <cmath>

namespace tsln::Raycaster {
namespace {

using Vec3 = std::array<float, 3>;

Vec3 toVec(const float p[3])
{
    return {p[0], p[1], p[2]};
}

Vec3 sub(const float a[3], const float b[3])
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Normalises in place unless the vector is (nearly) zero, which stays as it is.
void normalizeIfLong(Vec3& n)
{
    const float lenSq = dot(n, n);
    // Compared as a squared length, so the cut-off is a length of 1e-10; a NaN normal also fails
    // the test and is left alone.
    if (lenSq > 1e-20f) {
        const float len = std::sqrt(lenSq);
        for (float& c : n)
            c /= len;
    }
}

// Weighted corner attributes of triangle `tri`: normal (not yet normalised) and UV.
void interpolate(const Mesh& mesh, uint32_t tri, float wa, float wb, float wc, Vec3& normal,
                 std::array<float, 2>& uv)
{
    // Widened to size_t first, because 3 * tri could wrap in 32 bits.
    const Mesh::Vertex& a = mesh.vertices[mesh.indices[3 * size_t(tri)]];
    const Mesh::Vertex& b = mesh.vertices[mesh.indices[3 * size_t(tri) + 1]];
    const Mesh::Vertex& c = mesh.vertices[mesh.indices[3 * size_t(tri) + 2]];
    for (int k = 0; k < 3; ++k)
        normal[k] = wa * a.normal[k] + wb * b.normal[k] + wc * c.normal[k];
    for (int k = 0; k < 2; ++k)
        uv[k] = wa * a.uv[k] + wb * b.uv[k] + wc * c.uv[k];
}

} // namespace

// By Voronoi regions.
Vec3 closestPointOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c, float w[3])
{
    const Vec3 ab = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 ac = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    auto along = [](const Vec3& o, const Vec3& d, float s) {
        return Vec3{o[0] + s * d[0], o[1] + s * d[1], o[2] + s * d[2]};
    };
    auto set = [w](float wa, float wb, float wc) {
        w[0] = wa;
        w[1] = wb;
        w[2] = wc;
    };

    const Vec3 ap = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        set(1, 0, 0);
        return a;
    }
    const Vec3 bp = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        set(0, 1, 0);
        return b;
    }
    // vc is c's weight before scaling; zero or less puts p on the far side of ab from c. With a
    // (0,0,0), b (4,0,0), c (0,4,0) and p (1,-2,0), d1 is 4, d3 is -12 and vc is -128, so v is 4 /
    // 16 and the point is (1,0,0).
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        const float v = d1 / (d1 - d3);
        set(1.0f - v, v, 0.0f);
        return along(a, ab, v);
    }
    const Vec3 cp = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        set(0, 0, 1);
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        const float wt = d2 / (d2 - d6);
        set(1.0f - wt, 0.0f, wt);
        return along(a, ac, wt);
    }
    const float va = d3 * d6 - d5 * d4;
    // d4 - d3 is bp measured along bc and d5 - d6 is cp measured against it, so their sum is the
    // squared length of bc and wt runs from 0 at b to 1 at c.
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float wt = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        set(0.0f, 1.0f - wt, wt);
        const Vec3 bc = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        return along(b, bc, wt);
    }
    // The sum equals the squared length of ab x ac, so it vanishes with the area and is tested
    // before dividing. For the triangle above and p (1,1,0), va, vb and vc are 128, 64 and 64,
    // giving weights 0.5, 0.25 and 0.25.
    const float sum = va + vb + vc;
    if (std::fabs(sum) <= 1e-20f) {
        set(1, 0, 0); // degenerate triangle
        return a;
    }
    const float den = 1.0f / sum;
    const float v = vb * den, wt = vc * den;
    set(1.0f - v - wt, v, wt);
    return {a[0] + v * ab[0] + wt * ac[0], a[1] + v * ab[1] + wt * ac[1], a[2] + v * ab[2] + wt * ac[2]};
}

// Möller-Trumbore test: u and v are the weights of b and c, and t counts in lengths of direction,
// which need not be unit. For a (0,0,0), b (4,0,0), c (0,4,0), origin (1,1,5) and direction
// (0,0,-1), det is 16, u and v are 0.25 and t is 5. The outputs mean something only when it
// returns true.
bool intersectTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3],
                       const float c[3], float& t, float& u, float& v)
{
    const Vec3 dir = toVec(direction);
    const Vec3 e1 = sub(b, a);
    const Vec3 e2 = sub(c, a);
    const Vec3 p = cross(dir, e2);
    const float det = dot(e1, p);
    // Written so that NaN fails every test: only front faces pass, parallel ones never do.
    if (!(det >= 1e-8f))
        return false;
    const Vec3 s = sub(origin, a);
    u = dot(s, p) / det;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const Vec3 q = cross(s, e1);
    v = dot(dir, q) / det;
    if (!(v >= 0.0f && u + v <= 1.0f))
        return false;
    t = dot(e2, q) / det;
    // Drops triangles behind the origin or touching it.
    return t > 1e-8f;
}

// Looks only at the triangle's first index and returns the first sub-mesh whose range holds it, or
// -1 when none does. The sums are 64-bit so that large ranges cannot wrap.
int32_t subMeshOfTriangle(const Mesh& mesh, uint32_t triangle)
{
    const uint64_t first = 3 * uint64_t(triangle);
    for (size_t i = 0; i < mesh.subMeshes.size(); ++i) {
        const Mesh::SubMesh& sub = mesh.subMeshes[i];
        if (sub.firstIndex <= first && first < uint64_t(sub.firstIndex) + sub.indexCount)
            return int32_t(i);
    }
    return -1;
}

RayHit raycast(const Ray& ray, const Mesh& mesh)
{
    RayHit hit;
    const size_t triangles = mesh.indices.size() / 3;
    const Mesh::Vertex* verts = mesh.vertices.data();
    for (size_t k = 0; k < triangles; ++k) {
        const float* a = verts[mesh.indices[3 * k]].position;
        const float* b = verts[mesh.indices[3 * k + 1]].position;
        const float* c = verts[mesh.indices[3 * k + 2]].position;
        float t, u, v;
        // The strict comparison lets the lowest triangle number win a tie; another search must
        // break ties the same way to match. RayHit's default t bounds the first hit.
        if (!intersectTriangle(ray.origin.data(), ray.direction.data(), a, b, c, t, u, v) || !(t < hit.t))
            continue;
        hit.hit = true;
        hit.t = t;
        hit.barycentric = {1.0f - u - v, u, v};
        hit.triangle = uint32_t(k);
    }
    if (!hit.hit)
        return hit;
    return completeRayHit(ray, mesh, hit.triangle, hit.t, hit.barycentric);
}

RayHit completeRayHit(const Ray& ray, const Mesh& mesh, uint32_t triangle, float t,
                      const std::array<float, 3>& barycentric)
{
    RayHit hit;
    hit.hit = true;
    hit.t = t;
    hit.barycentric = barycentric;
    hit.triangle = triangle;
    // Taken along the ray rather than from the weights, so the position agrees with t.
    for (int k = 0; k < 3; ++k)
        hit.position[k] = ray.origin[k] + t * ray.direction[k];
    interpolate(mesh, triangle, barycentric[0], barycentric[1], barycentric[2], hit.normal, hit.uv);
    normalizeIfLong(hit.normal);
    hit.subMesh = subMeshOfTriangle(mesh, triangle);
    return hit;
}

ClosestHit closestPointOnMesh(const std::array<float, 3>& point, const Mesh& mesh)
{
    ClosestHit best;
    float bestWeights[3] = {1.0f, 0.0f, 0.0f};
    const size_t triangles = mesh.indices.size() / 3;
    for (size_t k = 0; k < triangles; ++k) {
        const Vec3 a = toVec(mesh.vertices[mesh.indices[3 * k]].position);
        const Vec3 b = toVec(mesh.vertices[mesh.indices[3 * k + 1]].position);
        const Vec3 c = toVec(mesh.vertices[mesh.indices[3 * k + 2]].position);
        float w[3];
        const Vec3 q = closestPointOnTriangle(point, a, b, c, w);
        const Vec3 d = {q[0] - point[0], q[1] - point[1], q[2] - point[2]};
        const float distSq = dot(d, d);
        // NaN and infinite distances never win. A triangle whose a and b coincide can produce 0 /
        // 0 in the edge step, for instance. Ties again go to the lowest triangle number.
        if (!std::isfinite(distSq) || !(distSq < best.distanceSquared))
            continue;
        best.found = true;
        best.distanceSquared = distSq;
        best.position = q;
        best.triangle = uint32_t(k);
        std::copy(w, w + 3, bestWeights);
    }
    if (!best.found)
        return best;
    return completeClosestHit(mesh, best.triangle, best.distanceSquared, best.position, bestWeights);
}

ClosestHit completeClosestHit(const Mesh& mesh, uint32_t triangle, float distanceSquared,
                              const std::array<float, 3>& position, const float weights[3])
{
    ClosestHit best;
    best.found = true;
    best.distanceSquared = distanceSquared;
    best.position = position;
    best.triangle = triangle;
    interpolate(mesh, triangle, weights[0], weights[1], weights[2], best.normal, best.uv);
    normalizeIfLong(best.normal);
    best.subMesh = subMeshOfTriangle(mesh, triangle);
    return best;
}

// Returns points in consecutive pairs, each pair being the segment one triangle contributes.
// Segments follow triangle order and are not joined into outlines, so neighbouring triangles
// repeat the points on their shared edge. The normal need not be unit, since its length cancels in
// the crossing ratio.
std::vector<std::array<float, 3>> planeMeshIntersection(const std::array<float, 3>& planePoint,
                                                        const std::array<float, 3>& planeNormal,
                                                        const Mesh& mesh)
{
    std::vector<std::array<float, 3>> points;
    const size_t triangles = mesh.indices.size() / 3;
    if (triangles == 0)
        return points;
    points.reserve(256);
    auto crossing = [](const Vec3& from, const Vec3& to, float dFrom, float dTo) {
        const float den = dFrom - dTo;
        // Distances of 3 and -1 give s = 3 / 4, three quarters of the way to the far corner.
        const float s = den == 0.0f ? 0.0f : dFrom / den;
        return Vec3{from[0] + s * (to[0] - from[0]), from[1] + s * (to[1] - from[1]),
                    from[2] + s * (to[2] - from[2])};
    };
    for (size_t k = 0; k < triangles; ++k) {
        const Vec3 a = toVec(mesh.vertices[mesh.indices[3 * k]].position);
        const Vec3 b = toVec(mesh.vertices[mesh.indices[3 * k + 1]].position);
        const Vec3 c = toVec(mesh.vertices[mesh.indices[3 * k + 2]].position);
        const float da = dot(sub(a.data(), planePoint.data()), planeNormal);
        const float db = dot(sub(b.data(), planePoint.data()), planeNormal);
        const float dc = dot(sub(c.data(), planePoint.data()), planeNormal);
        // A corner exactly on the plane counts as below.
        const bool belowA = da <= 0.0f, belowB = db <= 0.0f, belowC = dc <= 0.0f;
        // With on-plane corners counted as below, a triangle touching the plane from below adds
        // nothing, while one resting a single corner on it from above adds a segment of
        // practically no length.
        if (belowA == belowB && belowB == belowC)
            continue;
        if (belowA != belowB) {
            points.push_back(crossing(a, b, da, db));
            // Exactly one corner is alone on its side, so two edges cross. Here ab is one of them;
            // the other is bc if c is across from b, otherwise ca.
            points.push_back(belowB != belowC ? crossing(b, c, db, dc) : crossing(c, a, dc, da));
        } else {
            points.push_back(crossing(b, c, db, dc));
            points.push_back(crossing(c, a, dc, da));
        }
    }
    return points;
}

} // namespace tsln::Raycaster
