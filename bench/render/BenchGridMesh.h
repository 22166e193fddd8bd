#pragma once

#include "mesh/Mesh.h"

#include <memory>
#include <utility>

namespace tsln::bench {

// One sub-mesh of material 0 over every index, and the unit square's bounds.
inline void finishUvGrid(Mesh& mesh)
{
    mesh.subMeshes.push_back({"grid", 0, uint32_t(mesh.indices.size()), 0});
    mesh.materialNames = {"Material"};
    for (int k = 0; k < 3; ++k) {
        mesh.boundsMin[k] = 0.0f;
        mesh.boundsMax[k] = k < 2 ? 1.0f : 0.0f;
    }
}

// The unit square in the XY plane (z = 0, normal +Z) as cells x cells quads of two triangles, in
// the paint-mesh form (one vertex per corner), with UV equal to x and y and its bounds set.
inline std::shared_ptr<Mesh> makeUvGridMesh(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    auto vertex = [cells](int i, int j) {
        Mesh::Vertex v;
        v.position[0] = v.uv[0] = float(i) / float(cells);
        v.position[1] = v.uv[1] = float(j) / float(cells);
        v.normal[2] = 1.0f;
        return v;
    };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
            for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}) {
                mesh->indices.push_back(uint32_t(mesh->vertices.size()));
                mesh->vertices.push_back(vertex(i + a, j + b));
            }
    finishUvGrid(*mesh);
    return mesh;
}

// The same square with corners shared between cells (one vertex per grid point), for grids of a
// million triangles whose per-corner form would not be worth its memory.
inline std::shared_ptr<Mesh> makeSharedUvGridMesh(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    const int side = cells + 1;
    mesh->vertices.reserve(size_t(side) * size_t(side));
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            Mesh::Vertex v;
            v.position[0] = v.uv[0] = float(i) / float(cells);
            v.position[1] = v.uv[1] = float(j) / float(cells);
            v.normal[2] = 1.0f;
            mesh->vertices.push_back(v);
        }
    mesh->indices.reserve(size_t(cells) * size_t(cells) * 6);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const uint32_t a = uint32_t(j * side + i), b = a + 1, c = a + uint32_t(side) + 1, d = a + uint32_t(side);
            mesh->indices.insert(mesh->indices.end(), {a, b, c, a, c, d});
        }
    finishUvGrid(*mesh);
    return mesh;
}

} // namespace tsln::bench
