#pragma once

#include "mesh/Mesh.h"

#include <memory>
#include <utility>

namespace tsln::bench {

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
    mesh->subMeshes.push_back({"grid", 0, uint32_t(mesh->indices.size()), 0});
    mesh->materialNames = {"Material"};
    for (int k = 0; k < 3; ++k) {
        mesh->boundsMin[k] = 0.0f;
        mesh->boundsMax[k] = k < 2 ? 1.0f : 0.0f;
    }
    return mesh;
}

} // namespace tsln::bench
