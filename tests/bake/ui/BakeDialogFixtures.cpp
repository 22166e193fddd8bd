/*
 * Builds the shared inputs of the bake dialog tests: a mesh of named quads, the same quads as OBJ
 * bytes, and a project with matching texture sets.
 */
#include "BakeDialogFixtures.h"

#include "model/TextureSet.h"
#include "support/MeshFixtures.h"

namespace tsln::test {

std::shared_ptr<Mesh> namedParts(const std::vector<std::string>& names)
{
    auto mesh = std::make_shared<Mesh>();
    std::vector<uint32_t> materials;
    // Each part gets its own column of UV space, so no two overlap; with two names cell is 0.5 and
    // part 1 spans u 0.5 to 0.95. The empty case avoids dividing by zero.
    const float cell = names.empty() ? 1.0f : 1.0f / float(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const float x = float(i) * 1.5f;
        const float p[4][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}};
        const float u0 = float(i) * cell, u1 = u0 + cell * 0.9f;
        const float uv[4][2] = {{u0, 0.05f}, {u1, 0.05f}, {u1, 0.95f}, {u0, 0.95f}};
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        // One entry per triangle, hence two per quad; the distinct values exist only to force the
        // split and are reset to 0 below.
        materials.push_back(uint32_t(i));
        materials.push_back(uint32_t(i));
    }
    // One sub-mesh per part (finishMesh splits at material changes), all of material 0.
    finishMesh(*mesh, materials);
    for (size_t i = 0; i < mesh->subMeshes.size(); ++i) {
        mesh->subMeshes[i].name = names[i];
        mesh->subMeshes[i].materialIndex = 0;
    }
    mesh->materialNames = {"Material"};
    return mesh;
}

QByteArray namedPartsObj(const std::vector<std::string>& names, float z)
{
    const std::shared_ptr<Mesh> mesh = namedParts(names);
    // The mesh was freshly built by this call, so moving its vertices affects no other caller.
    for (Mesh::Vertex& v : mesh->vertices)
        v.position[2] += z;
    return meshObj(*mesh, names);
}

std::unique_ptr<Project> projectWithSets(const std::vector<std::string>& names, int resolution)
{
    auto project = std::make_unique<Project>();
    for (const std::string& name : names)
        project->textureSets.push_back(TextureSet::makeWithChannels(name, resolution, {ChannelKind::BaseColor}));
    // With no sets, -1 stands for no active set, since index 0 would be out of range.
    project->activeTextureSetIndex = names.empty() ? -1 : 0;
    return project;
}

} // namespace tsln::test
