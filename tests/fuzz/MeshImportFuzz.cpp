// The mesh import guard on OBJ and glTF bytes, and Assimp's reading of what it admits (from memory,
// with the readers the application offers): the guard refuses with a reason or the importer reads
// the file without crashing, and the mesh built from the scene indexes only its own vertices.
// The first byte of the input picks the format, the rest is the file.
#include "FuzzSupport.h"

#include "mesh/ImportGuard.h"
#include "mesh/MeshLoader.h"

#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <new>
#include <string>

namespace {

// The flags of a paint mesh's import (MeshLoader).
constexpr unsigned kPaintFlags = aiProcess_ValidateDataStructure | aiProcess_Triangulate
                                 | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals
                                 | aiProcess_ImproveCacheLocality | aiProcess_FlipUVs | aiProcess_GlobalScale
                                 | aiProcess_GenBoundingBoxes;

// Only the OBJ and glTF readers stay, so that content sniffing reaches no other reader.
void keepReaders(Assimp::Importer& importer)
{
    for (size_t k = importer.GetImporterCount(); k-- > 0;) {
        const aiImporterDesc* info = importer.GetImporterInfo(k);
        const std::string extensions = info && info->mFileExtensions ? info->mFileExtensions : "";
        if (extensions.find("obj") != std::string::npos || extensions.find("gltf") != std::string::npos)
            continue;
        Assimp::BaseImporter* reader = importer.GetImporter(k);
        if (reader && importer.UnregisterLoader(reader) == AI_SUCCESS)
            delete reader;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tsln::fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    if (size < 1)
        return 0;
    static fuzz::Scratch scratch;
    const char* const extension = (data[0] & 1) ? "gltf" : "obj";
    const QString path = scratch.put(QStringLiteral("input.%1").arg(QLatin1String(extension)), data + 1, size - 1);
    std::string error;
    const bool admitted = ImportGuard::admit(path.toStdString(), error);
    scratch.expectUntouched();
    if (!admitted) {
        fuzz::check(!error.empty(), "a refused mesh says why");
        return 0;
    }
    if (size == 1)
        return 0; // Assimp's memory reader takes no empty buffer
    Assimp::Importer importer;
    keepReaders(importer);
    const aiScene* scene = nullptr;
    try {
        scene = importer.ReadFileFromMemory(data + 1, size - 1, kPaintFlags, extension);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (...) {
        return 0;
    }
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode)
        return 0;
    Mesh mesh;
    MeshLoader::processNode(scene->mRootNode, scene, aiMatrix4x4(), mesh);
    for (uint32_t index : mesh.indices)
        fuzz::check(index < mesh.vertices.size(), "a mesh indexes its own vertices");
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        fuzz::check(size_t(sub.firstIndex) + sub.indexCount <= mesh.indices.size(), "a part lies within the indices");
    if (!mesh.vertices.empty() && !mesh.indices.empty()) {
        MeshLoader::unindexAndRunMikktspace(mesh);
        fuzz::check(mesh.indices.size() % 3 == 0 && mesh.vertices.size() == mesh.indices.size(),
                    "the paint form has one vertex per corner");
    }
    return 0;
}
