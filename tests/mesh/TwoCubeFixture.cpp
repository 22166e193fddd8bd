#include "TwoCubeFixture.h"

#include "mesh/UvRaster.h"
#include "support/MeshFixtures.h"

namespace tsln::test {

std::shared_ptr<Mesh> makeSmallCubeBesideLargeOne(bool bigCube)
{
    // The atlas cube has edge 2 around the origin: halved it is the unit cube, times 50 it is the
    // large one, moved to sit beside it.
    const auto atlasCube = makeTwoMaterialCube();
    auto mesh = std::make_shared<Mesh>();
    std::vector<uint32_t> materials;
    for (int part = 0; part < (bigCube ? 2 : 1); ++part) {
        const float scale = part == 0 ? 0.5f : 50.0f;
        const float shiftX = part == 0 ? 0.0f : 51.0f;
        for (Mesh::Vertex v : atlasCube->vertices) {
            for (float& c : v.position)
                c *= scale;
            v.position[0] += shiftX;
            mesh->indices.push_back(uint32_t(mesh->vertices.size()));
            mesh->vertices.push_back(v);
        }
        materials.insert(materials.end(), atlasCube->indices.size() / 3, uint32_t(part));
    }
    mesh->sourcePath = bigCube ? "small-and-large-cube" : "small-cube";
    finishMesh(*mesh, materials);
    return mesh;
}

SetPlanes rasteriseSet(const Mesh& mesh, int resolution, int set)
{
    SetPlanes planes;
    UvRasterOutputs outputs;
    outputs.coverageMask = &planes.mask;
    outputs.worldPos = &planes.positions;
    computeUvRaster(mesh, resolution, set, outputs);
    return planes;
}

} // namespace tsln::test
