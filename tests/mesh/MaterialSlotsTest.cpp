// The material slots a mesh file gives: the reader's own default material (first in OBJ files, last
// in glTF files), used by no face, is left out of a new project's mesh and kept for a stored project
// made with it; every material the file uses or names stays, and the sub-meshes keep their
// materials by name.
#include "mesh/MaterialSlots.h"
#include "mesh/MeshFile.h"
#include "mesh/MeshLoader.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace tsln {
namespace {

const QByteArray kSquare("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n");
const QByteArray kFirstFace("f 1/1/1 2/2/1 3/3/1\n");
const QByteArray kSecondFace("f 1/1/1 3/3/1 4/4/1\n");

// A glTF 2 file, its buffer inline: one triangle per entry of `materials`, each its own primitive
// of one mesh; an entry of -1 names no material. `named` are the file's materials ("" unnamed).
QByteArray gltfTriangles(std::initializer_list<int> materials, std::initializer_list<const char*> named)
{
    QByteArray bin;
    const auto put = [&bin](std::initializer_list<float> values) {
        for (const float v : values)
            bin.append(reinterpret_cast<const char*>(&v), sizeof v);
    };
    put({0, 0, 0, 1, 0, 0, 0, 1, 0}); // positions, offset 0
    put({0, 0, 1, 0, 0, 1, 0, 0, 1}); // normals, 36
    put({0, 0, 1, 0, 0, 1});          // uvs, 72
    QStringList primitives;
    for (const int material : materials)
        primitives << QStringLiteral(R"({"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}%1})")
                          .arg(material < 0 ? QString() : QStringLiteral(R"(, "material": %1)").arg(material));
    QStringList names;
    for (const char* name : named)
        names << (*name ? QStringLiteral(R"({"name": "%1"})").arg(QLatin1String(name)) : QStringLiteral("{}"));
    return QStringLiteral(R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"name": "Part", "mesh": 0}],
 "meshes": [{"name": "Part", "primitives": [%1]}],
 "materials": [%2],
 "buffers": [{"uri": "data:application/octet-stream;base64,%3", "byteLength": %4}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": %4}],
 "accessors": [
  {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
  {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 3, "type": "VEC3"},
  {"bufferView": 0, "byteOffset": 72, "componentType": 5126, "count": 3, "type": "VEC2"}]})")
        .arg(primitives.join(QStringLiteral(", ")), names.join(QStringLiteral(", ")),
             QString::fromLatin1(bin.toBase64()))
        .arg(bin.size())
        .toUtf8();
}

// The material of every sub-mesh, by name, in sub-mesh order.
std::vector<std::string> subMeshMaterials(const Mesh& mesh)
{
    std::vector<std::string> names;
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        names.push_back(mesh.materialNames.at(sub.materialIndex));
    return names;
}

using Names = std::vector<std::string>;

struct SlotRow
{
    const char* what;
    const char* file;
    QByteArray text;
    int storedSets; // 0: a new project
    Names read;     // as the reader gives them
    Names kept;     // after loadMeshFile
};

// Writes the row's file into `dir` and checks what the reader and loadMeshFile make of it.
void expectSlots(const QTemporaryDir& dir, const SlotRow& row)
{
    SCOPED_TRACE(row.what);
    QFile file(dir.filePath(QString::fromLatin1(row.file)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(row.text) == row.text.size());
    file.close();
    const QString path = file.fileName();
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

TEST(MaterialSlotsTest, OnlyTheReadersUnusedDefaultIsLeftOutOfANewProjectsMesh)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile mtl(dir.filePath(QStringLiteral("parts.mtl")));
    const QByteArray materials("newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\nnewmtl Spare\nKd 0 1 0\n");
    ASSERT_TRUE(mtl.open(QIODevice::WriteOnly) && mtl.write(materials) == materials.size());
    mtl.close();
    const QByteArray twoUsed = kSquare + "usemtl Red\n" + kFirstFace + "usemtl Blue\n" + kSecondFace;
    const SlotRow rows[] = {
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
    for (const SlotRow& row : rows)
        expectSlots(dir, row);
}

TEST(MaterialSlotsTest, TheGltfReadersUnusedDefaultIsLeftOutToo)
{
    // The glTF reader puts a default material of its own, without a name, after the file's, whether
    // or not a primitive goes without a material; it takes the reader's default name.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray skin = gltfTriangles({0}, {"Skin"});
    const SlotRow rows[] = {
        {"one material, new project", "skin.gltf", skin, 0, {"Skin", "DefaultMaterial"}, {"Skin"}},
        {"upper-case suffix", "SKIN.GLTF", skin, 0, {"Skin", "DefaultMaterial"}, {"Skin"}},
        {"stored with the default's set", "skin.gltf", skin, 2, {"Skin", "DefaultMaterial"},
         {"Skin", "DefaultMaterial"}},
        {"stored without it", "skin.gltf", skin, 1, {"Skin", "DefaultMaterial"}, {"Skin"}},
        {"two materials", "two.gltf", gltfTriangles({0, 1}, {"Red", "Blue"}), 0, {"Red", "Blue", "DefaultMaterial"},
         {"Red", "Blue"}},
        {"an unnamed material", "unnamed.gltf", gltfTriangles({0}, {""}), 0, {"Material_0", "DefaultMaterial"},
         {"Material_0"}},
        {"a primitive without a material uses the default", "bare.gltf", gltfTriangles({0, -1}, {"Skin"}), 0,
         {"Skin", "DefaultMaterial"}, {"Skin", "DefaultMaterial"}},
        {"the file's own material of that name, used", "own.gltf", gltfTriangles({0}, {"DefaultMaterial"}), 0,
         {"DefaultMaterial", "DefaultMaterial"}, {"DefaultMaterial"}},
    };
    for (const SlotRow& row : rows)
        expectSlots(dir, row);

    // A part too small to draw a triangle keeps a slot that exists when the last one goes.
    Mesh mesh;
    mesh.materialNames = {"Skin", "DefaultMaterial"};
    mesh.subMeshes = {{"part", 0, 3, 0}, {"point", 3, 0, 1}};
    EXPECT_TRUE(MaterialSlots::leaveOutUnusedImplicitMaterial(mesh));
    EXPECT_EQ(mesh.materialNames, Names{"Skin"});
    EXPECT_EQ(mesh.subMeshes[1].materialIndex, 0u);
}

} // namespace
} // namespace tsln
