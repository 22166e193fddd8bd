#include "mesh/MeshLoader.h"

#include "mesh/AssimpReader.h"
#include "mesh/ImportGuard.h"
#include "mesh/MikkTSpace.h"
#include "mesh/ParallelFor.h"
#include "mesh/PartWinding.h"

#include <QString>
#include <QtGlobal>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <numeric>
#include <vector>

namespace tsln::MeshLoader {
namespace {

// The scene is validated before any other step runs: the later steps trust its indices and counts
// and crash or assert on a damaged file otherwise.
constexpr unsigned kPaintFlags = aiProcess_ValidateDataStructure | aiProcess_Triangulate
                                 | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals
                                 | aiProcess_ImproveCacheLocality | aiProcess_FlipUVs | aiProcess_GlobalScale
                                 | aiProcess_GenBoundingBoxes;
constexpr unsigned kHighPolyFlags = kPaintFlags & ~unsigned(aiProcess_JoinIdenticalVertices | aiProcess_ImproveCacheLocality);
static_assert(kPaintFlags == 0x88800c4au);
static_assert(kHighPolyFlags == 0x88800448u);

bool hasSuffix(const std::string& path, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (path.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k) {
        const char c = path[path.size() - n + k];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[k])
            return false;
    }
    return true;
}

bool isFbxPath(const std::string& path)
{
    return hasSuffix(path, ".fbx");
}

std::shared_ptr<Mesh> newMesh(const std::string& path)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->sourcePath = path;
    return mesh;
}

// The glTF reader appends a default material of its own, without a name, after the file's
// materials, whether or not a primitive goes without one.
bool lastMaterialIsReaders(const aiScene* scene, const std::string& path)
{
    return scene->mNumMaterials > 0 && (hasSuffix(path, ".gltf") || hasSuffix(path, ".glb"));
}

// The scene's material names, a made-up name for an unnamed one, the reader's default name for the
// material the reader made up, and one default material when the file has none.
void readMaterialNames(const aiScene* scene, const std::string& path, Mesh& mesh)
{
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString name;
        if (scene->mMaterials[i]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
            mesh.materialNames.emplace_back(name.C_Str());
        else if (i + 1 == scene->mNumMaterials && lastMaterialIsReaders(scene, path))
            mesh.materialNames.emplace_back(AI_DEFAULT_MATERIAL_NAME);
        else
            mesh.materialNames.push_back("Material_" + std::to_string(i));
    }
    if (mesh.materialNames.empty())
        mesh.materialNames.emplace_back(AI_DEFAULT_MATERIAL_NAME);
}

void widenBounds(Mesh& mesh, const float p[3])
{
    for (int a = 0; a < 3; ++a) {
        mesh.boundsMin[a] = std::min(mesh.boundsMin[a], p[a]);
        mesh.boundsMax[a] = std::max(mesh.boundsMax[a], p[a]);
    }
}

// UV set 0 and colour set 0 where the mesh has them; the vertex defaults otherwise.
void copyUvAndColour(const aiMesh& src, unsigned v, Mesh::Vertex& out)
{
    if (src.mTextureCoords[0]) {
        out.uv[0] = src.mTextureCoords[0][v].x;
        out.uv[1] = src.mTextureCoords[0][v].y;
    }
    if (src.mColors[0]) {
        const aiColor4D& c = src.mColors[0][v];
        out.color[0] = c.r;
        out.color[1] = c.g;
        out.color[2] = c.b;
        out.color[3] = c.a;
    }
}

// Row-major 4x4 in double precision, applied to column vectors (as Assimp's matrices are).
struct Mat4
{
    std::array<double, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double at(int r, int c) const { return m[size_t(r * 4 + c)]; }
    double& at(int r, int c) { return m[size_t(r * 4 + c)]; }
};

Mat4 toMat4(const aiMatrix4x4& a)
{
    Mat4 r;
    const float* src = &a.a1;
    for (int k = 0; k < 16; ++k)
        r.m[size_t(k)] = src[k];
    return r;
}

// Inverse transpose of the upper-left 3x3 (cofactors over the determinant). A singular transform
// keeps the cofactors alone, which still point the surviving normals the right way before they
// are normalised.
std::array<double, 9> normalMatrix(const Mat4& t)
{
    const double a = t.at(0, 0), b = t.at(0, 1), c = t.at(0, 2);
    const double d = t.at(1, 0), e = t.at(1, 1), f = t.at(1, 2);
    const double g = t.at(2, 0), h = t.at(2, 1), i = t.at(2, 2);
    std::array<double, 9> cof = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                                 b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    const double det = a * cof[0] + b * cof[1] + c * cof[2];
    if (det != 0.0)
        for (double& v : cof)
            v /= det;
    return cof;
}

// A transform that mirrors (negative determinant) turns each triangle's winding around relative to
// its transformed normals; its triangles are appended with their last two corners swapped, so that
// they still face their normals and one-sided ray casts and tangent handedness stay right.
bool mirrors(const Mat4& t)
{
    const double det = t.at(0, 0) * (t.at(1, 1) * t.at(2, 2) - t.at(1, 2) * t.at(2, 1))
                       - t.at(0, 1) * (t.at(1, 0) * t.at(2, 2) - t.at(1, 2) * t.at(2, 0))
                       + t.at(0, 2) * (t.at(1, 0) * t.at(2, 1) - t.at(1, 1) * t.at(2, 0));
    return det < 0.0;
}

constexpr unsigned kCornerOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};

// A mesh's material slot, or slot 0 when the file names one that does not exist (a scene without
// materials has the single default slot).
uint32_t materialSlot(const aiMesh& src, const aiScene& scene)
{
    return src.mMaterialIndex < std::max(1u, scene.mNumMaterials) ? src.mMaterialIndex : 0u;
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

// Parts wound against their own normals (clockwise seen from outside, with outward normals) are
// turned around, as mirrored nodes are, so that the view's culling and the paint agree on their front.
void orientPartsToNormals(const std::string& path, Mesh& mesh)
{
    const size_t turned = PartWinding::orientToNormals(mesh);
    if (turned > 0)
        qWarning("MeshLoader: '%s' has %zu part(s) wound against their normals; their winding was turned",
                 path.c_str(), turned);
}

bool sceneHasUvs(const aiScene* scene)
{
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        if (scene->mMeshes[m]->HasTextureCoords(0))
            return true;
    return false;
}

// One vertex per corner with generated tangents, saying so when the file gave no UVs to paint by.
void toPaintForm(const aiScene* scene, const std::string& path, Mesh& mesh)
{
    if (!sceneHasUvs(scene))
        qWarning("MeshLoader: '%s' has no texture coordinates; every UV is (0, 0)", path.c_str());
    unindexAndRunMikktspace(mesh);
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


// ---- FBX path -------------------------------------------------------------------------------------

// Assimp's FBX importer with the steps that match the FBX loader: triangulated faces, normals
// generated where the file has none, v flipped, one vertex per corner kept as imported. Units and
// axes are converted here from the file's own settings, not by Assimp's global scale.
constexpr unsigned kFbxFlags =
    aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_FlipUVs;

// The marker in the names of the helper nodes Assimp inserts for pivots, offsets and geometric
// transforms ("<node>_$AssimpFbx$_<part>").
constexpr const char* kFbxHelperMarker = "_$AssimpFbx$_";

Mat4 operator*(const Mat4& a, const Mat4& b)
{
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a.at(i, k) * b.at(k, j);
            r.at(i, j) = sum;
        }
    return r;
}

bool metadataNumber(const aiMetadata* meta, const char* key, double& value)
{
    if (!meta)
        return false;
    for (unsigned k = 0; k < meta->mNumProperties; ++k) {
        if (std::strcmp(meta->mKeys[k].C_Str(), key) != 0)
            continue;
        const aiMetadataEntry& e = meta->mValues[k];
        if (!e.mData)
            return false;
        switch (e.mType) {
        case AI_BOOL: value = *static_cast<const bool*>(e.mData) ? 1.0 : 0.0; return true;
        case AI_INT32: value = *static_cast<const int32_t*>(e.mData); return true;
        case AI_UINT64: value = double(*static_cast<const uint64_t*>(e.mData)); return true;
        case AI_FLOAT: value = *static_cast<const float*>(e.mData); return true;
        case AI_DOUBLE: value = *static_cast<const double*>(e.mData); return true;
        default: return false;
        }
    }
    return false;
}

// The transform from the file's axes and units to right-handed Y-up metres: rows are the file's
// right, up and front directions (so they land on +X, +Y, +Z), scaled from the file unit
// (UnitScaleFactor centimetres) to metres.
// Settings the conversion could not use are described in `notes`, logged only once the load succeeds.
Mat4 fbxRootConversion(const aiScene* scene, const std::string& path, std::vector<std::string>& notes)
{
    const aiMetadata* meta = scene->mMetaData;
    auto number = [&](const char* key, double fallback) {
        double v = fallback;
        return metadataNumber(meta, key, v) && std::isfinite(v) ? v : fallback;
    };
    const int axes[3] = {int(number("CoordAxis", 0)), int(number("UpAxis", 1)), int(number("FrontAxis", 2))};
    const double signs[3] = {number("CoordAxisSign", 1) < 0 ? -1.0 : 1.0, number("UpAxisSign", 1) < 0 ? -1.0 : 1.0,
                             number("FrontAxisSign", 1) < 0 ? -1.0 : 1.0};
    double unitScale = number("UnitScaleFactor", 1.0);
    if (!(unitScale > 0.0)) {
        notes.push_back(QString::asprintf("MeshLoader: '%s' has an invalid unit scale %g; centimetres assumed",
                                          path.c_str(), unitScale)
                            .toStdString());
        unitScale = 1.0;
    }
    const double metres = unitScale * 0.01;

    bool valid = true;
    for (int k = 0; k < 3; ++k)
        valid = valid && axes[k] >= 0 && axes[k] <= 2;
    valid = valid && axes[0] != axes[1] && axes[1] != axes[2] && axes[0] != axes[2];
    Mat4 r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.at(row, col) = valid ? (axes[row] == col ? signs[row] * metres : 0.0) : (row == col ? metres : 0.0);
    if (!valid)
        notes.push_back(
            QString::asprintf("MeshLoader: '%s' has an invalid axis system (right %d, up %d, front %d); its axes are kept",
                              path.c_str(), axes[0], axes[1], axes[2])
                .toStdString());
    return r;
}

// The part of a helper node's name before the marker: the node it was made for.
std::string fbxHelperOwner(const std::string& name)
{
    const size_t at = name.find(kFbxHelperMarker);
    return at == std::string::npos ? name : name.substr(0, at);
}

void appendFbxMeshes(const aiNode* node, const aiScene* scene, const Mat4& transform, const std::string& name,
                     Mesh& mesh)
{
    const std::array<double, 9> nm = normalMatrix(transform);
    const unsigned* order = kCornerOrder[mirrors(transform) ? 1 : 0];
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const aiMesh* src = scene->mMeshes[node->mMeshes[k]];
        if (src->mNumVertices == 0)
            continue;
        Mesh::SubMesh sub;
        sub.name = name;
        sub.firstIndex = uint32_t(mesh.indices.size());
        sub.materialIndex = materialSlot(*src, *scene);
        for (unsigned f = 0; f < src->mNumFaces; ++f) {
            const aiFace& face = src->mFaces[f];
            if (face.mNumIndices != 3)
                continue; // points and lines
            for (unsigned c = 0; c < 3; ++c) {
                const unsigned v = face.mIndices[order[c]];
                Mesh::Vertex out;
                const aiVector3D& p = src->mVertices[v];
                for (int a = 0; a < 3; ++a)
                    out.position[a] = float(transform.at(a, 0) * p.x + transform.at(a, 1) * p.y
                                            + transform.at(a, 2) * p.z + transform.at(a, 3));
                if (src->mNormals) {
                    const aiVector3D& n = src->mNormals[v];
                    double w[3];
                    for (int a = 0; a < 3; ++a)
                        w[a] = nm[size_t(a * 3)] * n.x + nm[size_t(a * 3 + 1)] * n.y + nm[size_t(a * 3 + 2)] * n.z;
                    const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                    for (int a = 0; a < 3; ++a)
                        out.normal[a] = float(len > 1e-12 ? w[a] / len : w[a]);
                }
                copyUvAndColour(*src, v, out);
                widenBounds(mesh, out.position);
                mesh.indices.push_back(uint32_t(mesh.vertices.size()));
                mesh.vertices.push_back(out);
            }
        }
        sub.indexCount = uint32_t(mesh.indices.size()) - sub.firstIndex;
        if (sub.indexCount > 0)
            mesh.subMeshes.push_back(std::move(sub));
    }
}

// Walks Assimp's FBX node tree. Helper nodes fold into the transform like any node (Assimp already
// undoes a geometric transform below the node it belongs to) but never name a part: meshes take the
// name of the node the helper was made for, else of the nearest real ancestor.
void walkFbxNode(const aiNode* node, const aiScene* scene, const Mat4& parent, const std::string& realAncestor,
                 Mesh& mesh)
{
    const std::string name = node->mName.C_Str();
    const bool helper = name.find(kFbxHelperMarker) != std::string::npos;
    const std::string owner = helper ? fbxHelperOwner(name) : name;
    const std::string partName = owner.empty() ? realAncestor : owner;
    const Mat4 world = parent * toMat4(node->mTransformation);
    appendFbxMeshes(node, scene, world, partName, mesh);
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        walkFbxNode(node->mChildren[c], scene, world, helper ? realAncestor : name, mesh);
}

// The FBX version a file declares, or 0 when it cannot be told.
int fbxFileVersion(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    static const char kBinaryMagic[] = "Kaydara FBX Binary";
    if (head.size() >= 27 && head.compare(0, sizeof(kBinaryMagic) - 1, kBinaryMagic) == 0) {
        uint32_t version = 0;
        std::memcpy(&version, head.data() + 23, 4);
        return version < 100000 ? int(version) : 0;
    }
    const size_t at = head.find("FBXVersion:");
    return at == std::string::npos ? 0 : std::atoi(head.c_str() + at + 11);
}

} // namespace

void unindexAndRunMikktspace(Mesh& mesh)
{
    // Both steps are spread over every core; each corner is written by one thread only, so the
    // result is the same as a serial run.
    const size_t cornerCount = mesh.indices.size() - mesh.indices.size() % 3;
    std::vector<Mesh::Vertex> expanded(cornerCount);
    parallelFor(cornerCount, 16384, 0, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            expanded[k] = mesh.vertices[mesh.indices[k]];
    });
    mesh.vertices.swap(expanded);
    std::vector<Mesh::Vertex>().swap(expanded);
    mesh.indices.resize(mesh.vertices.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);

    // On failure the tangents simply stay at their defaults.
    MikkTSpace::Context context{&kMeshTangentInterface, &mesh};
    context.threads = 0;
    MikkTSpace::genTangSpaceDefault(&context);
}

void processNode(const aiNode* node, const aiScene* scene, const aiMatrix4x4& parentTransform, Mesh& mesh)
{
    const aiMatrix4x4 transform = parentTransform * node->mTransformation;
    const std::array<double, 9> nm = normalMatrix(toMat4(transform));
    const aiMatrix3x3 normals{float(nm[0]), float(nm[1]), float(nm[2]), float(nm[3]), float(nm[4]), float(nm[5]),
                              float(nm[6]), float(nm[7]), float(nm[8])};
    const unsigned* order = kCornerOrder[mirrors(toMat4(transform)) ? 1 : 0];
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const aiMesh* src = scene->mMeshes[node->mMeshes[k]];
        if (src->mNumVertices == 0)
            continue;
        Mesh::SubMesh sub;
        sub.name = src->mName.C_Str();
        sub.firstIndex = uint32_t(mesh.indices.size());
        sub.materialIndex = materialSlot(*src, *scene);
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
            copyUvAndColour(*src, v, out);
            widenBounds(mesh, out.position);
            mesh.vertices.push_back(out);
        }
        for (unsigned f = 0; f < src->mNumFaces; ++f) {
            const aiFace& face = src->mFaces[f];
            if (face.mNumIndices != 3)
                continue; // points and lines
            for (unsigned c = 0; c < 3; ++c)
                mesh.indices.push_back(base + face.mIndices[order[c]]);
        }
        sub.indexCount = uint32_t(mesh.indices.size()) - sub.firstIndex;
        mesh.subMeshes.push_back(std::move(sub));
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        processNode(node->mChildren[c], scene, transform, mesh);
}

std::shared_ptr<Mesh> loadWithAssimp(const std::string& path, std::string& error, bool highPoly)
{
    // Files whose structure would crash the importer are refused before it reads them.
    if (!ImportGuard::admit(path, error))
        return nullptr;
    Assimp::Importer importer;
    const aiScene* scene = AssimpReader::read(importer, path, highPoly ? kHighPolyFlags : kPaintFlags,
                                              "The file could not be read as a mesh", error);
    if (!scene)
        return nullptr;

    auto mesh = newMesh(path);
    processNode(scene->mRootNode, scene, aiMatrix4x4(), *mesh);
    // A file whose parts are all points or lines has nothing to paint or bake against.
    if (mesh->vertices.empty() || mesh->indices.empty()) {
        error = "Mesh contains no geometry";
        return nullptr;
    }

    readMaterialNames(scene, path, *mesh);
    orientPartsToNormals(path, *mesh);

    if (!highPoly)
        toPaintForm(scene, path, *mesh);
    return mesh;
}

std::shared_ptr<Mesh> loadWithUfbx(const std::string& path, std::string& error, bool highPoly)
{
    if (!ImportGuard::admit(path, error))
        return nullptr;
    Assimp::Importer importer;
    const aiScene* scene = AssimpReader::read(importer, path, kFbxFlags, "The file could not be read as an FBX mesh", error);
    if (!scene) {
        const int version = fbxFileVersion(path);
        if (version > 0 && version < 7100)
            error = "FBX version " + std::to_string(version / 1000) + "." + std::to_string(version / 100 % 10)
                    + " is not supported: save the file as FBX 7.1 (2011) or later";
        return nullptr;
    }

    auto mesh = newMesh(path);
    readMaterialNames(scene, path, *mesh);

    std::vector<std::string> notes;
    walkFbxNode(scene->mRootNode, scene, fbxRootConversion(scene, path, notes), scene->mRootNode->mName.C_Str(), *mesh);
    if (mesh->indices.empty()) {
        error = "Mesh contains no geometry";
        return nullptr;
    }
    for (const std::string& note : notes)
        qWarning("%s", note.c_str());
    orientPartsToNormals(path, *mesh);
    if (!highPoly)
        toPaintForm(scene, path, *mesh);
    return mesh;
}

std::shared_ptr<Mesh> load(const std::string& path, std::string& error, bool highPoly)
{
    // Nothing thrown below may leave the loader: it also runs on worker threads, where it would end
    // the process.
    std::shared_ptr<Mesh> mesh;
    try {
        mesh = isFbxPath(path) ? loadWithUfbx(path, error, highPoly) : loadWithAssimp(path, error, highPoly);
    } catch (const std::bad_alloc&) {
        error = AssimpReader::outOfMemoryError(path);
        return nullptr;
    } catch (...) {
        error = "The file could not be read as a mesh";
        return nullptr;
    }
    if (mesh)
        logLoaded(path, *mesh);
    return mesh;
}

} // namespace tsln::MeshLoader
