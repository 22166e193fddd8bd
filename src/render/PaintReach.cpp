#include "render/PaintReach.h"

#include "mesh/Mesh.h"
#include "render/MeshPaintBvh.h"
#include "render/PaintRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace tsln::render {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Rasterisation snaps vertices to a fraction of a texel (at worst a sixteenth), which changes a
// triangle's derivatives by up to that fraction over its height: texel lengths are taken half
// larger, and the reach a little wider.
constexpr float kTexelSlack = 1.5f;
constexpr float kRelativeSlack = 1e-4f;
// A triangle lower than half a texel has derivatives no such bound holds: it is always drawn. A set
// with more of them than this at a resolution draws the whole mesh instead.
constexpr float kThinTexels = 0.5f;
constexpr size_t kMaxThinTriangles = 512;
// Lower than this in UV a triangle is thin at any canvas there is: it takes no part in the bounds of
// its nodes, which it would make reach everywhere.
constexpr float kDegenerateHeight = 1.0f / 65536.0f;
// Above this many islands a dab is drawn once, clipped to their common box.
constexpr size_t kMaxClusters = 32;
constexpr float kSqrt2 = 1.41421356f;

bool finite(float v)
{
    return v >= -FLT_MAX && v <= FLT_MAX;
}

bool finiteDab(const DabInstance& d)
{
    const float* f = &d.prevWorldPos[0];
    for (size_t i = 0; i < sizeof(DabInstance) / sizeof(float); ++i)
        if (!finite(f[i]))
            return false;
    return true;
}

// Column-major matrix times (p, 1).
std::array<float, 4> project(const std::array<float, 16>& m, const float p[3])
{
    std::array<float, 4> c{};
    for (int r = 0; r < 4; ++r)
        c[size_t(r)] = m[size_t(r)] * p[0] + m[size_t(4 + r)] * p[1] + m[size_t(8 + r)] * p[2] + m[size_t(12 + r)];
    return c;
}

// A polygon vertex: a position in the space the reach is a box in, and its UV.
template <int D>
struct ClipVertex
{
    float p[D];
    float uv[2];
};

// Sutherland-Hodgman against lo <= p <= hi on every axis; the UV box of what is left, or false.
template <int D>
bool clippedUvBox(ClipVertex<D> (&in)[3], const float lo[D], const float hi[D], float uvLo[2], float uvHi[2])
{
    constexpr int kMax = 3 + 2 * D;
    ClipVertex<D> a[kMax], b[kMax];
    int n = 3;
    std::copy(in, in + 3, a);
    for (int axis = 0; axis < D && n > 0; ++axis) {
        for (int side = 0; side < 2 && n > 0; ++side) {
            const float bound = side == 0 ? lo[axis] : hi[axis];
            const auto inside = [&](const ClipVertex<D>& v) {
                return side == 0 ? v.p[axis] >= bound : v.p[axis] <= bound;
            };
            int m = 0;
            for (int i = 0; i < n; ++i) {
                const ClipVertex<D>& cur = a[i];
                const ClipVertex<D>& next = a[(i + 1) % n];
                const bool curIn = inside(cur), nextIn = inside(next);
                if (curIn)
                    b[m++] = cur;
                if (curIn != nextIn) {
                    const float t = (bound - cur.p[axis]) / (next.p[axis] - cur.p[axis]);
                    ClipVertex<D> v;
                    for (int k = 0; k < D; ++k)
                        v.p[k] = cur.p[k] + (next.p[k] - cur.p[k]) * t;
                    v.p[axis] = bound;
                    for (int k = 0; k < 2; ++k)
                        v.uv[k] = cur.uv[k] + (next.uv[k] - cur.uv[k]) * t;
                    b[m++] = v;
                }
            }
            n = m;
            std::copy(b, b + n, a);
        }
    }
    if (n == 0)
        return false;
    for (int k = 0; k < 2; ++k) {
        uvLo[k] = kInf;
        uvHi[k] = -kInf;
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            uvLo[k] = std::min(uvLo[k], a[i].uv[k]);
            uvHi[k] = std::max(uvHi[k], a[i].uv[k]);
        }
    return true;
}

// Texels whose centres can fall in the UV box, one texel wider on each side for rasterisation.
TexelRect texelsOf(const float uvLo[2], const float uvHi[2], int32_t size)
{
    const double s = double(size);
    const auto lower = [&](float uv) {
        const double v = std::floor(double(uv) * s) - 1.0;
        return v >= 0.0 ? (v >= s ? size : int32_t(v)) : 0; // NaN gives 0
    };
    const auto upper = [&](float uv) {
        const double v = std::ceil(double(uv) * s) + 1.0;
        return v <= s ? (v <= 0.0 ? 0 : int32_t(v)) : size; // NaN gives the size
    };
    TexelRect r{lower(uvLo[0]), lower(uvLo[1]), upper(uvHi[0]), upper(uvHi[1])};
    if (!finite(uvLo[0]) || !finite(uvLo[1]) || !finite(uvHi[0]) || !finite(uvHi[1]))
        r = {0, 0, size, size};
    return r;
}

int32_t findRoot(std::vector<int32_t>& parent, int32_t i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

void TexelRect::unite(const TexelRect& o)
{
    if (o.empty())
        return;
    if (empty()) {
        *this = o;
        return;
    }
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
}

void ReachPlan::clear()
{
    draws.clear();
    runs.clear();
}

// What one dab asks of the hierarchy, in the space its footprint is measured in.
struct PaintReach::Dab
{
    enum Kind { Capsule, UvSquare, ScreenStamp };
    Kind kind = Capsule;
    float size = 0.0f;
    // Capsule: the segment's box, the radius, a margin for float error at the segment's scale.
    float segLo[3] = {0.0f, 0.0f, 0.0f};
    float segHi[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float margin = 0.0f;
    // UV square.
    float uvLo[2] = {0.0f, 0.0f};
    float uvHi[2] = {0.0f, 0.0f};
    // Screen stamp: stamp space is (ndc - centre) scaled to units of the radius in pixels.
    const std::array<float, 16>* viewProj = nullptr;
    float centre[2] = {0.0f, 0.0f};
    float scale[2] = {0.0f, 0.0f};

    bool thin(float heightUv) const { return !(heightUv * size >= kThinTexels); }

    // The stamp-space position of a world point as a vertex of the paint program puts it.
    bool stampPoint(const float p[3], float q[2]) const
    {
        const std::array<float, 4> c = project(*viewProj, p);
        const float w = std::max(c[3], 1e-6f);
        q[0] = (c[0] / w - centre[0]) * scale[0];
        q[1] = (c[1] / w - centre[1]) * scale[1];
        return finite(q[0]) && finite(q[1]);
    }
    // Half-side of the stamp-space square outside which coverage is 0 when the edge band (the
    // distance's change over one texel across and one along) is at most `band`: stamp shapes
    // reach sqrt 2 times their distance, which changes no faster than the stamp-space position.
    static float stampReach(float band) { return kSqrt2 * (1.0f + band) * (1.0f + kRelativeSlack) + 1e-4f; }
};

void PaintReach::clear()
{
    m_mesh.reset();
    m_meshAddress = nullptr;
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    m_order.clear();
    m_order.shrink_to_fit();
    m_triangles.clear();
    m_triangles.shrink_to_fit();
    m_byHeight.clear();
    m_byHeight.shrink_to_fit();
    m_regularSet.clear();
}

void PaintReach::build(const std::shared_ptr<const Mesh>& mesh, const MeshPaintBvh& bvh)
{
    clear();
    if (!mesh || bvh.nodes.empty())
        return;
    const size_t triangleCount = mesh->indices.size() / 3;
    if (bvh.triangleOrder.size() != triangleCount || triangleCount > size_t(INT32_MAX))
        return;
    for (uint32_t index : mesh->indices)
        if (index >= mesh->vertices.size())
            return;
    measureTriangles(*mesh);
    assignSets(*mesh);
    buildNodes(*mesh, bvh);
    m_mesh = mesh;
    m_meshAddress = mesh.get();
}

void PaintReach::measureTriangles(const Mesh& mesh)
{
    const size_t triangleCount = mesh.indices.size() / 3;
    // Per triangle: the world length of one UV unit along u and v, the norm of the inverse UV map
    // (how fast any interpolated value may change per UV unit, relative to its spread over the
    // triangle) and the triangle's height in UV.
    m_triangles.resize(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const Mesh::Vertex* v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = &mesh.vertices[mesh.indices[3 * t + size_t(c)]];
        const double du1 = double(v[1]->uv[0]) - v[0]->uv[0], dv1 = double(v[1]->uv[1]) - v[0]->uv[1];
        const double du2 = double(v[2]->uv[0]) - v[0]->uv[0], dv2 = double(v[2]->uv[1]) - v[0]->uv[1];
        const double det = du1 * dv2 - du2 * dv1;
        const double e0 = std::hypot(du1, dv1), e1 = std::hypot(du2, dv2);
        const double e2 = std::hypot(du2 - du1, dv2 - dv1);
        const double longest = std::max({e0, e1, e2});
        Triangle& tri = m_triangles[t];
        const double height = longest > 0.0 ? std::abs(det) / longest : 0.0;
        tri.height = std::isfinite(height) ? float(height) : 0.0f;
        if (!(std::abs(det) > 0.0) || !std::isfinite(det)) {
            tri.stretch = tri.invUv = kInf;
            continue;
        }
        double du[3], dv[3];
        for (int k = 0; k < 3; ++k) {
            const double x1 = double(v[1]->position[k]) - v[0]->position[k];
            const double x2 = double(v[2]->position[k]) - v[0]->position[k];
            du[k] = (x1 * dv2 - x2 * dv1) / det;
            dv[k] = (x2 * du1 - x1 * du2) / det;
        }
        const double stretch = std::sqrt(du[0] * du[0] + du[1] * du[1] + du[2] * du[2]) +
                               std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
        const double invUv = std::sqrt(du1 * du1 + dv1 * dv1 + du2 * du2 + dv2 * dv2) / std::abs(det);
        tri.stretch = std::isfinite(stretch) && stretch <= FLT_MAX ? float(stretch) : kInf;
        tri.invUv = std::isfinite(invUv) && invUv <= FLT_MAX ? float(invUv) : kInf;
    }
    // Every triangle by height, lowest first: those too thin at a resolution are a prefix.
    m_byHeight.resize(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t)
        m_byHeight[t] = int32_t(t);
    std::sort(m_byHeight.begin(), m_byHeight.end(), [&](int32_t a, int32_t b) {
        return m_triangles[size_t(a)].height < m_triangles[size_t(b)].height;
    });
}

void PaintReach::assignSets(const Mesh& mesh)
{
    // The sub-meshes that draw each triangle. A set is drawn in runs only when its sub-meshes hold
    // whole triangles, in ascending order, and no other sub-mesh draws any of them.
    size_t materials = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        materials = std::max(materials, size_t(sub.materialIndex) + 1);
    m_regularSet.assign(materials, 1);
    std::vector<uint32_t> lastEnd(materials, 0);
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        if (sub.indexCount == 0)
            continue;
        const uint64_t end = uint64_t(sub.firstIndex) + sub.indexCount;
        if (sub.firstIndex % 3 != 0 || sub.indexCount % 3 != 0 || end > mesh.indices.size() ||
            sub.firstIndex < lastEnd[sub.materialIndex]) {
            m_regularSet[sub.materialIndex] = 0;
            continue;
        }
        lastEnd[sub.materialIndex] = uint32_t(end);
        for (uint64_t t = sub.firstIndex / 3; t < end / 3; ++t) {
            int32_t& set = m_triangles[size_t(t)].set;
            if (set >= 0) {
                m_regularSet[size_t(set)] = 0;
                m_regularSet[sub.materialIndex] = 0;
            }
            set = int32_t(sub.materialIndex);
        }
    }
}

// The hierarchy's boxes, each with the UV box of its triangles and the largest texel lengths below.
void PaintReach::buildNodes(const Mesh& mesh, const MeshPaintBvh& bvh)
{
    m_order = bvh.triangleOrder;
    m_nodes.resize(bvh.nodes.size());
    for (size_t i = 0; i < bvh.nodes.size(); ++i) {
        const MeshPaintBvh::Node& from = bvh.nodes[i];
        Node& n = m_nodes[i];
        std::copy(from.boundsMin, from.boundsMin + 3, n.lo);
        std::copy(from.boundsMax, from.boundsMax + 3, n.hi);
        n.left = from.left;
        n.first = from.first;
        n.count = from.count;
    }
    // Children are stored after their parent: a reverse walk sees them first.
    for (size_t i = m_nodes.size(); i-- > 0;) {
        Node& n = m_nodes[i];
        n.uvLo[0] = n.uvLo[1] = kInf;
        n.uvHi[0] = n.uvHi[1] = -kInf;
        n.stretch = n.invUv = 0.0f;
        const auto take = [&](float stretch, float invUv, const float uvLo[2], const float uvHi[2]) {
            n.stretch = std::max(n.stretch, stretch);
            n.invUv = std::max(n.invUv, invUv);
            for (int k = 0; k < 2; ++k) {
                n.uvLo[k] = std::min(n.uvLo[k], uvLo[k]);
                n.uvHi[k] = std::max(n.uvHi[k], uvHi[k]);
            }
        };
        if (n.left >= 0) {
            for (const Node* child : {&m_nodes[size_t(n.left)], &m_nodes[size_t(n.left) + 1]})
                take(child->stretch, child->invUv, child->uvLo, child->uvHi);
            continue;
        }
        for (int32_t k = n.first; k < n.first + n.count; ++k) {
            const size_t t = size_t(m_order[size_t(k)]);
            float lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
            for (int c = 0; c < 3; ++c) {
                const float* uv = mesh.vertices[mesh.indices[3 * t + size_t(c)]].uv;
                for (int a = 0; a < 2; ++a) {
                    // A NaN coordinate makes the box the whole plane.
                    lo[a] = finite(uv[a]) ? std::min(lo[a], uv[a]) : -kInf;
                    hi[a] = finite(uv[a]) ? std::max(hi[a], uv[a]) : kInf;
                }
            }
            const Triangle& tri = m_triangles[t];
            const bool degenerate = !(tri.height >= kDegenerateHeight);
            take(degenerate ? 0.0f : tri.stretch, degenerate ? 0.0f : tri.invUv, lo, hi);
        }
    }
    // A NaN position leaves a box no test can pass: such a node is always entered.
    for (Node& n : m_nodes)
        for (int k = 0; k < 3; ++k)
            if (!finite(n.lo[k]) || !finite(n.hi[k])) {
                n.lo[k] = -kInf;
                n.hi[k] = kInf;
            }
}

bool PaintReach::covers(const Mesh* mesh, int32_t indexCount, int32_t setIndex) const
{
    if (m_nodes.empty() || !mesh || mesh != m_meshAddress || m_mesh.expired())
        return false;
    if (indexCount < 0 || size_t(indexCount) != mesh->indices.size() || mesh->indices.size() / 3 != m_triangles.size())
        return false;
    return setIndex < 0 || size_t(setIndex) >= m_regularSet.size() || m_regularSet[size_t(setIndex)] != 0;
}

bool PaintReach::nodeHit(const Node& n, const Dab& d) const
{
    switch (d.kind) {
    case Dab::UvSquare:
        return n.uvLo[0] <= d.uvHi[0] && n.uvHi[0] >= d.uvLo[0] && n.uvLo[1] <= d.uvHi[1] && n.uvHi[1] >= d.uvLo[1];
    case Dab::Capsule: {
        const float reach = d.radius * (1.0f + kRelativeSlack) + kTexelSlack * n.stretch / d.size + d.margin;
        for (int k = 0; k < 3; ++k)
            if (!(n.lo[k] <= d.segHi[k] + reach && n.hi[k] >= d.segLo[k] - reach))
                return false;
        return true;
    }
    case Dab::ScreenStamp: {
        float lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
        for (int corner = 0; corner < 8; ++corner) {
            const float p[3] = {(corner & 1) ? n.hi[0] : n.lo[0], (corner & 2) ? n.hi[1] : n.lo[1],
                                (corner & 4) ? n.hi[2] : n.lo[2]};
            // Behind or at the camera plane a vertex's screen position is no projection: enter.
            const std::array<float, 4> c = project(*d.viewProj, p);
            if (!(c[3] > 1e-6f))
                return true;
            float q[2];
            if (!d.stampPoint(p, q))
                return true;
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], q[k]);
                hi[k] = std::max(hi[k], q[k]);
            }
        }
        // Across one texel a triangle's stamp-space position changes by at most its spread (two
        // sides, each within the box's diagonal) times its inverse UV map per texel.
        const float diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
        const float band = 2.0f * kTexelSlack * kSqrt2 * diagonal * n.invUv / d.size;
        const float reach = Dab::stampReach(band);
        return lo[0] - reach <= 0.0f && hi[0] + reach >= 0.0f && lo[1] - reach <= 0.0f && hi[1] + reach >= 0.0f;
    }
    }
    return true;
}

TexelRect PaintReach::triangleRect(int32_t triangle, const Dab& d) const
{
    const Mesh& mesh = *m_meshAddress;
    const Triangle& tri = m_triangles[size_t(triangle)];
    const Mesh::Vertex* v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = &mesh.vertices[mesh.indices[3 * size_t(triangle) + size_t(c)]];
    const int32_t size = int32_t(d.size);
    float uvLo[2] = {kInf, kInf}, uvHi[2] = {-kInf, -kInf};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k) {
            uvLo[k] = std::min(uvLo[k], v[c]->uv[k]);
            uvHi[k] = std::max(uvHi[k], v[c]->uv[k]);
        }

    if (d.kind == Dab::UvSquare) {
        // The interpolated UV is the texel's own position, however thin the triangle.
        for (int k = 0; k < 2; ++k) {
            uvLo[k] = std::max(uvLo[k], d.uvLo[k]);
            uvHi[k] = std::min(uvHi[k], d.uvHi[k]);
            if (!(uvLo[k] <= uvHi[k]))
                return {};
        }
        return texelsOf(uvLo, uvHi, size);
    }
    if (d.thin(tri.height))
        return texelsOf(uvLo, uvHi, size);

    if (d.kind == Dab::Capsule) {
        const float perTexel = kTexelSlack * tri.stretch / d.size;
        const float reach = d.radius * (1.0f + kRelativeSlack) + perTexel + d.margin;
        if (!finite(reach))
            return texelsOf(uvLo, uvHi, size);
        float lo[3], hi[3];
        ClipVertex<3> poly[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = d.segLo[k] - reach;
            hi[k] = d.segHi[k] + reach;
        }
        for (int c = 0; c < 3; ++c) {
            std::copy(v[c]->position, v[c]->position + 3, poly[c].p);
            std::copy(v[c]->uv, v[c]->uv + 2, poly[c].uv);
        }
        for (int k = 0; k < 3; ++k) {
            const float pLo = std::min({poly[0].p[k], poly[1].p[k], poly[2].p[k]});
            const float pHi = std::max({poly[0].p[k], poly[1].p[k], poly[2].p[k]});
            if (pHi < lo[k] || pLo > hi[k])
                return {};
        }
        if (!clippedUvBox(poly, lo, hi, uvLo, uvHi))
            return {};
        return texelsOf(uvLo, uvHi, size);
    }

    // Screen stamp: the interpolated screen position is linear over the triangle in UV.
    ClipVertex<2> poly[3];
    for (int c = 0; c < 3; ++c) {
        if (!d.stampPoint(v[c]->position, poly[c].p))
            return texelsOf(uvLo, uvHi, size);
        std::copy(v[c]->uv, v[c]->uv + 2, poly[c].uv);
    }
    const double du1 = double(v[1]->uv[0]) - v[0]->uv[0], dv1 = double(v[1]->uv[1]) - v[0]->uv[1];
    const double du2 = double(v[2]->uv[0]) - v[0]->uv[0], dv2 = double(v[2]->uv[1]) - v[0]->uv[1];
    const double det = du1 * dv2 - du2 * dv1;
    double gu = 0.0, gv = 0.0; // squared lengths of d(stamp)/du and d(stamp)/dv
    for (int k = 0; k < 2; ++k) {
        const double x1 = double(poly[1].p[k]) - poly[0].p[k];
        const double x2 = double(poly[2].p[k]) - poly[0].p[k];
        const double a = (x1 * dv2 - x2 * dv1) / det;
        const double b = (x2 * du1 - x1 * du2) / det;
        gu += a * a;
        gv += b * b;
    }
    const double band = double(kTexelSlack) * (std::sqrt(gu) + std::sqrt(gv)) / double(d.size);
    const float reach = Dab::stampReach(float(band));
    if (!finite(reach))
        return texelsOf(uvLo, uvHi, size);
    const float lo[2] = {-reach, -reach}, hi[2] = {reach, reach};
    if (!clippedUvBox(poly, lo, hi, uvLo, uvHi))
        return {};
    return texelsOf(uvLo, uvHi, size);
}

void PaintReach::collect(const Dab& dab, int32_t setIndex, size_t thinCount, ReachPlan& out) const
{
    const auto add = [&](int32_t t, const TexelRect& rect) {
        // Rectangles that share a texel join one cluster, so that triangles whose UVs overlap are
        // drawn by one draw in mesh order.
        int32_t cluster = -1;
        for (size_t c = 0; c < out.clusters.size(); ++c) {
            if (out.clusterParent[c] != int32_t(c) || !out.clusters[c].overlaps(rect))
                continue;
            if (cluster < 0) {
                cluster = int32_t(c);
                out.clusters[c].unite(rect);
            } else {
                out.clusters[size_t(cluster)].unite(out.clusters[c]);
                out.clusterParent[c] = cluster;
            }
        }
        if (cluster < 0) {
            cluster = int32_t(out.clusters.size());
            out.clusters.push_back(rect);
            out.clusterParent.push_back(cluster);
        }
        out.candidates.push_back({t, cluster});
    };
    // Thin triangles are drawn whole by every dab (the UV square needs no derivative).
    const bool thinApart = dab.kind != Dab::UvSquare;
    for (size_t k = 0; thinApart && k < thinCount; ++k) {
        const int32_t t = m_byHeight[k];
        if (setIndex >= 0 && m_triangles[size_t(t)].set != setIndex)
            continue;
        const TexelRect rect = triangleRect(t, dab);
        if (!rect.empty())
            add(t, rect);
    }

    std::vector<int32_t>& stack = out.stack;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const Node& n = m_nodes[size_t(stack.back())];
        stack.pop_back();
        if (!nodeHit(n, dab))
            continue;
        if (n.left >= 0) {
            stack.push_back(n.left + 1);
            stack.push_back(n.left);
            continue;
        }
        for (int32_t k = n.first; k < n.first + n.count; ++k) {
            const int32_t t = m_order[size_t(k)];
            const Triangle& tri = m_triangles[size_t(t)];
            if ((setIndex >= 0 && tri.set != setIndex) || (thinApart && dab.thin(tri.height)))
                continue;
            const TexelRect rect = triangleRect(t, dab);
            if (!rect.empty())
                add(t, rect);
        }
    }
}

void PaintReach::emitDraws(int32_t dabIndex, ReachPlan& out) const
{
    std::vector<TexelRect>& clusters = out.clusters;
    std::vector<int32_t>& parent = out.clusterParent;
    // Growing boxes may have come to overlap: merge until the clusters are disjoint, or into one
    // when there are too many to draw apart.
    std::vector<int32_t>& alive = out.alive;
    alive.clear();
    for (size_t c = 0; c < clusters.size(); ++c)
        if (parent[c] == int32_t(c))
            alive.push_back(int32_t(c));
    if (alive.size() > kMaxClusters) {
        for (int32_t c : alive)
            if (c != alive[0]) {
                clusters[size_t(alive[0])].unite(clusters[size_t(c)]);
                parent[size_t(c)] = alive[0];
            }
        alive.resize(1);
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < alive.size() && !merged; ++i)
            for (size_t j = i + 1; j < alive.size() && !merged; ++j)
                if (clusters[size_t(alive[i])].overlaps(clusters[size_t(alive[j])])) {
                    clusters[size_t(alive[i])].unite(clusters[size_t(alive[j])]);
                    parent[size_t(alive[j])] = alive[i];
                    alive.erase(alive.begin() + long(j));
                    merged = true;
                }
    }

    // Per cluster, its triangles in mesh order, as runs of consecutive triangles.
    std::vector<int64_t>& keys = out.keys;
    keys.clear();
    for (const ReachPlan::Candidate& c : out.candidates)
        keys.push_back(int64_t(findRoot(parent, c.cluster)) << 32 | int64_t(c.triangle));
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size();) {
        const int32_t cluster = int32_t(keys[i] >> 32);
        ReachDraw draw;
        draw.dab = dabIndex;
        draw.rect = clusters[size_t(cluster)];
        draw.firstRun = uint32_t(out.runs.size());
        for (; i < keys.size() && int32_t(keys[i] >> 32) == cluster; ++i) {
            const uint32_t t = uint32_t(keys[i] & 0xffffffff);
            if (!out.runs.empty() && out.runs.size() > draw.firstRun &&
                out.runs.back().firstIndex + out.runs.back().indexCount == 3 * t)
                out.runs.back().indexCount += 3;
            else
                out.runs.push_back({3 * t, 3});
        }
        draw.runCount = uint32_t(out.runs.size()) - draw.firstRun;
        out.draws.push_back(draw);
    }
}

bool PaintReach::plan(const Mesh* mesh, int32_t indexCount, int32_t setIndex, const DabFootprint& footprint,
                      const DabInstance* dabs, int32_t count, ReachPlan& out) const
{
    out.clear();
    if (!covers(mesh, indexCount, setIndex) || footprint.size <= 0 || (count > 0 && !dabs))
        return false;

    Dab dab;
    dab.size = float(footprint.size);
    dab.kind = footprint.uvSpace ? Dab::UvSquare : footprint.stampKind != 0 ? Dab::ScreenStamp : Dab::Capsule;
    dab.viewProj = &footprint.viewProj;
    // Every dab draws each thin triangle whole: with too many of them the whole mesh is cheaper.
    const size_t thinCount = size_t(std::partition_point(m_byHeight.begin(), m_byHeight.end(), [&](int32_t t) {
                                        return dab.thin(m_triangles[size_t(t)].height);
                                    }) -
                                    m_byHeight.begin());
    if (dab.kind != Dab::UvSquare && thinCount > kMaxThinTriangles)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const DabInstance& d = dabs[i];
        // A dab with a non-finite number covers nothing in the paint program.
        if (!finiteDab(d))
            continue;
        switch (dab.kind) {
        case Dab::UvSquare: {
            // Circles measure the distance, stamps a shape whose corners lie sqrt 2 out; the
            // distance changes by at most a texel per texel in UV, so the edge band adds two.
            const float radius = std::max(d.radiusUV, 1e-6f);
            const float shape = footprint.stampKind == 0 ? 1.0f : kSqrt2;
            const float reach = shape * (radius + 2.0f / dab.size) * (1.0f + kRelativeSlack) + 1e-6f;
            for (int k = 0; k < 2; ++k) {
                dab.uvLo[k] = d.uv[k] - reach;
                dab.uvHi[k] = d.uv[k] + reach;
            }
            break;
        }
        case Dab::Capsule: {
            dab.radius = std::max(d.radius3D, 1e-6f);
            float extent = dab.radius;
            for (int k = 0; k < 3; ++k) {
                dab.segLo[k] = std::min(d.prevWorldPos[k], d.currWorldPos[k]);
                dab.segHi[k] = std::max(d.prevWorldPos[k], d.currWorldPos[k]);
                extent = std::max({extent, std::abs(dab.segLo[k]), std::abs(dab.segHi[k])});
            }
            dab.margin = extent * 1e-5f;
            break;
        }
        case Dab::ScreenStamp: {
            const std::array<float, 4> k = project(footprint.viewProj, d.currWorldPos);
            const float w = std::max(std::abs(k[3]), 1e-6f);
            dab.centre[0] = k[0] / w;
            dab.centre[1] = k[1] / w;
            const float px = std::max(d.radiusPx, 1.0f);
            dab.scale[0] = 0.5f * float(std::max(footprint.viewportPxW, 1)) / px;
            dab.scale[1] = 0.5f * float(std::max(footprint.viewportPxH, 1)) / px;
            break; // a non-finite centre fails every test open
        }
        }
        out.candidates.clear();
        out.clusters.clear();
        out.clusterParent.clear();
        collect(dab, setIndex, thinCount, out);
        if (!out.candidates.empty())
            emitDraws(i, out);
    }
    return true;
}

void coverRects(const std::vector<TexelRect>& rects, int32_t size, std::vector<TexelRect>& out)
{
    out.clear();
    if (size <= 0 || rects.empty())
        return;
    const int32_t block = std::max(8, size / 128);
    const int32_t blocks = (size + block - 1) / block;
    std::vector<uint8_t> marked(size_t(blocks) * size_t(blocks), 0);
    for (const TexelRect& r : rects) {
        if (r.empty())
            continue;
        const int32_t bx0 = std::clamp(r.x0, 0, size) / block, by0 = std::clamp(r.y0, 0, size) / block;
        const int32_t bx1 = (std::clamp(r.x1, 0, size) + block - 1) / block;
        const int32_t by1 = (std::clamp(r.y1, 0, size) + block - 1) / block;
        for (int32_t by = by0; by < by1; ++by)
            std::fill(marked.begin() + long(by) * blocks + bx0, marked.begin() + long(by) * blocks + bx1, 1);
    }
    // Runs of marked blocks per row; a run equal to one of the row above extends its rectangle.
    std::vector<size_t> open, next;
    for (int32_t by = 0; by < blocks; ++by) {
        next.clear();
        for (int32_t bx = 0; bx < blocks;) {
            if (!marked[size_t(by) * size_t(blocks) + size_t(bx)]) {
                ++bx;
                continue;
            }
            int32_t end = bx;
            while (end < blocks && marked[size_t(by) * size_t(blocks) + size_t(end)])
                ++end;
            const TexelRect run{bx * block, by * block, std::min(end * block, size), std::min((by + 1) * block, size)};
            const auto above = std::find_if(open.begin(), open.end(), [&](size_t i) {
                return out[i].x0 == run.x0 && out[i].x1 == run.x1;
            });
            if (above != open.end()) {
                out[*above].y1 = run.y1;
                next.push_back(*above);
            } else {
                next.push_back(out.size());
                out.push_back(run);
            }
            bx = end;
        }
        open.swap(next);
    }
}

} // namespace tsln::render
