/*
 * Turns a mesh into a flat binary tree of bounding boxes and walks that tree on the CPU for ray
 * hits and nearest surface points. build makes one Primitive per triangle, buildNode reorders that
 * array in place while it appends nodes, and the final order becomes the index order of the
 * per-triangle output arrays, so a leaf's run addresses them alike. trace and nearest each rest on
 * one walk template that gets corners through a small functor, either from tris or from the mesh
 * by way of triSource. Both walks also read triSource to settle ties, so it must stay filled even
 * when tris supplies the corners.
 */
#include "mesh/BvhBuilder.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace tsln::BvhBuilder {
namespace {

// Working record of one triangle. The selection moves whole records, so the mesh index travels
// along and leads back to the attributes once the order is final.
struct Primitive
{
    int32_t triangle = 0;
    float centre[3] = {0.0f, 0.0f, 0.0f};
    float boxMin[3] = {0.0f, 0.0f, 0.0f};
    float boxMax[3] = {0.0f, 0.0f, 0.0f};
};

// Shared by the whole recursion. Nodes refer to prims by position, so a range must not be
// reordered once its leaf is written.
struct BuildState
{
    std::vector<Primitive> prims;
    std::vector<BvhNode> nodes;
};

// Fills the node at nodeIndex, which the caller has already appended, for prims [first, first +
// count), then recurses into two halves. Ten triangles split into 5 and 5, then each into 2 and 3,
// giving four leaves and seven nodes.
void buildNode(BuildState& state, size_t nodeIndex, uint32_t first, uint32_t count)
{
    // The box starts inverted so that the first primitive replaces both ends. A NaN bound fails
    // the comparison in min and max and leaves the running value as it was.
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    const uint32_t end = first + count;
    for (uint32_t i = first; i < end; ++i) {
        const Primitive& p = state.prims[i];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p.boxMin[k]);
            hi[k] = std::max(hi[k], p.boxMax[k]);
        }
    }
    {
        // This reference must not outlive the block: the appends below may move the elements of
        // nodes.
        BvhNode& node = state.nodes[nodeIndex];
        std::copy(lo, lo + 3, node.aabbMin);
        std::copy(hi, hi + 3, node.aabbMax);
        if (count <= uint32_t(kLeafSize)) {
            node.payloadA = kLeafFlag;
            // Three bits are enough for the count, as a leaf has at most 4 triangles. A leaf with
            // first 8 and count 3 is stored as 8 * 8 + 3 = 67.
            node.payloadB = int32_t((first << 3) | (count & 7u));
            return;
        }
    }

    // The comparisons are strict, so of equally long axes the lowest is chosen and the tree does
    // not depend on anything but the boxes.
    int axis = 0;
    const float extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    if (extent[1] > extent[axis])
        axis = 1;
    if (extent[2] > extent[axis])
        axis = 2;

    // Median split by count keeps the tree balanced whatever the geometry; selection, not a sort.
    const uint32_t mid = first + count / 2;
    // Afterwards no centre before mid is greater than one from mid on. Equal centres are still
    // divided by count, so coincident triangles cannot make the recursion endless.
    std::nth_element(state.prims.begin() + first, state.prims.begin() + mid, state.prims.begin() + end,
                     [axis](const Primitive& a, const Primitive& b) { return a.centre[axis] < b.centre[axis]; });

    // Siblings are appended as a pair before either subtree grows, so the right child directly
    // follows the left one.
    const size_t left = state.nodes.size();
    state.nodes.emplace_back();
    state.nodes.emplace_back();
    state.nodes[nodeIndex].payloadA = int32_t(left);
    state.nodes[nodeIndex].payloadB = int32_t(left + 1);
    // At least five triangles reach this point, so neither half is empty: 5 gives 2 and 3.
    buildNode(state, left, first, mid - first);
    buildNode(state, left + 1, mid, end - mid);
}

// Triangles [floor(firstIndex / 3), floor((firstIndex + indexCount) / 3)) of a sub-mesh, cut at T.
template <typename Fn>
void forEachSubMeshRange(const Mesh& mesh, size_t triangles, Fn&& fn)
{
    for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
        const Mesh::SubMesh& sub = mesh.subMeshes[s];
        const size_t begin = std::min<size_t>(sub.firstIndex / 3, triangles);
        // The sum is taken in 64 bits so that offset plus count cannot wrap. First index 4 with 7
        // indices gives triangles 1 and 2: 4 / 3 = 1 and 11 / 3 = 3. A sub-mesh wholly past the
        // end becomes an empty range.
        const size_t end = std::min<size_t>((uint64_t(sub.firstIndex) + sub.indexCount) / 3, triangles);
        fn(s, begin, end);
    }
}

// Each rank moves the hue on by 0.618034 of a turn and keeps the fraction, so consecutive ranks
// differ clearly: ranks 0, 1 and 2 get about 0.08, 0.698 and 0.316. Saturation and value are
// fixed, and the rest is the usual HSV to RGB conversion by sixths of the circle.
std::array<float, 4> rankColor(size_t rank)
{
    float hue = float(rank) * 0.618034f + 0.08f;
    hue -= std::floor(hue);
    const float s = 0.65f, v = 0.95f;
    const float h6 = hue * 6.0f;
    const float sectorF = std::floor(h6);
    const float f = h6 - sectorF;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (std::min(int(sectorF), 5)) {
    case 0: return {v, t, p, 1.0f};
    case 1: return {q, v, p, 1.0f};
    case 2: return {p, v, t, 1.0f};
    case 3: return {p, q, v, 1.0f};
    case 4: return {t, p, v, 1.0f};
    default: return {v, p, q, 1.0f};
    }
}

// Colour per material slot, from the slot's rank in byte-wise name order: the same names always
// get the same colours, whatever order the file lists them in.
std::vector<std::array<float, 4>> slotColors(const Mesh& mesh)
{
    // A mesh without material names still gets one colour, which the clamped lookup in build
    // depends on.
    const size_t slotCount = std::max<size_t>(1, mesh.materialNames.size());
    std::vector<size_t> order(slotCount);
    std::iota(order.begin(), order.end(), size_t(0));
    if (!mesh.materialNames.empty()) {
        std::stable_sort(order.begin(), order.end(), [&mesh](size_t a, size_t b) {
            return mesh.materialNames[a] < mesh.materialNames[b];
        });
    }
    std::vector<std::array<float, 4>> colors(slotCount);
    // order maps rank to slot, so this inverts it: for names b, a the order is 1, 0 and slot 1
    // gets the first colour.
    for (size_t rank = 0; rank < slotCount; ++rank)
        colors[order[rank]] = rankColor(rank);
    return colors;
}

void copy3(float dst[3], const float src[3])
{
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

} // namespace

// Gathers attributes by mesh triangle, builds the tree, then writes the outputs in leaf order.
// Each index used must address a vertex of the mesh. vertexCurvature may be null.
Result build(const Mesh& mesh, const std::vector<float>* vertexCurvature, bool withMaterialColors,
             bool withTriGroup)
{
    Result result;
    // The empty result has no nodes, which trace and nearest answer with a miss.
    if (mesh.indices.size() < 3)
        return result;
    // Left-over indices are dropped: 8 indices make 2 triangles.
    const size_t triangles = mesh.indices.size() / 3;
    if (triangles > kMaxTriangles) {
        qWarning("BvhBuilder: %zu triangles exceed the %zu a hierarchy can address; no hierarchy built",
                 triangles, kMaxTriangles);
        return result;
    }

    // Indexed by mesh triangle, because the leaf order is not known yet. Triangles outside the
    // sub-meshes keep slot 0, and where sub-meshes overlap the later one wins.
    std::vector<uint32_t> triMaterial;
    std::vector<std::array<float, 4>> colors;
    if (withMaterialColors) {
        colors = slotColors(mesh);
        triMaterial.assign(triangles, 0u);
        forEachSubMeshRange(mesh, triangles, [&](size_t s, size_t begin, size_t end) {
            std::fill(triMaterial.begin() + begin, triMaterial.begin() + end, mesh.subMeshes[s].materialIndex);
        });
    }
    std::vector<uint32_t> triOrdinal;
    if (withTriGroup) {
        triOrdinal.assign(triangles, 0u);
        forEachSubMeshRange(mesh, triangles, [&](size_t s, size_t begin, size_t end) {
            std::fill(triOrdinal.begin() + begin, triOrdinal.begin() + end, uint32_t(s));
        });
    }

    BuildState state;
    state.prims.resize(triangles);
    for (size_t t = 0; t < triangles; ++t) {
        Primitive& prim = state.prims[t];
        prim.triangle = int32_t(t);
        const float* a = mesh.vertices[mesh.indices[3 * t]].position;
        const float* b = mesh.vertices[mesh.indices[3 * t + 1]].position;
        const float* c = mesh.vertices[mesh.indices[3 * t + 2]].position;
        for (int k = 0; k < 3; ++k) {
            prim.boxMin[k] = std::min({a[k], b[k], c[k]});
            prim.boxMax[k] = std::max({a[k], b[k], c[k]});
            // The middle of the box, not the mean of the corners: 0, 0 and 3 give 1.5 rather than
            // 1.
            const float centre = (prim.boxMin[k] + prim.boxMax[k]) * 0.5f;
            // The selection needs a consistent order; a NaN corner must not break it.
            prim.centre[k] = std::isnan(centre) ? 0.0f : centre;
        }
    }
    // A tree has 2 x leaves - 1 nodes and no more leaves than triangles, so this capacity is never
    // exceeded.
    state.nodes.reserve(2 * triangles);
    // The root has to exist before buildNode writes to it.
    state.nodes.emplace_back();
    buildNode(state, 0, 0, uint32_t(triangles));

    const bool withCurvature = vertexCurvature && vertexCurvature->size() == mesh.vertices.size();
    result.tris.resize(triangles);
    result.triSource.resize(triangles);
    if (withCurvature)
        result.triCurv.resize(triangles);
    if (withMaterialColors)
        result.triColor.resize(triangles);
    if (withTriGroup)
        result.triGroup.resize(triangles);
    // The order of prims is final here. If prims[0] came from triangle 7, entry 0 of each filled
    // array describes triangle 7.
    for (size_t i = 0; i < triangles; ++i) {
        const size_t t = size_t(state.prims[i].triangle);
        const uint32_t ia = mesh.indices[3 * t], ib = mesh.indices[3 * t + 1], ic = mesh.indices[3 * t + 2];
        const Mesh::Vertex& a = mesh.vertices[ia];
        const Mesh::Vertex& b = mesh.vertices[ib];
        const Mesh::Vertex& c = mesh.vertices[ic];
        Tri& tri = result.tris[i];
        result.triSource[i] = uint32_t(t);
        copy3(tri.v0, a.position);
        copy3(tri.v1, b.position);
        copy3(tri.v2, c.position);
        copy3(tri.n0, a.normal);
        copy3(tri.n1, b.normal);
        copy3(tri.n2, c.normal);
        if (withCurvature) {
            const std::vector<float>& curv = *vertexCurvature;
            result.triCurv[i] = {curv[ia], curv[ib], curv[ic], 0.0f};
        }
        // A material index beyond the last slot takes the last slot's colour.
        if (withMaterialColors)
            result.triColor[i] = colors[std::min<size_t>(triMaterial[t], colors.size() - 1)];
        if (withTriGroup)
            result.triGroup[i] = triOrdinal[t];
    }
    result.nodes = std::move(state.nodes);
    // Reserved for the worst case (a leaf per triangle); leaves of several triangles use far fewer.
    result.nodes.shrink_to_fit();
    const BvhNode& root = result.nodes[0];
    result.rootMin = {root.aabbMin[0], root.aabbMin[1], root.aabbMin[2]};
    result.rootMax = {root.aabbMax[0], root.aabbMax[1], root.aabbMax[2]};
    return result;
}

namespace {

// A node's box on axis k, widened by a hair relative to its size and place, so that rounding never
// prunes a triangle the exact per-triangle test would reach.
void paddedSlab(const BvhNode& node, int k, float& lo, float& hi)
{
    // For a box from 9 to 10 the pad is 1e-5 * (9 + 10 + 1) = 0.0002. The tiny constant keeps it
    // above zero for a flat box at the origin.
    const float pad = 1e-5f * (std::fabs(node.aabbMin[k]) + std::fabs(node.aabbMax[k]) +
                               (node.aabbMax[k] - node.aabbMin[k])) + 1e-30f;
    lo = node.aabbMin[k] - pad;
    hi = node.aabbMax[k] + pad;
}

// The run [first, end) of `tris` a leaf owns, unpacked from its payload.
void leafRun(const BvhNode& node, uint32_t& first, uint32_t& end)
{
    // Read as unsigned so that a large first index, which sets the top bit, shifts down without
    // sign extension. 67 unpacks to the run [8, 11).
    const uint32_t packed = uint32_t(node.payloadB);
    first = packed >> 3;
    end = first + (packed & 7u);
}

// Entry distance of the ray into a node's box, or false when it misses or enters beyond tMax.
bool enterBox(const BvhNode& node, const float origin[3], const float invDir[3], float tMax, float& tEnter)
{
    // Starting at 0 gives an origin inside the box an entry distance of 0 and rejects boxes behind
    // the ray.
    float t0 = 0.0f, t1 = tMax;
    for (int k = 0; k < 3; ++k) {
        float lo, hi;
        paddedSlab(node, k, lo, hi);
        // The ray runs parallel to this slab. Multiplying by infinity could give NaN for an origin
        // on the plane, so only containment is tested.
        if (std::isinf(invDir[k])) {
            if (origin[k] < lo || origin[k] > hi)
                return false;
            continue;
        }
        float tNear = (lo - origin[k]) * invDir[k];
        float tFar = (hi - origin[k]) * invDir[k];
        if (tNear > tFar)
            std::swap(tNear, tFar);
        t0 = std::max(t0, tNear);
        t1 = std::min(t1, tFar * (1.0f + 1e-5f));
        if (t0 > t1)
            return false;
    }
    tEnter = t0;
    return true;
}

} // namespace

// With a best hit at 100, nodes entered up to about 100.001 are still visited. Before the first
// hit the product overflows to infinity and prunes nothing.
constexpr float kPruneSlack = 1.0f + 1e-5f;

namespace {

// The corners of entry e of a hierarchy: its own triangle records, or the mesh's positions it copied
// them from. Either gives the walks the same floats.
struct RecordCorners
{
    const Result& bvh;
    bool present() const { return !bvh.tris.empty(); }
    void operator()(uint32_t e, const float*& a, const float*& b, const float*& c) const
    {
        const Tri& tri = bvh.tris[e];
        a = tri.v0;
        b = tri.v1;
        c = tri.v2;
    }
};

struct MeshCorners
{
    const Result& bvh;
    const Mesh& mesh;
    // Tests triSource and not tris, so a hierarchy whose records were released still counts as
    // usable.
    bool present() const { return !bvh.triSource.empty(); }
    void operator()(uint32_t e, const float*& a, const float*& b, const float*& c) const
    {
        const size_t t = size_t(bvh.triSource[e]);
        a = mesh.vertices[mesh.indices[3 * t]].position;
        b = mesh.vertices[mesh.indices[3 * t + 1]].position;
        c = mesh.vertices[mesh.indices[3 * t + 2]].position;
    }
};

// Depth-first walk with an explicit stack, in which the best hit so far shortens the ray for the
// boxes still to be tested.
template<class Corners>
TraceHit traceWith(const Result& bvh, const Ray& ray, const Corners& corners)
{
    TraceHit best;
    if (bvh.nodes.empty() || !corners.present())
        return best;
    const float* origin = ray.origin.data();
    const float* dir = ray.direction.data();
    const float invDir[3] = {1.0f / dir[0], 1.0f / dir[1], 1.0f / dir[2]};

    // A median-split tree over at most 2^29 triangles is under 30 levels deep.
    constexpr int kStackSize = 64;
    // Keeping the entry distance lets a popped node be dropped without testing its box again.
    struct Pending
    {
        uint32_t node;
        float tEnter;
    };
    // Each step pops one node and pushes at most two, so the stack grows by at most one entry per
    // level.
    Pending stack[kStackSize];
    int top = 0;
    float tRoot = 0.0f;
    if (!enterBox(bvh.nodes[0], origin, invDir, FLT_MAX, tRoot))
        return best;
    stack[top++] = {0, tRoot};
    while (top > 0) {
        const Pending pending = stack[--top];
        // Box entries and triangle hits round differently (a flat box's slab is the triangle's own
        // plane), so nodes are pruned only beyond a small slack: a hit at the same distance in a later
        // node must still be seen to break the tie by triangle order.
        if (pending.tEnter > best.t * kPruneSlack)
            continue; // a nearer hit was found since this node was pushed
        const BvhNode& node = bvh.nodes[pending.node];
        if (node.payloadA == kLeafFlag) {
            uint32_t first, end;
            leafRun(node, first, end);
            for (uint32_t e = first; e < end; ++e) {
                const float *a, *b, *c;
                corners(e, a, b, c);
                float t, u, v;
                if (!Raycaster::intersectTriangle(origin, dir, a, b, c, t, u, v))
                    continue;
                // Leaf order differs from mesh order, so ties compare triSource: entries 2 and 9
                // from triangles 40 and 12 at the same distance give entry 9.
                if (t < best.t || (best.hit && t == best.t && bvh.triSource[e] < bvh.triSource[best.entry])) {
                    best.hit = true;
                    best.t = t;
                    best.entry = e;
                    best.barycentric = {1.0f - u - v, u, v};
                }
            }
            continue;
        }
        const uint32_t children[2] = {uint32_t(node.payloadA), uint32_t(node.payloadB)};
        float tEnter[2] = {0.0f, 0.0f};
        bool enters[2];
        for (int c = 0; c < 2; ++c)
            enters[c] = enterBox(bvh.nodes[children[c]], origin, invDir, best.t * kPruneSlack, tEnter[c]);
        // Push the far child first so the near one is walked first and tightens best.t sooner.
        const int nearFirst = (enters[0] && enters[1] && tEnter[1] < tEnter[0]) ? 1 : 0;
        // If child 1 is nearer, child 0 is pushed first and child 1 is popped next.
        for (int c : {1 - nearFirst, nearFirst}) {
            if (enters[c] && top < kStackSize)
                stack[top++] = {children[c], tEnter[c]};
        }
    }
    return best;
}

} // namespace

TraceHit trace(const Result& bvh, const Ray& ray)
{
    return traceWith(bvh, ray, RecordCorners{bvh});
}

TraceHit trace(const Result& bvh, const Mesh& mesh, const Ray& ray)
{
    return traceWith(bvh, ray, MeshCorners{bvh, mesh});
}

namespace {

// Squared distance from p to a node's widened box.
float boxDistanceSquared(const BvhNode& node, const std::array<float, 3>& p)
{
    // Stays 0 for a point inside the box, so such a node is never pruned.
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float lo, hi;
        paddedSlab(node, k, lo, hi);
        // Only the overshoot on an axis counts: 3 below lo adds 9, and a coordinate between lo and
        // hi adds nothing.
        const float d = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0f);
        sum += d * d;
    }
    // Shrunk slightly so that rounding cannot lift the bound above the distance to a triangle in
    // the box.
    return sum * (1.0f - 1e-5f);
}

std::array<float, 3> vec3(const float v[3])
{
    return {v[0], v[1], v[2]};
}

// Same walk as traceWith, but bounded by the best squared distance. The root needs no entry test,
// since a point has no box to miss.
template<class Corners>
NearestHit nearestWith(const Result& bvh, const std::array<float, 3>& point, const Corners& corners)
{
    NearestHit best;
    if (bvh.nodes.empty() || !corners.present())
        return best;
    constexpr int kStackSize = 64;
    struct Pending
    {
        uint32_t node;
        float distanceSquared;
    };
    Pending stack[kStackSize];
    int top = 0;
    stack[top++] = {0, boxDistanceSquared(bvh.nodes[0], point)};
    while (top > 0) {
        const Pending pending = stack[--top];
        // Strictly greater, so a node at exactly the best distance is still opened and can win the
        // tie by triangle order.
        if (pending.distanceSquared > best.distanceSquared)
            continue;
        const BvhNode& node = bvh.nodes[pending.node];
        if (node.payloadA == kLeafFlag) {
            uint32_t first, end;
            leafRun(node, first, end);
            for (uint32_t e = first; e < end; ++e) {
                const float *a, *b, *c;
                corners(e, a, b, c);
                float w[3];
                const std::array<float, 3> q = Raycaster::closestPointOnTriangle(point, vec3(a), vec3(b), vec3(c), w);
                const float d[3] = {q[0] - point[0], q[1] - point[1], q[2] - point[2]};
                const float distSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                // Triangles that give a NaN or infinite distance are passed over; if all do, found
                // stays false.
                if (!std::isfinite(distSq))
                    continue;
                if (distSq < best.distanceSquared ||
                    (best.found && distSq == best.distanceSquared && bvh.triSource[e] < bvh.triSource[best.entry])) {
                    best.found = true;
                    best.distanceSquared = distSq;
                    best.entry = e;
                    best.position = q;
                    std::copy(w, w + 3, best.weights);
                }
            }
            continue;
        }
        const uint32_t children[2] = {uint32_t(node.payloadA), uint32_t(node.payloadB)};
        const float dist[2] = {boxDistanceSquared(bvh.nodes[children[0]], point),
                               boxDistanceSquared(bvh.nodes[children[1]], point)};
        // Far child first, so the near one is popped first and tightens the bound sooner.
        const int nearFirst = dist[1] < dist[0] ? 1 : 0;
        for (int c : {1 - nearFirst, nearFirst}) {
            if (dist[c] <= best.distanceSquared && top < kStackSize)
                stack[top++] = {children[c], dist[c]};
        }
    }
    return best;
}

} // namespace

NearestHit nearest(const Result& bvh, const std::array<float, 3>& point)
{
    return nearestWith(bvh, point, RecordCorners{bvh});
}

NearestHit nearest(const Result& bvh, const Mesh& mesh, const std::array<float, 3>& point)
{
    return nearestWith(bvh, point, MeshCorners{bvh, mesh});
}

} // namespace tsln::BvhBuilder
