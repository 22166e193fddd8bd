/*
 * Builds a tree of boxes over the mesh triangles and answers which leaves a brush capsule's box
 * overlaps. build orders triangleOrder so that each leaf owns one contiguous run of it, and
 * buildTileLists then turns the UVs of each run into a sorted list of canvas tiles. The tile lists
 * depend on the nodes, so build drops them and buildTileLists must run again after it, as it must
 * for another resolution or tile size. query only reads the boxes and works without tile lists.
 */
#include "render/MeshPaintBvh.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace tsln::render {

namespace {

// A texel column or row from a float product: clamped in floating point first, so that NaN,
// infinite and huge UVs land on a border texel instead of overflowing the conversion.
int32_t clampedTexel(float value, int32_t resolution)
{
    const double v = double(value);
    if (!(v >= 0.0))
        return 0; // negative or NaN
    // A double holds each int32 value exactly, so the final cast only sees values below the last
    // texel. With a resolution of 1024, 5.7 gives 5, while 1023.0 and infinity both give 1023.
    const double last = double(resolution - 1);
    return v >= last ? resolution - 1 : int32_t(v);
}

} // namespace

void MeshPaintBvh::clear()
{
    nodes.clear();
    nodes.shrink_to_fit();
    triangleOrder.clear();
    triangleOrder.shrink_to_fit();
    tileListsValid = false;
    tileListResolution = 0;
    tileListTileSize = 0;
}

// Keeps the nodes and the triangle order, so the lists can be refilled for another canvas size
// without a rebuild.
void MeshPaintBvh::invalidateTileLists()
{
    for (Node& n : nodes)
        n.tiles.clear();
    tileListsValid = false;
    tileListResolution = 0;
    tileListTileSize = 0;
}

void MeshPaintBvh::build(const Mesh& mesh)
{
    clear();
    const size_t triCount = mesh.indices.size() / 3;
    // Triangles are numbered in int32_t from here on, so a larger mesh leaves the hierarchy empty
    // instead of wrapping the numbers.
    if (triCount == 0 || triCount > size_t(INT32_MAX))
        return;
    const int32_t T = int32_t(triCount);

    std::vector<TriBuildData> data(triCount);
    for (size_t t = 0; t < triCount; ++t) {
        const float* p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = mesh.vertices[mesh.indices[3 * t + c]].position;
        TriBuildData& d = data[t];
        for (int k = 0; k < 3; ++k) {
            d.min[k] = std::min({p[0][k], p[1][k], p[2][k]});
            d.max[k] = std::max({p[0][k], p[1][k], p[2][k]});
            // The centroid only decides which side of a split a triangle goes to; the boxes come
            // from min and max, so rounding here cannot make a box too small.
            d.centroid[k] = (p[0][k] + p[1][k] + p[2][k]) * 0.33333334f;
        }
    }

    triangleOrder.resize(triCount);
    for (int32_t t = 0; t < T; ++t)
        triangleOrder[size_t(t)] = t;

    // A first guess only: clustered meshes make many small leaves and the vector grows past it.
    nodes.reserve(4 * (size_t(T + kMaxLeafTriangles - 1) / kMaxLeafTriangles + 4));
    nodes.emplace_back();
    buildRecursive(0, 0, T, data, 0);
}

void MeshPaintBvh::buildRecursive(int32_t node, int32_t begin, int32_t end, const std::vector<TriBuildData>& data,
                                  int32_t depth)
{
    // Nodes are addressed by index throughout: pushing children may move the vector.
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    // An inverted box, which the first triangle replaces. The range is never empty, because build
    // starts with at least one triangle and each split leaves both sides at least one.
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (int32_t i = begin; i < end; ++i) {
        const TriBuildData& d = data[size_t(triangleOrder[size_t(i)])];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], d.min[k]);
            hi[k] = std::max(hi[k], d.max[k]);
        }
    }
    {
        Node& n = nodes[size_t(node)];
        std::copy(lo, lo + 3, n.boundsMin);
        std::copy(hi, hi + 3, n.boundsMax);
        // The depth test ends the recursion even where splits are very uneven, so a leaf made that
        // way may hold more than kMaxLeafTriangles. An evenly split mesh of 6000 triangles goes to
        // 3000 and then 1500 a node, which makes four leaves.
        if (end - begin <= kMaxLeafTriangles || depth > kMaxSplitDepth) {
            n.left = -1;
            n.first = begin;
            n.count = end - begin;
            return;
        }
    }

    const float ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
    const float split = (lo[axis] + hi[axis]) * 0.5f;

    // Two-cursor partition: centroids below the middle of the box to the front.
    int32_t i = begin, j = end - 1;
    while (i <= j) {
        if (data[size_t(triangleOrder[size_t(i)])].centroid[axis] < split) {
            ++i;
        } else {
            // The triangle swapped in from the back has not been looked at yet, so i stays where
            // it is and only j moves.
            std::swap(triangleOrder[size_t(i)], triangleOrder[size_t(j)]);
            --j;
        }
    }
    // When all centroids fall on one side, the range is halved by position instead: 0 to 6000
    // splits at 3000. Otherwise one child would be empty and the other would repeat its parent's
    // range.
    int32_t mid = i;
    if (mid == begin || mid == end)
        mid = begin + (end - begin) / 2;

    // Both children are added before either is filled, since the right child is found as left + 1
    // and the recursion appends further nodes.
    const int32_t left = int32_t(nodes.size());
    nodes.emplace_back();
    nodes.emplace_back();
    nodes[size_t(node)].left = left;
    buildRecursive(left, begin, mid, data, depth + 1);
    buildRecursive(left + 1, mid, end, data, depth + 1);
}

void MeshPaintBvh::buildTileLists(const Mesh& mesh, int32_t resolution, int32_t tileSize)
{
    invalidateTileLists();
    if (nodes.empty() || resolution < 1 || tileSize < 1)
        return;
    for (size_t n = 0; n < nodes.size(); ++n) {
        if (nodes[n].left != -1)
            continue;
        buildLeafTileList(int32_t(n), mesh, resolution, tileSize);
        std::vector<tsln::tiles::TileKey>& list = nodes[n].tiles;
        // Triangles of one leaf often cover the same tiles; sorting brings the duplicates together
        // so that unique can drop them.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    tileListsValid = true;
    tileListResolution = resolution;
    tileListTileSize = tileSize;
}

void MeshPaintBvh::buildLeafTileList(int32_t leaf, const Mesh& mesh, int32_t resolution, int32_t tileSize)
{
    Node& n = nodes[size_t(leaf)];
    n.tiles.reserve(64);
    const float R = float(resolution);
    for (int32_t i = n.first; i < n.first + n.count; ++i) {
        const size_t t = size_t(triangleOrder[size_t(i)]);
        const float* uv[3];
        for (int c = 0; c < 3; ++c)
            uv[c] = mesh.vertices[mesh.indices[3 * t + c]].uv;
        const float uMin = std::min({uv[0][0], uv[1][0], uv[2][0]});
        const float uMax = std::max({uv[0][0], uv[1][0], uv[2][0]});
        const float vMin = std::min({uv[0][1], uv[1][1], uv[2][1]});
        const float vMax = std::max({uv[0][1], uv[1][1], uv[2][1]});

        // Texel extent of the UV box; an extent ending exactly on a texel edge stops before it.
        const float c0 = std::floor(uMin * R);
        // With R = 1024 and uMax = 0.5 the last texel is 511, not 512. The max keeps a box without
        // width at one texel: uMin = uMax = 0.5 gives 512 for both ends.
        const float c1 = std::max(c0, std::ceil(uMax * R) - 1.0f);
        const float r0 = std::floor(vMin * R);
        const float r1 = std::max(r0, std::ceil(vMax * R) - 1.0f);
        const int32_t tx0 = clampedTexel(c0, resolution) / tileSize;
        const int32_t tx1 = clampedTexel(c1, resolution) / tileSize;
        const int32_t ty0 = clampedTexel(r0, resolution) / tileSize;
        const int32_t ty1 = clampedTexel(r1, resolution) / tileSize;
        // Takes in each tile the UV box touches, even where the triangle itself misses it, so the
        // list can hold too many tiles but not too few within the canvas.
        for (int32_t ty = ty0; ty <= ty1; ++ty)
            for (int32_t tx = tx0; tx <= tx1; ++tx)
                n.tiles.push_back({tx, ty});
    }
}

void MeshPaintBvh::query(const BrushCapsule& capsule, std::vector<int32_t>& out) const
{
    if (nodes.empty())
        return;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // The capsule is reduced to its axis-aligned box, so a leaf near a slanted segment can be
        // reported although the capsule itself misses it.
        lo[k] = std::min(capsule.a[k], capsule.b[k]) - capsule.radius;
        hi[k] = std::max(capsule.a[k], capsule.b[k]) + capsule.radius;
    }

    // The build bounds the depth, so the fixed part of the stack is normally all there is; the
    // overflow vector only serves hierarchies deeper than that.
    constexpr size_t kFixedStack = 64;
    int32_t fixedStack[kFixedStack];
    std::vector<int32_t> overflow;
    size_t top = 0;
    auto push = [&](int32_t v) {
        if (top < kFixedStack)
            fixedStack[top] = v;
        else
            overflow.push_back(v);
        ++top;
    };
    auto pop = [&]() -> int32_t {
        --top;
        if (top < kFixedStack)
            return fixedStack[top];
        const int32_t v = overflow.back();
        overflow.pop_back();
        return v;
    };

    push(0);
    while (top > 0) {
        const int32_t index = pop();
        const Node& n = nodes[size_t(index)];
        if (!(n.boundsMin[0] <= hi[0] && n.boundsMax[0] >= lo[0] && n.boundsMin[1] <= hi[1] &&
              n.boundsMax[1] >= lo[1] && n.boundsMin[2] <= hi[2] && n.boundsMax[2] >= lo[2]))
            continue;
        if (n.left == -1) {
            out.push_back(index);
        } else {
            // The right child is pushed first so that the left one is popped first, which gives
            // the left to right order of the result.
            push(n.left + 1);
            push(n.left);
        }
    }
}

} // namespace tsln::render
