#include "mesh/MeshLoader.h"

#include "mesh/MikkTSpace.h"

#include <QtGlobal>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

namespace tsln::MeshLoader {
namespace {

constexpr unsigned kPaintFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals
                                 | aiProcess_ImproveCacheLocality | aiProcess_FlipUVs | aiProcess_GlobalScale
                                 | aiProcess_GenBoundingBoxes;
constexpr unsigned kHighPolyFlags = kPaintFlags & ~unsigned(aiProcess_JoinIdenticalVertices | aiProcess_ImproveCacheLocality);
static_assert(kPaintFlags == 0x8880084au);
static_assert(kHighPolyFlags == 0x88800048u);

bool isFbxPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    const char* ext = path.c_str() + path.size() - 4;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 'f' && lower(ext[2]) == 'b' && lower(ext[3]) == 'x';
}

std::shared_ptr<Mesh> newMesh(const std::string& path)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->sourcePath = path;
    return mesh;
}

void widenBounds(Mesh& mesh, const float p[3])
{
    for (int a = 0; a < 3; ++a) {
        mesh.boundsMin[a] = std::min(mesh.boundsMin[a], p[a]);
        mesh.boundsMax[a] = std::max(mesh.boundsMax[a], p[a]);
    }
}

// Inverse transpose of the upper-left 3x3 of m. A singular transform keeps the cofactors alone,
// which still point the surviving normals the right way before they are normalised.
aiMatrix3x3 normalMatrix(const aiMatrix4x4& m)
{
    const double a = m.a1, b = m.a2, c = m.a3;
    const double d = m.b1, e = m.b2, f = m.b3;
    const double g = m.c1, h = m.c2, i = m.c3;
    const double cof[3][3] = {{e * i - f * h, f * g - d * i, d * h - e * g},
                              {c * h - b * i, a * i - c * g, b * g - a * h},
                              {b * f - c * e, c * d - a * f, a * e - b * d}};
    const double det = a * cof[0][0] + b * cof[0][1] + c * cof[0][2];
    const double s = det != 0.0 ? 1.0 / det : 1.0;
    // inverse = transpose(cof) / det, so its transpose is cof / det.
    return aiMatrix3x3(float(cof[0][0] * s), float(cof[0][1] * s), float(cof[0][2] * s),
                       float(cof[1][0] * s), float(cof[1][1] * s), float(cof[1][2] * s),
                       float(cof[2][0] * s), float(cof[2][1] * s), float(cof[2][2] * s));
}

void logLoaded(const std::string& path, const Mesh& mesh)
{
    qWarning("MeshLoader: '%s' -> %zu sub-mesh(es), %zu material(s), %u tris", path.c_str(), mesh.subMeshes.size(),
             mesh.materialNames.size(), unsigned(mesh.indices.size() / 3));
    for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
        const Mesh::SubMesh& sub = mesh.subMeshes[s];
        qWarning("  sub-mesh[%zu] name='%s' mat=%u tris=%u", s, sub.name.c_str(), sub.materialIndex,
                 sub.indexCount / 3);
    }
}

bool sceneHasUvs(const aiScene* scene)
{
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        if (scene->mMeshes[m]->HasTextureCoords(0))
            return true;
    return false;
}

// Mikkelsen tangent callbacks over a mesh that is already one vertex per corner.
Mesh& meshOf(const MikkTSpace::Context* c) { return *static_cast<Mesh*>(c->userData); }

const MikkTSpace::Interface kMeshTangentInterface = {
    [](const MikkTSpace::Context* c) { return int(meshOf(c).vertices.size() / 3); },
    [](const MikkTSpace::Context*, int) { return 3; },
    [](const MikkTSpace::Context* c, float out[3], int f, int v) {
        std::copy_n(meshOf(c).vertices[size_t(f) * 3 + size_t(v)].position, 3, out);
    },
    [](const MikkTSpace::Context* c, float out[3], int f, int v) {
        std::copy_n(meshOf(c).vertices[size_t(f) * 3 + size_t(v)].normal, 3, out);
    },
    [](const MikkTSpace::Context* c, float out[2], int f, int v) {
        std::copy_n(meshOf(c).vertices[size_t(f) * 3 + size_t(v)].uv, 2, out);
    },
    [](const MikkTSpace::Context* c, const float t[3], float sign, int f, int v) {
        float* dst = meshOf(c).vertices[size_t(f) * 3 + size_t(v)].tangent;
        dst[0] = t[0];
        dst[1] = t[1];
        dst[2] = t[2];
        dst[3] = sign;
    },
};

} // namespace

void unindexAndRunMikktspace(Mesh& mesh)
{
    const size_t cornerCount = mesh.indices.size() - mesh.indices.size() % 3;
    std::vector<Mesh::Vertex> expanded;
    expanded.reserve(cornerCount);
    for (size_t k = 0; k < cornerCount; ++k)
        expanded.push_back(mesh.vertices[mesh.indices[k]]);
    mesh.vertices.swap(expanded);
    mesh.indices.resize(mesh.vertices.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);

    // On failure the tangents simply stay at their defaults.
    const MikkTSpace::Context context{&kMeshTangentInterface, &mesh};
    MikkTSpace::genTangSpaceDefault(&context);
}

void processNode(const aiNode* node, const aiScene* scene, const aiMatrix4x4& parentTransform, Mesh& mesh)
{
    const aiMatrix4x4 transform = parentTransform * node->mTransformation;
    const aiMatrix3x3 normals = normalMatrix(transform);
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const aiMesh* src = scene->mMeshes[node->mMeshes[k]];
        if (src->mNumVertices == 0)
            continue;
        Mesh::SubMesh sub;
        sub.name = src->mName.C_Str();
        sub.firstIndex = uint32_t(mesh.indices.size());
        sub.materialIndex = src->mMaterialIndex;
        const uint32_t base = uint32_t(mesh.vertices.size());
        mesh.vertices.reserve(mesh.vertices.size() + src->mNumVertices);
        for (unsigned v = 0; v < src->mNumVertices; ++v) {
            Mesh::Vertex out;
            const aiVector3D p = transform * src->mVertices[v];
            out.position[0] = p.x;
            out.position[1] = p.y;
            out.position[2] = p.z;
            if (src->mNormals) {
                aiVector3D n = normals * src->mNormals[v];
                const float len = n.Length();
                if (len != 0.0f)
                    n /= len;
                out.normal[0] = n.x;
                out.normal[1] = n.y;
                out.normal[2] = n.z;
            }
            if (src->mTextureCoords[0]) {
                out.uv[0] = src->mTextureCoords[0][v].x;
                out.uv[1] = src->mTextureCoords[0][v].y;
            }
            if (src->mColors[0]) {
                const aiColor4D& c = src->mColors[0][v];
                out.color[0] = c.r;
                out.color[1] = c.g;
                out.color[2] = c.b;
                out.color[3] = c.a;
            }
            widenBounds(mesh, out.position);
            mesh.vertices.push_back(out);
        }
        for (unsigned f = 0; f < src->mNumFaces; ++f) {
            const aiFace& face = src->mFaces[f];
            if (face.mNumIndices != 3)
                continue; // points and lines
            mesh.indices.push_back(base + face.mIndices[0]);
            mesh.indices.push_back(base + face.mIndices[1]);
            mesh.indices.push_back(base + face.mIndices[2]);
        }
        sub.indexCount = uint32_t(mesh.indices.size()) - sub.firstIndex;
        mesh.subMeshes.push_back(std::move(sub));
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        processNode(node->mChildren[c], scene, transform, mesh);
}

std::shared_ptr<Mesh> loadWithAssimp(const std::string& path, std::string& error, bool highPoly)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, highPoly ? kHighPolyFlags : kPaintFlags);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) {
        error = importer.GetErrorString();
        if (error.empty())
            error = "The file could not be read as a mesh";
        return nullptr;
    }

    auto mesh = newMesh(path);
    processNode(scene->mRootNode, scene, aiMatrix4x4(), *mesh);
    // A file whose parts are all points or lines has nothing to paint or bake against.
    if (mesh->vertices.empty() || mesh->indices.empty()) {
        error = "Mesh contains no geometry";
        return nullptr;
    }

    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString name;
        if (scene->mMaterials[i]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
            mesh->materialNames.emplace_back(name.C_Str());
        else
            mesh->materialNames.push_back("Material_" + std::to_string(i));
    }
    if (mesh->materialNames.empty())
        mesh->materialNames.emplace_back("DefaultMaterial");

    if (!highPoly) {
        if (!sceneHasUvs(scene))
            qWarning("MeshLoader: '%s' has no texture coordinates; every UV is (0, 0)", path.c_str());
        unindexAndRunMikktspace(*mesh);
    }
    return mesh;
}

std::shared_ptr<Mesh> loadWithUfbx(const std::string& path, std::string& error, bool highPoly)
{
    (void)highPoly;
    error = "FBX files cannot be read yet: '" + path + "'";
    return nullptr;
}

std::shared_ptr<Mesh> load(const std::string& path, std::string& error, bool highPoly)
{
    std::shared_ptr<Mesh> mesh;
    try {
        mesh = isFbxPath(path) ? loadWithUfbx(path, error, highPoly) : loadWithAssimp(path, error, highPoly);
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to load the mesh";
        return nullptr;
    }
    if (mesh)
        logLoaded(path, *mesh);
    return mesh;
}

} // namespace tsln::MeshLoader
