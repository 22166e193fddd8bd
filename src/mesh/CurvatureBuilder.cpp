#include "mesh/CurvatureBuilder.h"

#include "mesh/CellTable.h"
#include "mesh/WeldKey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace tsln::CurvatureBuilder {
namespace {

struct Welded
{
    float position[3];
    float normal[3];
};

// Neighbour lists in the order in which each edge first occurs. Whether an edge is known is read
// from the shorter of its two lists while that is short (the common case: valences are small);
// edges at vertices with long lists (the centre of a fan of many thousand triangles) are also kept
// in a table, so that every edge costs about the same whatever the valence.
class AdjacencyBuilder
{
public:
    explicit AdjacencyBuilder(size_t vertexCount) : lists_(vertexCount) {}

    void link(uint32_t a, uint32_t b)
    {
        if (a == b || known(a, b))
            return; // a degenerate edge between welded-equal corners, or one seen before
        lists_[a].push_back(b);
        lists_[b].push_back(a);
        noteLong(a, b);
        noteLong(b, a);
    }

    std::vector<std::vector<uint32_t>> take() { return std::move(lists_); }

private:
    static constexpr size_t kShort = 24;

    static uint64_t key(uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); }

    bool known(uint32_t a, uint32_t b) const
    {
        const bool aShorter = lists_[a].size() <= lists_[b].size();
        const std::vector<uint32_t>& list = lists_[aShorter ? a : b];
        if (list.size() <= kShort)
            return std::find(list.begin(), list.end(), aShorter ? b : a) != list.end();
        return longEdges_.find(key(a, b)) != CellTable::kMissing; // both lists are long
    }

    // Keeps every edge of a vertex with a long list in the table, from the moment its list grows long.
    void noteLong(uint32_t v, uint32_t added)
    {
        const std::vector<uint32_t>& list = lists_[v];
        if (list.size() == kShort + 1) {
            for (uint32_t n : list)
                longEdges_.findOrInsert(key(v, n), 0);
        } else if (list.size() > kShort + 1) {
            longEdges_.findOrInsert(key(v, added), 0);
        }
    }

    std::vector<std::vector<uint32_t>> lists_;
    CellTable longEdges_;
};

} // namespace

std::vector<float> computePerVertex(const Mesh& mesh, int smoothPasses)
{
    std::vector<float> result(mesh.vertices.size(), 0.0f);
    if (mesh.indices.size() < 3 || mesh.vertices.empty())
        return result;
    const double diagonal = boundsDiagonal(mesh);
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        return result;
    const double scale = 1.0 / (diagonal * 1e-5);

    // Weld vertices that share a grid point, numbering welded vertices in order of first occurrence.
    std::vector<uint32_t> weldOf(mesh.vertices.size());
    std::vector<Welded> welded;
    std::unordered_map<WeldKey, uint32_t, WeldKeyHash> weldIndex;
    weldIndex.reserve(mesh.vertices.size());
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Mesh::Vertex& vertex = mesh.vertices[v];
        // A grid step of a hundred-thousandth of the model's diagonal.
        const WeldKey key = weldKeyOf(vertex.position, scale);
        const auto [it, inserted] = weldIndex.try_emplace(key, uint32_t(welded.size()));
        if (inserted) {
            Welded w;
            std::copy(vertex.position, vertex.position + 3, w.position);
            std::copy(vertex.normal, vertex.normal + 3, w.normal);
            welded.push_back(w);
        } else {
            float* n = welded[it->second].normal;
            for (int k = 0; k < 3; ++k)
                n[k] += vertex.normal[k];
        }
        weldOf[v] = it->second;
    }
    for (Welded& w : welded) {
        const float len = std::sqrt(w.normal[0] * w.normal[0] + w.normal[1] * w.normal[1] + w.normal[2] * w.normal[2]);
        if (len > 1e-12f) {
            for (float& c : w.normal)
                c /= len;
        }
    }

    const size_t triangles = mesh.indices.size() / 3;
    AdjacencyBuilder builder(welded.size());
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = weldOf[mesh.indices[3 * t]];
        const uint32_t b = weldOf[mesh.indices[3 * t + 1]];
        const uint32_t c = weldOf[mesh.indices[3 * t + 2]];
        builder.link(a, b);
        builder.link(b, c);
        builder.link(a, c);
    }
    const std::vector<std::vector<uint32_t>> adjacency = builder.take();

    // Mean cosine between the vertex normal and the directions to its neighbours, negated: the
    // neighbours of a convex vertex lie below its tangent plane.
    std::vector<float> kappa(welded.size(), 0.0f);
    for (size_t i = 0; i < welded.size(); ++i) {
        const Welded& wi = welded[i];
        float sum = 0.0f;
        int used = 0;
        for (uint32_t j : adjacency[i]) {
            const float d[3] = {welded[j].position[0] - wi.position[0], welded[j].position[1] - wi.position[1],
                                welded[j].position[2] - wi.position[2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len < 1e-12f)
                continue;
            sum += (d[0] * wi.normal[0] + d[1] * wi.normal[1] + d[2] * wi.normal[2]) / len;
            ++used;
        }
        kappa[i] = used > 0 ? -sum / float(used) : 0.0f;
    }

    std::vector<float> next(kappa.size());
    for (int pass = 0; pass < smoothPasses; ++pass) {
        for (size_t i = 0; i < kappa.size(); ++i) {
            float sum = kappa[i];
            for (uint32_t j : adjacency[i])
                sum += kappa[j];
            next[i] = sum / float(adjacency[i].size() + 1);
        }
        kappa.swap(next);
    }

    for (size_t v = 0; v < result.size(); ++v)
        result[v] = kappa[weldOf[v]];
    return result;
}

} // namespace tsln::CurvatureBuilder
