#pragma once

#include "mesh/Mesh.h"

#include <assimp/matrix4x4.h>

#include <memory>
#include <string>

struct aiNode;
struct aiScene;

// Turns a mesh file into the shared Mesh. FBX files (".fbx" in any letter case) take the FBX path,
// every other file Assimp's. A paint mesh comes back with one vertex per triangle corner and tangent
// frames; a high-poly mesh (a bake source) keeps the importer's indexing and gets no tangents.
// Keeps no state: calls may run at the same time on different threads.
namespace tsln::MeshLoader {

// Returns the new mesh, or null with `error` set. `path` is a UTF-8 file name.
std::shared_ptr<Mesh> load(const std::string& path, std::string& error, bool highPoly = false);

// The two import paths, same contract as load.
std::shared_ptr<Mesh> loadWithAssimp(const std::string& path, std::string& error, bool highPoly);
std::shared_ptr<Mesh> loadWithUfbx(const std::string& path, std::string& error, bool highPoly);

// Appends the meshes of `node` and its children to `mesh`, transformed to world space.
void processNode(const aiNode* node, const aiScene* scene, const aiMatrix4x4& parentTransform, Mesh& mesh);

// Gives every triangle corner its own vertex (indices become 0, 1, 2, ...) and fills the tangents.
// Indices past the last complete triangle are dropped.
void unindexAndRunMikktspace(Mesh& mesh);

} // namespace tsln::MeshLoader
