// The material slots a mesh file gives: the OBJ reader's own default material, first and used by
// no face, is left out of a new project's mesh and kept for a stored project made with it; every
// material the file uses or names stays, and the sub-meshes keep their materials by name.
#include "mesh/MaterialSlots.h"
#include "mesh/MeshFile.h"
#include "mesh/MeshLoader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tsln {
namespace {

const QByteArray kSquare("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n");
const QByteArray kFirstFace("f 1/1/1 2/2/1 3/3/1\n");
const QByteArray kSecondFace("f 1/1/1 3/3/1 4/4/1\n");

// The material of every sub-mesh, by name, in sub-mesh order.
std::vector<std::string> subMeshMaterials(const Mesh& mesh)
{
    std::vector<std::string> names;
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        names.push_back(mesh.materialNames.at(sub.materialIndex));
    return names;
}

TEST(MaterialSlotsTest, OnlyTheReadersUnusedDefaultIsLeftOutOfANewProjectsMesh)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    };
    write("parts.mtl", "newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\nnewmtl Spare\nKd 0 1 0\n");
    using Names = std::vector<std::string>;
    struct Row
    {
        const char* what;
        const char* file;
        QByteArray text;
        int storedSets; // 0: a new project
        Names read;     // as the reader gives them
        Names kept;     // after loadMeshFile
    };
    const QByteArray twoUsed = kSquare + "usemtl Red\n" + kFirstFace + "usemtl Blue\n" + kSecondFace;
    const Row rows[] = {
        {"two materials, new project", "two.obj", twoUsed, 0, {"DefaultMaterial", "Red", "Blue"}, {"Red", "Blue"}},
        {"two materials, upper-case suffix", "TWO.OBJ", twoUsed, 0, {"DefaultMaterial", "Red", "Blue"}, {"Red", "Blue"}},
        {"stored with the default's set", "two.obj", twoUsed, 3, {"DefaultMaterial", "Red", "Blue"},
         {"DefaultMaterial", "Red", "Blue"}},
        {"stored without it", "two.obj", twoUsed, 2, {"DefaultMaterial", "Red", "Blue"}, {"Red", "Blue"}},
        {"an object without a material uses the default", "plain.obj",
         kSquare + "o Plain\n" + kFirstFace + "o Painted\nusemtl Red\n" + kSecondFace, 0, {"DefaultMaterial", "Red"},
         {"DefaultMaterial", "Red"}},
        {"no material at all", "bare.obj", kSquare + kFirstFace + kSecondFace, 0, {"DefaultMaterial"}, {"DefaultMaterial"}},
        {"a material the file names and no face uses stays", "spare.obj", "mtllib parts.mtl\n" + twoUsed, 0,
         {"DefaultMaterial", "Red", "Blue", "Spare"}, {"Red", "Blue", "Spare"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = write(row.file, row.text);
        std::string error;
        const std::shared_ptr<Mesh> read = MeshLoader::load(path.toStdString(), error, false);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->materialNames, row.read);
        QString why;
        const std::shared_ptr<const Mesh> kept = loadMeshFile(path, why, false, row.storedSets);
        ASSERT_TRUE(kept) << why.toStdString();
        EXPECT_EQ(kept->materialNames, row.kept);
        EXPECT_EQ(subMeshMaterials(*kept), subMeshMaterials(*read)) << "every sub-mesh keeps its material";
        EXPECT_EQ(kept->indices, read->indices);
        // A bake source is never changed.
        const std::shared_ptr<const Mesh> bake = loadMeshFile(path, why, true);
        ASSERT_TRUE(bake) << why.toStdString();
        EXPECT_EQ(bake->materialNames, row.read);
    }

    // Another reader's material of that name is the file's own.
    Mesh gltf;
    gltf.sourcePath = "scene.glb";
    gltf.materialNames = {"DefaultMaterial", "Red"};
    gltf.subMeshes = {{"part", 0, 3, 1}};
    EXPECT_FALSE(MaterialSlots::leaveOutUnusedImplicitMaterial(gltf));
    EXPECT_EQ(gltf.materialNames, (Names{"DefaultMaterial", "Red"}));
}

} // namespace
} // namespace tsln
