#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tsln {
struct Mesh;
}

namespace tsln::render {

class MeshPaintBvh;
struct DabInstance;

// A rectangle of texels [x0, x1) x [y0, y1) of a square target.
struct TexelRect
{
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : int64_t(x1 - x0) * int64_t(y1 - y0); }
    bool overlaps(const TexelRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool contains(const TexelRect& o) const { return x0 <= o.x0 && y0 <= o.y0 && o.x1 <= x1 && o.y1 <= y1; }
    void unite(const TexelRect& o);
    TexelRect intersected(const TexelRect& o) const
    {
        return {x0 > o.x0 ? x0 : o.x0, y0 > o.y0 ? y0 : o.y0, x1 < o.x1 ? x1 : o.x1, y1 < o.y1 ? y1 : o.y1};
    }
    bool operator==(const TexelRect&) const = default;
};

// How the paint program measures a batch's dabs, as its uniform block tells it.
struct DabFootprint
{
    bool uvSpace = false;    // footprint by UV distance (UV view, Fill)
    int32_t stampKind = 0;   // 0 circle, 1 square, 2 hexagon, 3 alpha image (already clamped)
    std::array<float, 16> viewProj{}; // column-major, for screen-space stamps in 3D
    int32_t viewportPxW = 1; // at least 1
    int32_t viewportPxH = 1;
    int32_t size = 0;        // side of the target in texels
};

// A run of whole triangles of the mesh's index buffer.
struct ReachRun
{
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
};

// One draw of one dab: runs of triangles, clipped to a texel rectangle that holds every texel those
// triangles can give the dab.
struct ReachDraw
{
    int32_t dab = 0;
    TexelRect rect;
    uint32_t firstRun = 0;
    uint32_t runCount = 0;
};

// The draws of a batch, in dab order; a dab whose reach falls on islands apart in UV has one draw
// per island. Reused from batch to batch, so its scratch keeps its storage.
struct ReachPlan
{
    std::vector<ReachDraw> draws;
    std::vector<ReachRun> runs;

    void clear();

    // Scratch of one dab.
    struct Candidate
    {
        int32_t triangle = 0;
        int32_t cluster = 0;
    };
    std::vector<Candidate> candidates;
    std::vector<TexelRect> clusters;
    std::vector<int32_t> clusterParent;
    std::vector<int32_t> stack;
    std::vector<int32_t> alive;  // clusters not merged into another
    std::vector<int64_t> keys;   // (cluster, triangle) of each candidate, for sorting
};

// Which triangles and texels each dab of a batch can reach, so that a dab costs the texels it can
// touch, not the whole target and the whole mesh. The paint program leaves every fragment whose edge
// coverage is 0 untouched; coverage is positive only within the footprint grown by the distance's
// derivative across one texel, so a dab reaches only:
// - 3D circles: points within radius + one texel's world length of its swept segment;
// - UV-space dabs: the UV square of the footprint (times sqrt 2 for stamp shapes) plus two texels;
// - screen-space stamps in 3D: points whose interpolated screen position lies within the stamp
//   square grown the same way, whatever their depth.
// The hierarchy's boxes, grown by the largest texel length below them, pick the leaves; each
// triangle of those leaves is then clipped to the reach and keeps the UV box of what is left, plus
// a texel for rasterisation. Triangles lower than half a texel in UV, whose derivatives nothing
// bounds, are always drawn in their own UV box; a set with many of them at a resolution draws the
// whole mesh. Runs keep the mesh's triangle order, so pixels are those of the whole-mesh draw,
// texel for texel.
class PaintReach
{
public:
    // Built from the paint mesh and its hierarchy (built from that mesh); an empty hierarchy or one
    // of another mesh leaves the reach empty.
    void build(const std::shared_ptr<const Mesh>& mesh, const MeshPaintBvh& bvh);
    void clear();
    bool empty() const { return m_nodes.empty(); }

    // Plans the dabs of a batch that draws the triangles of `setIndex` (every triangle when < 0) of
    // `mesh` with `indexCount` indices. False when the reach was not built from that mesh or the
    // set's sub-meshes cannot be drawn in runs: the caller then draws the whole mesh for every dab.
    bool plan(const Mesh* mesh, int32_t indexCount, int32_t setIndex, const DabFootprint& footprint,
              const DabInstance* dabs, int32_t count, ReachPlan& out) const;

private:
    struct Node
    {
        float lo[3] = {0.0f, 0.0f, 0.0f};
        float hi[3] = {0.0f, 0.0f, 0.0f};
        float uvLo[2] = {0.0f, 0.0f};
        float uvHi[2] = {0.0f, 0.0f};
        float stretch = 0.0f; // largest world length per UV unit below (|dP/du| + |dP/dv|)
        float invUv = 0.0f;   // largest norm of a triangle's inverse UV map below
        int32_t left = -1;
        int32_t first = 0;
        int32_t count = 0;
    };
    struct Triangle
    {
        float stretch = 0.0f;
        float invUv = 0.0f;
        float height = 0.0f; // smallest height in UV
        int32_t set = -1;  // material of the sub-mesh that draws it, -1 none
    };
    struct Dab;

    void measureTriangles(const Mesh& mesh);
    void assignSets(const Mesh& mesh);
    void buildNodes(const Mesh& mesh, const MeshPaintBvh& bvh);
    bool covers(const Mesh* mesh, int32_t indexCount, int32_t setIndex) const;
    void collect(const Dab& dab, int32_t setIndex, size_t thinCount, ReachPlan& out) const;
    bool nodeHit(const Node& node, const Dab& dab) const;
    TexelRect triangleRect(int32_t triangle, const Dab& dab) const;
    void emitDraws(int32_t dabIndex, ReachPlan& out) const;

    std::weak_ptr<const Mesh> m_mesh;
    const Mesh* m_meshAddress = nullptr;
    std::vector<Node> m_nodes;
    std::vector<int32_t> m_order;
    std::vector<Triangle> m_triangles;
    std::vector<int32_t> m_byHeight; // triangles by height in UV, lowest first
    std::vector<uint8_t> m_regularSet; // per material: its sub-meshes draw ascending whole triangles
};

// A few disjoint rectangles that cover every texel of `rects` on a target of `size`, at most one
// block of slack beside each; for passes that must touch each covered texel once.
void coverRects(const std::vector<TexelRect>& rects, int32_t size, std::vector<TexelRect>& out);

} // namespace tsln::render
