// The mesh import of OBJ and glTF files as the application opens them: the import guard, then
// Assimp's reading of what the guard admits and the paint form built from the scene. Each file is
// refused with a reason or gives a mesh with one vertex per triangle corner, parts within its
// indices, and nothing is written. The first byte of the input picks the format, the rest is the file.
//
// The file goes through the importer's file reader, as in the application: Assimp's memory reader
// (ReadFileFromMemory) crashes on its own on OBJ files naming damaged material libraries, which the
// file reader reads without harm.
#include "FuzzSupport.h"

#include "mesh/ImportGuard.h"
#include "mesh/MeshLoader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    if (size < 1)
        return 0;
    static fuzz::Scratch scratch;
    const char* const extension = (data[0] & 1) ? "gltf" : "obj";
    const std::string path =
        scratch.put(QStringLiteral("input.%1").arg(QLatin1String(extension)), data + 1, size - 1).toStdString();
    std::string guardError;
    const bool admitted = ImportGuard::admit(path, guardError);
    if (!admitted)
        fuzz::check(!guardError.empty(), "a refused mesh says why");

    std::string error;
    const std::shared_ptr<Mesh> mesh = MeshLoader::load(path, error);
    scratch.expectUntouched();
    if (!mesh) {
        fuzz::check(!error.empty(), "a mesh that does not open says why");
        return 0;
    }
    fuzz::check(admitted, "only an admitted file opens");
    fuzz::check(!mesh->indices.empty() && mesh->indices.size() % 3 == 0, "a mesh of whole triangles");
    fuzz::check(mesh->vertices.size() == mesh->indices.size(), "the paint form has one vertex per corner");
    for (uint32_t index : mesh->indices)
        fuzz::check(index < mesh->vertices.size(), "a mesh indexes its own vertices");
    for (const Mesh::SubMesh& sub : mesh->subMeshes)
        fuzz::check(size_t(sub.firstIndex) + sub.indexCount <= mesh->indices.size(), "a part lies within the indices");
    return 0;
}
