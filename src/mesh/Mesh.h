#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

// A loaded mesh: created once by the loader, then shared read-only (std::shared_ptr<const Mesh>).
// Positions and normals are in world space; the renderer draws it with an identity model matrix.
struct Mesh
{
    // Uploaded unchanged as the renderer's vertex buffer (stride 64): keep the layout exact.
    struct Vertex
    {
        float position[3] = {0.0f, 0.0f, 0.0f};
        float normal[3] = {0.0f, 0.0f, 0.0f};
        float tangent[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // xyz tangent, w bitangent sign (+1 or -1)
        float uv[2] = {0.0f, 0.0f};
        float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    };

    struct SubMesh
    {
        std::string name;
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;
        uint32_t materialIndex = 0;
    };

    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<SubMesh> subMeshes;
    std::vector<std::string> materialNames;
    float boundsMin[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float boundsMax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    std::string sourcePath;
};

static_assert(sizeof(Mesh::Vertex) == 64, "Mesh::Vertex is uploaded raw with stride 64");
static_assert(offsetof(Mesh::Vertex, position) == 0);
static_assert(offsetof(Mesh::Vertex, normal) == 12);
static_assert(offsetof(Mesh::Vertex, tangent) == 24);
static_assert(offsetof(Mesh::Vertex, uv) == 40);
static_assert(offsetof(Mesh::Vertex, color) == 48);

} // namespace tsln
