/*
 * Builds small test meshes as triangle lists in which each corner pushes its own vertex together
 * with the index that names it. The flat shapes are assembled through appendTriangle, directly or
 * by way of appendGrid, while the sphere pushes its corners itself to keep smooth normals.
 * Geometry has to be complete before finishMesh runs, because that step derives bounds, sub-meshes
 * and absent material names from what the mesh holds at that moment. Tangents, reversed winding
 * and OBJ text are separate passes over a mesh that is already built.
 */
#include "support/MeshFixtures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

namespace tsln::test {
namespace {

constexpr float kPi = 3.14159265358979323846f;

void normalize(float v[3])
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero, so a triangle without area gets a zero normal instead of NaNs.
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

Mesh::Vertex makeVertex(const float p[3], const float n[3], const float uv[2])
{
    Mesh::Vertex v;
    std::copy(p, p + 3, v.position);
    std::copy(n, n + 3, v.normal);
    std::copy(uv, uv + 2, v.uv);
    return v;
}

} // namespace

void appendTriangle(Mesh& mesh, const float p0[3], const float p1[3], const float p2[3],
                    const float uv0[2], const float uv1[2], const float uv2[2])
{
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    // Cross product e1 x e2, which points to the side from which the corners run
    // counter-clockwise. Corners (0,0,0), (1,0,0), (1,1,0) give e1 = (1,0,0), e2 = (1,1,0) and the
    // normal (0,0,1).
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    normalize(n);
    for (auto [p, uv] : {std::pair{p0, uv0}, std::pair{p1, uv1}, std::pair{p2, uv2}}) {
        // Taken before the vertex is pushed, so the size is the index of the vertex about to be
        // added.
        mesh.indices.push_back(uint32_t(mesh.vertices.size()));
        mesh.vertices.push_back(makeVertex(p, n, uv));
    }
}

// A non-empty triangleMaterials needs an entry for every triangle, as it is indexed without a
// check. A mesh without vertices keeps the inverted bounds set here and gets no sub-mesh.
void finishMesh(Mesh& mesh, const std::vector<uint32_t>& triangleMaterials)
{
    // From empty bounds, so that a mesh whose vertices moved since the last call shrinks too.
    std::fill(mesh.boundsMin, mesh.boundsMin + 3, FLT_MAX);
    std::fill(mesh.boundsMax, mesh.boundsMax + 3, -FLT_MAX);
    for (const Mesh::Vertex& v : mesh.vertices) {
        for (int a = 0; a < 3; ++a) {
            mesh.boundsMin[a] = std::min(mesh.boundsMin[a], v.position[a]);
            mesh.boundsMax[a] = std::max(mesh.boundsMax[a], v.position[a]);
        }
    }
    mesh.subMeshes.clear();
    const uint32_t triangles = uint32_t(mesh.indices.size() / 3);
    uint32_t maxMaterial = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t material = triangleMaterials.empty() ? 0u : triangleMaterials[t];
        maxMaterial = std::max(maxMaterial, material);
        // Only neighbouring triangles are merged: materials 0, 0, 1, 0 give three sub-meshes,
        // starting at indices 0, 6 and 9. Callers that want one sub-mesh per material must emit
        // their triangles grouped.
        if (mesh.subMeshes.empty() || mesh.subMeshes.back().materialIndex != material) {
            Mesh::SubMesh sub;
            sub.name = "part" + std::to_string(mesh.subMeshes.size());
            sub.firstIndex = t * 3;
            sub.materialIndex = material;
            mesh.subMeshes.push_back(sub);
        }
        mesh.subMeshes.back().indexCount += 3;
    }
    // Names set before the call are kept; only the gap up to the highest material used is filled,
    // so that every materialIndex has a name.
    while (mesh.materialNames.size() <= maxMaterial)
        mesh.materialNames.push_back("Material_" + std::to_string(mesh.materialNames.size()));
}

// Solves e1 = du1 * t + dv1 * b and e2 = du2 * t + dv2 * b for the directions in which u and v
// grow. The result is written per corner, so a vertex shared by two triangles would end up with
// the later one's tangent.
void assignTriangleTangents(Mesh& mesh)
{
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        Mesh::Vertex* v[3] = {&mesh.vertices[mesh.indices[i]], &mesh.vertices[mesh.indices[i + 1]],
                              &mesh.vertices[mesh.indices[i + 2]]};
        float e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = v[1]->position[k] - v[0]->position[k];
            e2[k] = v[2]->position[k] - v[0]->position[k];
        }
        const float du1 = v[1]->uv[0] - v[0]->uv[0], dv1 = v[1]->uv[1] - v[0]->uv[1];
        const float du2 = v[2]->uv[0] - v[0]->uv[0], dv2 = v[2]->uv[1] - v[0]->uv[1];
        const float det = du1 * dv2 - du2 * dv1;
        // The determinant is twice the signed UV area; near zero the divisions below would blow
        // up.
        if (std::abs(det) < 1e-12f)
            continue;
        float t[3], b[3];
        for (int k = 0; k < 3; ++k) {
            // For makeQuad's first triangle with default UVs, e1 = (1,0,0), e2 = (1,1,0), dv1 = 0,
            // the other differences and det are 1, so t = (1,0,0) and b = (0,1,0).
            t[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
            b[k] = (e2[k] * du1 - e1[k] * du2) / det;
        }
        // Only t needs unit length, since b is used just for the sign of a dot product.
        normalize(t);
        for (Mesh::Vertex* corner : v) {
            const float* n = corner->normal;
            const float nxt[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
            // A dot product of exactly zero counts as +1, so w is always one of the two signs.
            const float handedness = nxt[0] * b[0] + nxt[1] * b[1] + nxt[2] * b[2] < 0.0f ? -1.0f : 1.0f;
            std::copy(t, t + 3, corner->tangent);
            corner->tangent[3] = handedness;
        }
    }
}

std::shared_ptr<Mesh> makeQuad(float u0, float v0, float u1, float v1)
{
    auto mesh = std::make_shared<Mesh>();
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    // Both triangles share the diagonal p[0]-p[2] and run counter-clockwise seen from +Z. Swapping
    // u0 with u1 or v0 with v1 mirrors the UVs but leaves positions and normals alone.
    appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
    appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    mesh->sourcePath = "quad";
    finishMesh(*mesh);
    return mesh;
}

std::shared_ptr<Mesh> makeTwoIslandQuads()
{
    auto mesh = std::make_shared<Mesh>();
    // Each quad is 1 x 1 in space but 0.4 x 0.8 in UV, so u and v have different scales on the
    // surface.
    const auto quad = [&](float x0, float u0, float u1) {
        const float p[4][3] = {{x0, 0, 0}, {x0 + 1, 0, 0}, {x0 + 1, 1, 0}, {x0, 1, 0}};
        const float uv[4][2] = {{u0, 0.1f}, {u1, 0.1f}, {u1, 0.9f}, {u0, 0.9f}};
        appendTriangle(*mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        appendTriangle(*mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
    };
    quad(0.0f, 0.05f, 0.45f);
    quad(1.5f, 0.55f, 0.95f);
    finishMesh(*mesh);
    return mesh;
}

std::shared_ptr<Mesh> makeGriddedTwoMaterialCube(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    // Each face: origin corner, then the two in-plane axes chosen so that (a x b) is the outward normal.
    struct Face
    {
        float n[3], a[3], b[3];
        uint32_t material;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 0},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, 1},
    };
    // A negative count would add material entries below, 2 * cells * cells being positive, for
    // triangles the grid never emits.
    cells = std::max(cells, 1);
    std::vector<uint32_t> materials;
    // Faces are emitted grouped by material so each material forms one sub-mesh.
    for (uint32_t wanted : {0u, 1u}) {
        for (int f = 0; f < 6; ++f) {
            const Face& face = faces[f];
            if (face.material != wanted)
                continue;
            // The atlas cell follows the face's place in the table, not the order of emission.
            // Face 4 (+Z) gets column 1, row 1: u from about 0.353 to 0.647, v from 0.52 to 0.98.
            const float cellU = float(f % 3) / 3.0f, cellV = float(f / 3) / 2.0f;
            const float margin = 0.02f;
            const float u0 = cellU + margin, u1 = cellU + 1.0f / 3.0f - margin;
            const float v0 = cellV + margin, v1 = cellV + 0.5f - margin;
            float origin[3], axisU[3], axisV[3];
            for (int k = 0; k < 3; ++k) {
                // The corner where both in-plane axes are at -1; for +X this is (1,-1,1). The axes
                // are doubled because a face spans -1 to 1.
                origin[k] = face.n[k] - face.a[k] - face.b[k];
                axisU[k] = 2.0f * face.a[k];
                axisV[k] = 2.0f * face.b[k];
            }
            // Marks where this face starts, so the remapping below leaves the UVs of earlier faces
            // alone.
            const std::size_t first = mesh->vertices.size();
            appendGrid(*mesh, origin, axisU, axisV, cells);
            // The grid's UV square into the face's cell; the ends land exactly on the margins.
            for (std::size_t i = first; i < mesh->vertices.size(); ++i) {
                float* uv = mesh->vertices[i].uv;
                uv[0] = (1.0f - uv[0]) * u0 + uv[0] * u1;
                uv[1] = (1.0f - uv[1]) * v0 + uv[1] * v1;
            }
            // Must match the two triangles per cell that appendGrid emits, because finishMesh
            // looks materials up by triangle number.
            materials.insert(materials.end(), std::size_t(2 * cells * cells), face.material);
        }
    }
    mesh->materialNames = {"Mat_A", "Mat_B"};
    mesh->sourcePath = "cube";
    finishMesh(*mesh, materials);
    return mesh;
}

std::shared_ptr<Mesh> makeTwoMaterialCube()
{
    return makeGriddedTwoMaterialCube(1);
}

// Emits 2 * segments * (rings - 1) triangles, 528 with the defaults. A single ring leaves nothing,
// as both its triangles per segment collapse at the poles.
std::shared_ptr<Mesh> makeUvSphere(float radius, int segments, int rings)
{
    auto mesh = std::make_shared<Mesh>();
    auto point = [&](int s, int r, float p[3], float n[3], float uv[2]) {
        const float theta = float(r) / float(rings) * kPi;          // 0 at the north pole
        const float phi = float(s) / float(segments) * 2.0f * kPi;  // longitude
        n[0] = std::sin(theta) * std::cos(phi);
        n[1] = std::cos(theta);
        // The minus sign makes longitude run to the right as seen from outside, which turns the
        // corner order used below outward.
        n[2] = -std::sin(theta) * std::sin(phi);
        for (int k = 0; k < 3; ++k)
            p[k] = radius * n[k];
        // The last column reaches u = 1 at the place where the first has u = 0, so no triangle
        // spans the texture backwards at the seam.
        uv[0] = float(s) / float(segments);
        uv[1] = 1.0f - float(r) / float(rings);
    };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            float p[4][3], n[4][3], uv[4][2];
            point(s, r, p[0], n[0], uv[0]);
            point(s, r + 1, p[1], n[1], uv[1]);
            point(s + 1, r + 1, p[2], n[2], uv[2]);
            point(s + 1, r, p[3], n[3], uv[3]);
            const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& t : tris) {
                // In the first ring corners 0 and 3 both sit on the north pole, which flattens {0,
                // 2, 3}; in the last, corners 1 and 2 meet at the south pole, which flattens {0,
                // 1, 2}.
                if ((r == 0 && t[0] == 0 && t[2] == 3) || (r == rings - 1 && t[1] == 1 && t[2] == 2))
                    continue; // degenerate triangles at the poles
                for (int c : t) {
                    mesh->indices.push_back(uint32_t(mesh->vertices.size()));
                    mesh->vertices.push_back(makeVertex(p[c], n[c], uv[c]));
                }
            }
        }
    }
    mesh->sourcePath = "sphere";
    finishMesh(*mesh);
    return mesh;
}

// With cells at zero or below the loops don't run, so nothing is appended and the division is
// never reached.
void appendGrid(Mesh& mesh, const float origin[3], const float axisU[3], const float axisV[3], int cells)
{
    // Each point is computed from its grid numbers rather than by adding steps, so cells that meet
    // at a corner get identical coordinates there.
    auto point = [&](int i, int j, float p[3], float uv[2]) {
        uv[0] = float(i) / float(cells);
        uv[1] = float(j) / float(cells);
        for (int k = 0; k < 3; ++k)
            p[k] = origin[k] + uv[0] * axisU[k] + uv[1] * axisV[k];
    };
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            float p[4][3], uv[4][2];
            point(i, j, p[0], uv[0]);
            point(i + 1, j, p[1], uv[1]);
            point(i + 1, j + 1, p[2], uv[2]);
            point(i, j + 1, p[3], uv[3]);
            appendTriangle(mesh, p[0], p[1], p[2], uv[0], uv[1], uv[2]);
            appendTriangle(mesh, p[0], p[2], p[3], uv[0], uv[2], uv[3]);
        }
    }
}

std::shared_ptr<Mesh> makePlaneGrid(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    const float origin[3] = {0, 0, 0}, axisU[3] = {1, 0, 0}, axisV[3] = {0, 1, 0};
    appendGrid(*mesh, origin, axisU, axisV, cells);
    mesh->sourcePath = "plane";
    finishMesh(*mesh);
    return mesh;
}

std::shared_ptr<Mesh> makeGridCube(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    // Per face: the corner at (-1, -1) of its in-plane axes, and edge vectors whose cross product
    // points outward.
    const float faces[6][3][3] = {
        {{1, -1, 1}, {0, 0, -2}, {0, 2, 0}},   {{-1, -1, -1}, {0, 0, 2}, {0, 2, 0}},
        {{-1, 1, 1}, {2, 0, 0}, {0, 0, -2}},   {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
        {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}},   {{1, -1, -1}, {-2, 0, 0}, {0, 2, 0}},
    };
    // Every face keeps the grid's full 0..1 UV square, so the six faces overlap in UV space,
    // unlike those of the two-material cube.
    for (const auto& face : faces)
        appendGrid(*mesh, face[0], face[1], face[2], cells);
    mesh->sourcePath = "gridcube";
    finishMesh(*mesh);
    return mesh;
}

// Only indices move, so afterwards they read 0, 2, 1, ... and code that walks the vertices in
// storage order still sees the old winding. A second call restores the mesh.
void reverseWinding(Mesh& mesh)
{
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
}

QByteArray meshObj(const Mesh& mesh, const std::vector<std::string>& objectNames)
{
    QByteArray text;
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    auto number = [](float f) { return QByteArray::number(double(f), 'g', 9); };
    for (const Mesh::Vertex& v : mesh.vertices) {
        text += "v " + number(v.position[0]) + ' ' + number(v.position[1]) + ' ' + number(v.position[2]) + '\n';
        text += "vt " + number(v.uv[0]) + ' ' + number(v.uv[1]) + '\n';
        text += "vn " + number(v.normal[0]) + ' ' + number(v.normal[1]) + ' ' + number(v.normal[2]) + '\n';
    }
    // Faces are written per sub-mesh, so a mesh that has not been through finishMesh yields
    // vertices without faces.
    for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
        const Mesh::SubMesh& sub = mesh.subMeshes[s];
        if (!objectNames.empty())
            text += "o " + QByteArray::fromStdString(s < objectNames.size() ? objectNames[s] : sub.name) + '\n';
        text += "usemtl " + QByteArray::fromStdString(mesh.materialNames.at(sub.materialIndex)) + '\n';
        for (uint32_t i = sub.firstIndex; i + 2 < sub.firstIndex + sub.indexCount; i += 3) {
            text += 'f';
            for (int k = 0; k < 3; ++k) {
                // OBJ counts from 1, and each vertex wrote one v, vt and vn, so one number serves
                // all three: the first triangle of an unreversed fixture becomes "f 1/1/1 2/2/2
                // 3/3/3".
                const QByteArray n = QByteArray::number(mesh.indices[i + k] + 1);
                text += ' ' + n + '/' + n + '/' + n;
            }
            text += '\n';
        }
    }
    return text;
}

} // namespace tsln::test
