#include "mesh/AssimpReader.h"

#include <QFileInfo>
#include <QString>

#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>
#include <assimp/scene.h>

#include <new>
#include <set>
#include <sstream>

namespace tsln::AssimpReader {
namespace {

// The extensions of the import dialogs' mesh filter.
const std::set<std::string> kOffered = {"obj", "fbx", "gltf", "glb", "dae"};

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The part of the file name after its last full stop, in lower case; empty when there is none.
std::string extensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lowerAscii(path.substr(dot + 1));
}

std::set<std::string> extensionsOf(const aiImporterDesc* info)
{
    std::set<std::string> out;
    if (!info || !info->mFileExtensions)
        return out;
    std::istringstream words(info->mFileExtensions);
    for (std::string word; words >> word;)
        out.insert(lowerAscii(word));
    return out;
}

// Takes every reader out of the importer that reads none of the offered formats, and returns the
// extensions that any reader, kept or not, claims.
std::set<std::string> keepOfferedReaders(Assimp::Importer& importer)
{
    std::set<std::string> claimed;
    for (size_t k = importer.GetImporterCount(); k-- > 0;) {
        const std::set<std::string> extensions = extensionsOf(importer.GetImporterInfo(k));
        claimed.insert(extensions.begin(), extensions.end());
        bool offered = false;
        for (const std::string& e : extensions)
            offered = offered || kOffered.count(e) > 0;
        if (offered)
            continue;
        Assimp::BaseImporter* reader = importer.GetImporter(k);
        // An unregistered reader is no longer the importer's to delete.
        if (reader && importer.UnregisterLoader(reader) == AI_SUCCESS)
            delete reader;
    }
    return claimed;
}

} // namespace

std::string outOfMemoryError(const std::string& path)
{
    return "Not enough memory to read " + QFileInfo(QString::fromStdString(path)).fileName().toStdString() + ".";
}

const aiScene* read(Assimp::Importer& importer, const std::string& path, unsigned flags, const char* readError,
                    std::string& error)
{
    try {
        const std::set<std::string> claimed = keepOfferedReaders(importer);
        const std::string extension = extensionOf(path);
        if (!extension.empty() && !kOffered.count(extension) && claimed.count(extension)) {
            error = "." + extension + " files are not supported: open an OBJ, FBX, glTF, GLB or Collada (.dae) mesh";
            return nullptr;
        }
        const aiScene* scene = importer.ReadFile(path, flags);
        if (scene && !(scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) && scene->mRootNode)
            return scene;
        // Readers catch what they throw themselves and leave its text behind.
        error = importer.GetErrorString();
        if (error == std::bad_alloc().what())
            error = outOfMemoryError(path);
        else if (error.rfind("Validation failed: ", 0) == 0 && error.find("contains no faces") != std::string::npos)
            error = "Mesh contains no geometry"; // bare vertices, which validation refuses as a broken mesh
        else if (error.empty())
            error = scene && scene->mNumMeshes == 0 ? "Mesh contains no geometry" : readError;
    } catch (const std::bad_alloc&) {
        error = outOfMemoryError(path);
    } catch (...) {
        error = readError;
    }
    return nullptr;
}

} // namespace tsln::AssimpReader
