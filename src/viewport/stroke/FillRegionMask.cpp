/*
 * Builds the square byte mask, 255 inside and 0 outside, of the texture area one fill click
 * covers. Depending on the click's mode it rasterises one triangle's UVs, rasterises every
 * matching triangle of a connected mesh part, or flood-fills an island in a coverage image. The
 * mesh-part mode needs one component label per triangle, computed by welding vertices and joining
 * triangles, and kept by a cache until another mesh comes. The caller fetches those labels and
 * passes them in. Bad input or a failed mask allocation yields an empty mask instead of an
 * exception.
 */
#include "viewport/stroke/FillRegionMask.h"

#include "mesh/WeldKey.h"
#include "model/Project.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <unordered_map>
#include <utility>

namespace tsln {

namespace {

bool allocateMask(std::vector<uint8_t>& mask, int res)
{
    try {
        // Both factors are widened first, as the product can exceed an int: 65536 squared does not
        // fit in 32 bits.
        mask.assign(static_cast<size_t>(res) * static_cast<size_t>(res), 0);
        return true;
    } catch (const std::bad_alloc&) {
        mask.clear();
        return false;
    }
}

// Union-find over vertex indices with path halving; a union points the first root at the second.
class VertexUnion
{
public:
    explicit VertexUnion(size_t n) : parent(n)
    {
        for (size_t i = 0; i < n; ++i)
            parent[i] = static_cast<uint32_t>(i);
    }
    uint32_t find(uint32_t v)
    {
        // Each step points a vertex at its grandparent: in the chain 1, 2, 3, 4, looking up 1
        // links it straight to 3, then reaches 4. A lookup therefore writes to `parent`, so
        // threads cannot share one instance.
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    }
    void unite(uint32_t a, uint32_t b)
    {
        // The roots are linked, not the vertices themselves; relinking `a` alone would leave the
        // rest of its set behind.
        const uint32_t ra = find(a);
        const uint32_t rb = find(b);
        if (ra != rb)
            parent[ra] = rb;
    }

private:
    std::vector<uint32_t> parent;
};

std::array<float, 2> uvOf(const Mesh& mesh, uint32_t vertex)
{
    // The index is not checked here; callers pass corners that triangleCorners has accepted.
    return {mesh.vertices[vertex].uv[0], mesh.vertices[vertex].uv[1]};
}

// The triangle's three vertex indices when they all name vertices.
bool triangleCorners(const Mesh& mesh, uint64_t triangle, uint32_t out[3])
{
    const uint64_t first = triangle * 3;
    // Also rejects an incomplete triangle at the end of the index list. On a false return `out`
    // may be partly written.
    if (first + 2 >= mesh.indices.size())
        return false;
    for (int k = 0; k < 3; ++k) {
        out[k] = mesh.indices[first + static_cast<uint64_t>(k)];
        if (out[k] >= mesh.vertices.size())
            return false;
    }
    return true;
}

} // namespace

std::vector<uint8_t> floodFillIsland(const QImage& image, int x, int y, int res)
{
    std::vector<uint8_t> mask;
    // Both formats store one byte per pixel, which is what lets a scan line be indexed directly by
    // x.
    if (image.isNull() || (image.format() != QImage::Format_Alpha8 && image.format() != QImage::Format_Grayscale8))
        return mask;
    if (res <= 0 || image.width() != res || image.height() != res || x < 0 || x >= res || y < 0 || y >= res)
        return mask;
    // A click on an uncovered texel returns an empty vector, not a mask of zeros, so the caller
    // can tell that nothing was hit.
    if (image.constScanLine(y)[x] == 0)
        return mask;
    if (!allocateMask(mask, res))
        return mask;

    const auto at = [res](int i, int j) { return static_cast<size_t>(j) * static_cast<size_t>(res) + static_cast<size_t>(i); };
    std::deque<std::pair<int, int>> queue;
    // Texels are marked when queued, not when taken out, so each enters the queue at most once.
    mask[at(x, y)] = 255;
    queue.emplace_back(x, y);
    // Only edge neighbours count: two areas touching at a corner stay separate islands.
    const int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!queue.empty()) {
        const auto [cx, cy] = queue.front();
        queue.pop_front();
        for (const auto& o : offsets) {
            const int nx = cx + o[0];
            const int ny = cy + o[1];
            if (nx < 0 || nx >= res || ny < 0 || ny >= res || mask[at(nx, ny)] != 0)
                continue;
            // Any non-zero coverage belongs to the island, however faint.
            if (image.constScanLine(ny)[nx] == 0)
                continue;
            mask[at(nx, ny)] = 255;
            queue.emplace_back(nx, ny);
        }
    }
    return mask;
}

void rasterizeUvTriangleInto(std::vector<uint8_t>& mask, int res, const std::array<float, 2>& a,
                             const std::array<float, 2>& b, const std::array<float, 2>& c)
{
    // The mask must already have res × res bytes. Texels are only ever set to 255, so repeated
    // calls on one mask build the union of their triangles.
    if (res <= 0 || mask.size() != static_cast<size_t>(res) * static_cast<size_t>(res))
        return;
    const double s = res;
    const double ax = a[0] * s, ay = a[1] * s;
    const double bx = b[0] * s, by = b[1] * s;
    const double cx = c[0] * s, cy = c[1] * s;
    // A NaN or infinite coordinate drops the whole triangle before it can reach the integer casts
    // below.
    for (double v : {ax, ay, bx, by, cx, cy}) {
        if (!std::isfinite(v))
            return;
    }
    // Twice the signed area in texels; its sign follows the winding, and it divides the weights
    // below.
    const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (std::abs(area) < 1e-9)
        return;
    // The range is clamped in double before it becomes an index, so far-off UVs stay defined.
    const double last = res - 1;
    const double i0 = std::max(0.0, std::floor(std::min({ax, bx, cx})));
    const double i1 = std::min(last, std::ceil(std::max({ax, bx, cx})));
    const double j0 = std::max(0.0, std::floor(std::min({ay, by, cy})));
    const double j1 = std::min(last, std::ceil(std::max({ay, by, cy})));
    // A triangle wholly outside the texture ends here: at res 100, u from 1.2 to 1.5 gives i0 =
    // 120 and i1 = 99. UVs do not wrap around.
    if (i0 > i1 || j0 > j1)
        return;
    for (int j = static_cast<int>(j0); j <= static_cast<int>(j1); ++j) {
        const double py = j + 0.5;
        uint8_t* row = mask.data() + static_cast<size_t>(j) * static_cast<size_t>(res);
        for (int i = static_cast<int>(i0); i <= static_cast<int>(i1); ++i) {
            const double px = i + 0.5;
            // Dividing by the signed area makes the weights positive inside for either winding.
            // For (0,0), (1,0), (0,1) at res 4 the area is 16, and the centre (0.5, 0.5) gets
            // 0.75, 0.125 and 0.125.
            const double wa = ((bx - px) * (cy - py) - (cx - px) * (by - py)) / area;
            const double wb = ((cx - px) * (ay - py) - (ax - px) * (cy - py)) / area;
            // The third weight from its own edge rather than 1 - wa - wb, so that a centre exactly
            // on that edge is not lost to rounding.
            const double wc = ((ax - px) * (by - py) - (bx - px) * (ay - py)) / area;
            // Zero counts as inside, so a centre on an edge shared by two triangles is filled and
            // leaves no gap. A sliver that covers no centre sets nothing.
            if (wa >= 0.0 && wb >= 0.0 && wc >= 0.0)
                row[i] = 255;
        }
    }
}

std::vector<uint32_t> buildTriComponents(const Mesh& mesh)
{
    std::vector<uint32_t> components;
    if (mesh.indices.size() < 3 || mesh.vertices.empty())
        return components;
    // The weld tolerance follows the mesh size, at a hundred-thousandth of the diagonal: a
    // diagonal of 2 gives a scale of 50000.
    const double d = boundsDiagonal(mesh);
    // Without a usable size only exactly equal positions weld.
    const double scale = (d < 1e-6 || !std::isfinite(d)) ? 1e11 : 1.0 / (d * 1e-5);

    const size_t vertexCount = mesh.vertices.size();
    VertexUnion sets(vertexCount);
    std::unordered_map<WeldKey, uint32_t, WeldKeyHash> firstAt;
    firstAt.reserve(vertexCount * 2);
    for (size_t v = 0; v < vertexCount; ++v) {
        // The first vertex with a key stands for that position and later ones join it. Without
        // this, vertices duplicated along UV seams would split a connected surface into several
        // parts.
        const auto [it, inserted] = firstAt.try_emplace(weldKeyOf(mesh.vertices[v].position, scale), uint32_t(v));
        if (!inserted)
            sets.unite(uint32_t(v), it->second);
    }
    const size_t triangleCount = mesh.indices.size() / 3;
    for (size_t t = 0; t < triangleCount; ++t) {
        uint32_t corner[3];
        if (!triangleCorners(mesh, t, corner))
            continue;
        // Two unions are enough, since the third edge follows from them. Triangles with a bad
        // index were skipped and connect nothing.
        sets.unite(corner[0], corner[1]);
        sets.unite(corner[1], corner[2]);
    }
    components.resize(triangleCount, kNoTriComponent);
    // Labels are read only after all unions, because a root can change until then. They are root
    // vertex indices with gaps, useful only for comparing one triangle with another.
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t first = mesh.indices[t * 3];
        if (first < vertexCount)
            components[t] = sets.find(first);
    }
    return components;
}

const std::vector<uint32_t>& TriComponentCache::componentsFor(const std::shared_ptr<const Mesh>& mesh)
{
    // Compares the pointer, not the content. Holding the shared pointer keeps the old mesh alive,
    // so a new mesh cannot appear at its address and pass for it. The returned reference shows the
    // new labels once another mesh is given.
    if (mesh != builtFrom) {
        builtFrom = mesh;
        components = mesh ? buildTriComponents(*mesh) : std::vector<uint32_t>{};
    }
    return components;
}

FillMask buildFillMask(const FillClick& click, const Mesh& mesh, const std::vector<uint32_t>& components)
{
    FillMask out;
    // The view's resolution wins when there is one; otherwise the texture set's is used.
    const int res = click.viewResolution >= 1 ? click.viewResolution : click.setResolution;
    if (res < 1 || res > kMaxTextureResolution)
        return out;

    if (click.mode == static_cast<int32_t>(FillRegion::Triangle)) {
        uint32_t corner[3];
        if (!triangleCorners(mesh, click.triangle, corner) || !allocateMask(out.bytes, res))
            return out;
        rasterizeUvTriangleInto(out.bytes, res, uvOf(mesh, corner[0]), uvOf(mesh, corner[1]), uvOf(mesh, corner[2]));
    } else if (click.mode == static_cast<int32_t>(FillRegion::MeshPart)) {
        if (click.triangle >= components.size() || !allocateMask(out.bytes, res))
            return out;
        // The label may be kNoTriComponent. Triangles labelled so have a bad first index and are
        // skipped below, so the mask then stays all zero.
        const uint32_t target = components[click.triangle];
        for (const Mesh::SubMesh& sub : mesh.subMeshes) {
            // Only submeshes of the clicked set are drawn, because a part may span several sets,
            // each with its own UV layout.
            if (static_cast<int64_t>(sub.materialIndex) != click.setIndex)
                continue;
            const uint64_t begin = sub.firstIndex / 3;
            // The sum is widened so it cannot wrap, and the end is held to the label count. A
            // first index of 300 with 90 indices covers triangles 100 to 129.
            const uint64_t end = std::min<uint64_t>((uint64_t(sub.firstIndex) + sub.indexCount) / 3, components.size());
            for (uint64_t t = begin; t < end; ++t) {
                uint32_t corner[3];
                if (components[t] != target || !triangleCorners(mesh, t, corner))
                    continue;
                rasterizeUvTriangleInto(out.bytes, res, uvOf(mesh, corner[0]), uvOf(mesh, corner[1]),
                                        uvOf(mesh, corner[2]));
            }
        }
    } else {
        // Any mode other than the two above lands here. The set's resolution is no substitute, as
        // the coverage image must match the view's size exactly or the flood fill returns nothing.
        if (click.viewResolution < 1 || !click.coverage)
            return out;
        const auto texel = [res](float t) {
            const double p = std::floor(double(res) * double(t));
            // Clamped in double before the cast, so far-off values stay defined: at res 1024, 0.5
            // gives 512, 1.0 gives 1023 and NaN gives 0.
            return static_cast<int>(std::clamp(std::isnan(p) ? 0.0 : p, 0.0, double(res - 1)));
        };
        out.bytes = floodFillIsland(*click.coverage, texel(click.uv[0]), texel(click.uv[1]), res);
    }
    // The resolution is set only when there are bytes. In the triangle and part modes those bytes
    // can still all be zero.
    if (!out.bytes.empty())
        out.resolution = res;
    return out;
}

} // namespace tsln
