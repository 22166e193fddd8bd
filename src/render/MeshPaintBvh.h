#pragma once

#include "mesh/Mesh.h"
#include "render/TileKey.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tsln::render {

// The volume one dab can touch: the segment from a to b swept by a sphere of `radius` (world units).
struct BrushCapsule
{
    std::array<float, 3> a = {0.0f, 0.0f, 0.0f};
    std::array<float, 3> b = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
};

// Bounding-volume hierarchy over the paint mesh's triangles, in world space, whose leaves know the
// canvas tiles their triangles can cover. A dab asks which leaves its capsule's box reaches and
// marks their tiles dirty, so painting costs one box walk per dab and no per-texel work. This is
// not the bakers' hierarchy (mesh/BvhBuilder): leaves are large and it never goes to the GPU.
class MeshPaintBvh
{
public:
    static constexpr int32_t kMaxLeafTriangles = 2500;
    static constexpr int32_t kMaxSplitDepth = 63; // a node deeper than this becomes a leaf

    struct TriBuildData
    {
        float min[3] = {0.0f, 0.0f, 0.0f};
        float max[3] = {0.0f, 0.0f, 0.0f};
        float centroid[3] = {0.0f, 0.0f, 0.0f};
    };

    struct Node
    {
        float boundsMin[3] = {0.0f, 0.0f, 0.0f};
        float boundsMax[3] = {0.0f, 0.0f, 0.0f};
        int32_t left = -1;  // left child; the right child is left + 1; -1 = leaf
        int32_t first = 0;  // leaf: position in triangleOrder of its first triangle
        int32_t count = 0;  // leaf: number of triangles
        std::vector<tsln::tiles::TileKey> tiles; // leaf: sorted, unique
    };

    // Rebuilds the hierarchy for the mesh; tile lists stay invalid. Fewer than 3 indices leave it empty.
    void build(const Mesh& mesh);
    // Fills every leaf's tile list for a canvas of `resolution` texels in tiles of `tileSize`.
    // Without nodes, or with a resolution or tile size below 1, the lists stay invalid.
    void buildTileLists(const Mesh& mesh, int32_t resolution, int32_t tileSize);
    // Appends the leaves whose box meets the capsule's box (faces touching count), left to right.
    // Never clears `out`.
    void query(const BrushCapsule& capsule, std::vector<int32_t>& out) const;
    void clear();
    void invalidateTileLists();

    std::vector<Node> nodes;            // nodes[0] is the root; children follow their parent
    std::vector<int32_t> triangleOrder; // mesh triangles, each leaf's run contiguous
    bool tileListsValid = false;
    int32_t tileListResolution = 0;
    int32_t tileListTileSize = 0;

private:
    void buildRecursive(int32_t node, int32_t begin, int32_t end, const std::vector<TriBuildData>& data,
                        int32_t depth);
    void buildLeafTileList(int32_t leaf, const Mesh& mesh, int32_t resolution, int32_t tileSize);
};

} // namespace tsln::render
