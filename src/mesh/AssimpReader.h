#pragma once

#include <string>

struct aiScene;

namespace Assimp {
class Importer;
}

// One Assimp read that cannot end the process. Only the mesh formats the program offers are read
// (OBJ, glTF and GLB, Collada, FBX): a file named after any other format the importer knows is
// refused with a message, and the other readers are taken out of the importer so that content
// sniffing cannot reach them either. Whatever the importer throws becomes an error text.
namespace tsln::AssimpReader {

// Reads `path` with `importer` (a fresh one per call) and `flags`. Returns the scene, owned by the
// importer, or null with `error` set: the importer's own error, "Not enough memory to read <file>."
// or `readError` when it gives none.
const aiScene* read(Assimp::Importer& importer, const std::string& path, unsigned flags, const char* readError,
                    std::string& error);

// "Not enough memory to read <file name>.": the error of any read that runs out of memory.
std::string outOfMemoryError(const std::string& path);

} // namespace tsln::AssimpReader
