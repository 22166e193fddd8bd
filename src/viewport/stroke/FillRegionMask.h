#pragma once

#include "mesh/Mesh.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QImage;

namespace tsln {

// Region masks of the Fill tool: res x res bytes, row-major, row j and column i covering UV
// ((i + 0.5) / res, (j + 0.5) / res) with rows following v; 255 inside, 0 outside.

// The 4-connected non-zero texels of an 8-bit alpha or grey image around (x, y). Empty when the image
// is null, of another format or size, the start lies outside it or its texel is 0.
std::vector<uint8_t> floodFillIsland(const QImage& image, int x, int y, int res);

// Sets to 255 every texel whose centre lies inside or on the edge of the UV triangle, either winding.
// Nothing for a degenerate triangle, non-finite UVs or a mask that is not res x res.
void rasterizeUvTriangleInto(std::vector<uint8_t>& mask, int res, const std::array<float, 2>& a,
                             const std::array<float, 2>& b, const std::array<float, 2>& c);

// No component: a triangle whose first index does not name a vertex.
inline constexpr uint32_t kNoTriComponent = 0xFFFFFFFFu;

// Per triangle of the mesh (all sub-meshes, in index order), the id of its connected part: triangles
// sharing a vertex, or vertices at the same position (welded on a grid of 1/100000 of the bounding-box
// diagonal), belong to one part. Ids are vertex indices, not consecutive numbers.
std::vector<uint32_t> buildTriComponents(const Mesh& mesh);

// The components of the last mesh asked for. Holding the mesh itself, not its address, means a later
// mesh allocated at the same address can never be handed the old components.
class TriComponentCache
{
public:
    const std::vector<uint32_t>& componentsFor(const std::shared_ptr<const Mesh>& mesh);

private:
    std::shared_ptr<const Mesh> builtFrom;
    std::vector<uint32_t> components;
};

enum class FillRegion : int32_t { UvIsland = 0, Triangle = 1, MeshPart = 3 };

struct FillMask
{
    std::vector<uint8_t> bytes; // empty: no mask
    int32_t resolution = 0;
};

// What a Fill click hit and where its mask goes.
struct FillClick
{
    int32_t mode = 0; // a FillRegion value; others are read as the UV island
    uint32_t triangle = 0; // hit triangle
    std::array<float, 2> uv = {0.0f, 0.0f}; // hit UV
    int32_t setIndex = 0; // the active texture set (material index of its sub-meshes)
    int32_t viewResolution = 0; // the set's G-buffer view side; 0 without a valid view
    const QImage* coverage = nullptr; // the view's coverage image, null without one
    int32_t setResolution = 0;
};

// The fill mask of one click: the triangle, the connected part restricted to the set's sub-meshes
// (`components` from buildTriComponents of the same mesh), or the UV island in the coverage image.
FillMask buildFillMask(const FillClick& click, const Mesh& mesh, const std::vector<uint32_t>& components);

} // namespace tsln
