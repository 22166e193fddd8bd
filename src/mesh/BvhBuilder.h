#pragma once

#include "mesh/Mesh.h"
#include "mesh/Raycast.h"

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

// Triangle hierarchy for the GPU bakers: a flat node array and the triangles reordered so that each
// leaf owns a contiguous run, with optional per-triangle arrays in the same order. Every record is
// uploaded byte for byte into std430 storage buffers, so the layouts below are a GPU format.
namespace tsln::BvhBuilder {

constexpr int kLeafSize = 4;       // a node with at most this many triangles is a leaf
constexpr int32_t kLeafFlag = -1;  // payloadA of a leaf

struct BvhNode
{
    float aabbMin[3] = {0.0f, 0.0f, 0.0f};
    int32_t payloadA = 0; // interior: left child index; leaf: kLeafFlag
    float aabbMax[3] = {0.0f, 0.0f, 0.0f};
    int32_t payloadB = 0; // interior: right child index; leaf: (first << 3) | count, read as unsigned
};

// Six 16-byte slots so that every vec3 starts on a 16-byte boundary; the pads are always 0.
struct Tri
{
    float v0[3] = {0.0f, 0.0f, 0.0f};
    float pad0 = 0.0f;
    float v1[3] = {0.0f, 0.0f, 0.0f};
    float pad1 = 0.0f;
    float v2[3] = {0.0f, 0.0f, 0.0f};
    float pad2 = 0.0f;
    float n0[3] = {0.0f, 0.0f, 0.0f};
    float pad3 = 0.0f;
    float n1[3] = {0.0f, 0.0f, 0.0f};
    float pad4 = 0.0f;
    float n2[3] = {0.0f, 0.0f, 0.0f};
    float pad5 = 0.0f;
};

static_assert(sizeof(BvhNode) == 32, "BvhNode is uploaded raw as a 32-byte std430 record");
static_assert(offsetof(BvhNode, aabbMin) == 0);
static_assert(offsetof(BvhNode, payloadA) == 12);
static_assert(offsetof(BvhNode, aabbMax) == 16);
static_assert(offsetof(BvhNode, payloadB) == 28);
static_assert(sizeof(Tri) == 96, "Tri is uploaded raw as a 96-byte std430 record");
static_assert(offsetof(Tri, v0) == 0 && offsetof(Tri, v1) == 16 && offsetof(Tri, v2) == 32);
static_assert(offsetof(Tri, n0) == 48 && offsetof(Tri, n1) == 64 && offsetof(Tri, n2) == 80);
static_assert(sizeof(std::array<float, 4>) == 16, "per-triangle vec4 arrays are uploaded raw");

// Leaves hold a 29-bit first-triangle index.
constexpr size_t kMaxTriangles = size_t(1) << 29;

struct Result
{
    std::vector<BvhNode> nodes;                 // 2 x leaves - 1; nodes[0] is the root
    std::vector<Tri> tris;                      // one per triangle, in leaf order
    std::vector<std::array<float, 4>> triCurv;  // corner curvature (c0, c1, c2, 0), when given
    std::vector<std::array<float, 4>> triColor; // material-slot colour, alpha 1, when requested
    std::vector<uint32_t> triGroup;             // sub-mesh ordinal, when requested
    std::vector<uint32_t> triSource;            // the mesh triangle of each entry (CPU only)
    std::array<float, 3> rootMin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> rootMax{0.0f, 0.0f, 0.0f};
};

// Builds the hierarchy with median splits on the longest axis. vertexCurvature (one value per
// vertex, else ignored) fills triCurv. A mesh with fewer than three indices, or with more
// triangles than a leaf can address, gives an empty result.
Result build(const Mesh& mesh, const std::vector<float>* vertexCurvature, bool withMaterialColors,
             bool withTriGroup);

// Nearest front-face hit of a ray in a built hierarchy: the CPU counterpart of the bakers' GPU
// walk, with the same triangle test as Raycaster::raycast. `entry` indexes `tris`; of equal
// distances the earlier mesh triangle wins, as in the brute-force search.
struct TraceHit
{
    bool hit = false;
    float t = FLT_MAX;
    uint32_t entry = 0;
    std::array<float, 3> barycentric{0.0f, 0.0f, 0.0f};
};

TraceHit trace(const Result& bvh, const Ray& ray);
// The same walk over a hierarchy kept without its `tris`: the corners are read from `mesh`, the mesh
// it was built from, through `triSource`. Gives what trace over the records gives, to the bit.
TraceHit trace(const Result& bvh, const Mesh& mesh, const Ray& ray);

// Surface point of the hierarchy's triangles nearest to `point`, with the same per-triangle
// computation as Raycaster::closestPointOnMesh; of equal distances the earlier mesh triangle wins.
struct NearestHit
{
    bool found = false;
    float distanceSquared = FLT_MAX;
    uint32_t entry = 0;
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    float weights[3] = {1.0f, 0.0f, 0.0f};
};

NearestHit nearest(const Result& bvh, const std::array<float, 3>& point);
// nearest with the corners read from `mesh` through `triSource`, as trace above.
NearestHit nearest(const Result& bvh, const Mesh& mesh, const std::array<float, 3>& point);

} // namespace tsln::BvhBuilder
