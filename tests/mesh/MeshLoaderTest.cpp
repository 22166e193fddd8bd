// Loads small OBJ, glTF, GLB and Collada files that the tests write themselves, and checks the
// paint-mesh form (one vertex per corner, tangents, flipped v), world transforms, names, the
// high-poly form, bad input and concurrent loads.
#include "FacingChecks.h"
#include "FbxFixtureWriter.h"
#include "mesh/ImportGuard.h"
#include "mesh/MeshLoader.h"
#include "mesh/PartWinding.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tsln::Mesh;
namespace MeshLoader = tsln::MeshLoader;

// A write error is reported as a non-fatal failure and the path is returned regardless. The QFile
// closes when the function returns, so the bytes are flushed before a loader opens the path.
// Writing to an existing name replaces that file, which the loops below rely on when they reuse
// one name.
std::string writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path.toStdString();
}

// Every Qt message a capture collected, as standard strings.
std::vector<std::string> linesOf(const tsln::test::LogCapture& capture)
{
    std::vector<std::string> lines;
    for (const QString& message : capture.messages())
        lines.push_back(message.toStdString());
    return lines;
}

// Two objects with their own materials: a unit quad (split by the importer) and a triangle.
const char* const kTwoPartObj = R"(mtllib parts.mtl
o Panel
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
usemtl Red
f 1/1/1 2/2/1 3/3/1 4/4/1
o Flap
v 0 0 1
v 2 0 1
v 0 3 1
vt 0.25 0.25
vt 0.75 0.25
vt 0.25 0.5
usemtl Blue
f 5/5/1 6/6/1 7/7/1
)";

// The OBJ text refers to this library as parts.mtl, so a test must store it under that name beside
// the OBJ file for the material names to be found.
const char* const kTwoPartMtl = R"(newmtl Red
Kd 1 0 0
newmtl Blue
Kd 0 0 1
)";

// Paint-mesh invariants that every successful paint load must meet.
void expectPaintForm(const Mesh& mesh)
{
    // A failed ASSERT ends this helper but not the calling test. The size check comes first
    // because the rest assumes one vertex for each index.
    ASSERT_EQ(mesh.vertices.size(), mesh.indices.size());
    // In the paint form, index k is vertex k. Tests depend on this when they read corners straight
    // from the vertex list.
    for (size_t k = 0; k < mesh.indices.size(); ++k)
        ASSERT_EQ(mesh.indices[k], k);
    uint32_t next = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        // Every part begins where the one before it ended. Together with the sum below, this shows
        // that the parts cover all indices exactly once.
        EXPECT_EQ(sub.firstIndex, next) << sub.name;
        next += sub.indexCount;
        EXPECT_LT(sub.materialIndex, mesh.materialNames.size()) << sub.name;
    }
    EXPECT_EQ(next, mesh.indices.size());
    EXPECT_FALSE(mesh.materialNames.empty());
    for (const Mesh::Vertex& v : mesh.vertices) {
        const float* t = v.tangent;
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-4f);
        // The tangent must be perpendicular to the normal as well as of unit length, even on
        // meshes whose UVs give it no direction.
        EXPECT_NEAR(t[0] * v.normal[0] + t[1] * v.normal[1] + t[2] * v.normal[2], 0.0f, 1e-4f);
        // The fourth component is the handedness of the frame: the bitangent is cross(normal,
        // tangent) times this sign, so no value other than 1 or -1 is usable.
        EXPECT_TRUE(t[3] == 1.0f || t[3] == -1.0f);
        for (int a = 0; a < 3; ++a) {
            // This shows that the bounds contain all vertices, not that they are tight. Tests that
            // need exact bounds compare them with numbers of their own.
            EXPECT_GE(v.position[a], mesh.boundsMin[a]);
            EXPECT_LE(v.position[a], mesh.boundsMax[a]);
        }
    }
}

TEST(MeshLoaderTest, ObjPaintMeshHasOneVertexPerCornerTangentsAndFlippedV)
{
    QTemporaryDir dir;
    // The material library has to be on disk before the OBJ file is loaded, since the importer
    // follows the mtllib line while it reads the OBJ.
    writeFile(dir, "parts.mtl", kTwoPartMtl);
    const std::string path = writeFile(dir, "parts.obj", kTwoPartObj);
    std::string error;
    const auto mesh = MeshLoader::load(path, error);
    ASSERT_TRUE(mesh) << error;
    expectPaintForm(*mesh);
    EXPECT_EQ(mesh->sourcePath, path);
    ASSERT_EQ(mesh->subMeshes.size(), 2u);
    EXPECT_EQ(mesh->subMeshes[0].name, "Panel");
    EXPECT_EQ(mesh->subMeshes[0].indexCount, 6u);
    EXPECT_EQ(mesh->subMeshes[1].name, "Flap");
    EXPECT_EQ(mesh->subMeshes[1].indexCount, 3u);
    EXPECT_EQ(mesh->materialNames[mesh->subMeshes[0].materialIndex], "Red");
    EXPECT_EQ(mesh->materialNames[mesh->subMeshes[1].materialIndex], "Blue");
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(mesh->boundsMin[a], 0.0f);
        EXPECT_FLOAT_EQ(mesh->boundsMax[a], a == 0 ? 2.0f : a == 1 ? 3.0f : 1.0f);
    }
    // v is flipped: the panel corner at y = 1 had v = 1 in the file.
    for (uint32_t k = 0; k < 6; ++k) {
        // The first six vertices belong to Panel, the first part, whose file UVs equal its x and
        // y. Flap has other UVs, so this loop must not run on into its vertices.
        const Mesh::Vertex& v = mesh->vertices[k];
        EXPECT_FLOAT_EQ(v.uv[0], v.position[0]);
        EXPECT_FLOAT_EQ(v.uv[1], 1.0f - v.position[1]);
        // u runs along +x, flipped v along -y: a mirrored frame.
        EXPECT_NEAR(v.tangent[0], 1.0f, 1e-5f);
        // The normal is +z and the tangent +x, so their cross product is +y. The flipped v grows
        // along -y, which makes the sign -1.
        EXPECT_EQ(v.tangent[3], -1.0f);
        EXPECT_FLOAT_EQ(v.normal[2], 1.0f);
        // The OBJ file holds no vertex colours, so opaque white is expected as the default.
        for (float c : v.color)
            EXPECT_FLOAT_EQ(c, 1.0f);
    }
}

// Little-endian float and index data for glTF buffers.
template <typename T>
void appendRaw(QByteArray& bytes, std::initializer_list<T> values)
{
    // Callers name T explicitly, so integer literals in a list are converted and each value takes
    // exactly sizeof(T) bytes. The values are copied in the host's byte order, which matches the
    // little-endian file formats on a little-endian machine.
    for (T v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A glTF 2 scene: one indexed quad (4 vertices, 6 indices) with normals, UVs and vertex colours,
// drawn by two nodes: "Base" translated by (10, 0, 0), and "Child" under a parent scaled (2, 1, 1)
// and turned a quarter about +Z. The material has no name.
struct GltfScene
{
    // The JSON and the binary buffer are kept apart because makeGlb packs them as two chunks,
    // while writeGltf embeds the buffer in the JSON as text. Tests also patch either one before
    // packing.
    QByteArray json;
    QByteArray bin;
};

// With an empty URI the buffer entry gets no "uri" key, which in a GLB file means that the data is
// in the binary chunk. Any other URI is put into the JSON as it is.
GltfScene makeGltfScene(const QString& bufferUri)
{
    GltfScene s;
    // The blocks lie one after another and the accessors refer to them by offset: 4 x 3 floats
    // take 48 bytes, the normals another 48, the UVs 32 and the colours 64. The indices therefore
    // start at 192 and add 12, for 204 bytes in all. A change in one block moves the offsets of
    // those behind it, here and in the JSON.
    appendRaw<float>(s.bin, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});       // positions, offset 0
    // The normal is of unit length but tilted towards x. Under Child's uneven scale a tilted
    // normal changes direction, so a loader that transforms normals like positions is caught. A
    // plain +z normal would look right either way.
    appendRaw<float>(s.bin, {0.6f, 0, 0.8f, 0.6f, 0, 0.8f, 0.6f, 0, 0.8f, 0.6f, 0, 0.8f}); // normals, 48
    appendRaw<float>(s.bin, {0, 0, 1, 0, 1, 1, 0, 1});                   // uvs, 96
    appendRaw<float>(s.bin, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.5f}); // colours, 128
    appendRaw<uint16_t>(s.bin, {0, 1, 2, 0, 2, 3});                       // indices, 192
    const QString uri = bufferUri.isEmpty() ? QString() : QString(R"("uri": "%1", )").arg(bufferUri);
    // The arg calls run one after another over the growing text, so the URI must not contain a
    // percent sign followed by a digit, or the second call could replace it. Base64 has no percent
    // sign. The quaternion (0, 0, 0.7071, 0.7071) is the quarter turn about z.
    s.json = QString(R"({
 "asset": {"version": "2.0"},
 "scene": 0,
 "scenes": [{"nodes": [0, 1]}],
 "nodes": [
  {"name": "Base", "mesh": 0, "translation": [10, 0, 0]},
  {"name": "Parent", "scale": [2, 1, 1], "rotation": [0, 0, 0.70710678, 0.70710678], "children": [2]},
  {"name": "Child", "mesh": 0}
 ],
 "meshes": [{"name": "Tile", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2, "COLOR_0": 3},
                                              "indices": 4, "material": 0}]}],
 "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}}],
 "buffers": [{%1"byteLength": %2}],
 "bufferViews": [
  {"buffer": 0, "byteOffset": 0, "byteLength": 192},
  {"buffer": 0, "byteOffset": 192, "byteLength": 12}
 ],
 "accessors": [
  {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
  {"bufferView": 0, "byteOffset": 48, "componentType": 5126, "count": 4, "type": "VEC3"},
  {"bufferView": 0, "byteOffset": 96, "componentType": 5126, "count": 4, "type": "VEC2"},
  {"bufferView": 0, "byteOffset": 128, "componentType": 5126, "count": 4, "type": "VEC4"},
  {"bufferView": 1, "byteOffset": 0, "componentType": 5123, "count": 6, "type": "SCALAR"}
 ]
})")
                 .arg(uri)
                 .arg(s.bin.size())
                 .toUtf8();
    return s;
}

QByteArray makeGlb(const GltfScene& s)
{
    QByteArray json = s.json, bin = s.bin;
    // GLB chunks must be multiples of four bytes long. JSON is filled with spaces, which a parser
    // skips, and the binary chunk with zeros. The 204-byte buffer needs no filling, but the JSON
    // length varies with its content and with the patches of the tests.
    while (json.size() % 4)
        json.append(' ');
    while (bin.size() % 4)
        bin.append('\0');
    QByteArray glb;
    // The total length counts the 12-byte file header, two 8-byte chunk headers and both padded
    // chunks, so it can be computed only after the padding. "truncated.glb" further down relies on
    // this length being larger than the file that is left.
    appendRaw<uint32_t>(glb, {0x46546C67u, 2u, uint32_t(12 + 8 + json.size() + 8 + bin.size())});
    appendRaw<uint32_t>(glb, {uint32_t(json.size()), 0x4E4F534Au});
    glb.append(json);
    appendRaw<uint32_t>(glb, {uint32_t(bin.size()), 0x004E4942u});
    glb.append(bin);
    return glb;
}

std::string writeGltf(const QTemporaryDir& dir)
{
    // The scene is built twice: first to obtain its binary data, then again with that data as a
    // base64 URI. Both calls produce the same geometry, so the offsets in the JSON fit the
    // embedded buffer.
    GltfScene probe = makeGltfScene({});
    const QString uri = "data:application/octet-stream;base64," + QString::fromLatin1(probe.bin.toBase64());
    return writeFile(dir, "tile.gltf", makeGltfScene(uri).json);
}

// World positions of the two references of the quad: Base at +10 x; Child scaled then turned.
void expectGltfSceneWorld(const Mesh& mesh)
{
    ASSERT_EQ(mesh.subMeshes.size(), 2u) << "one sub-mesh per reference of the shared mesh";
    EXPECT_EQ(mesh.subMeshes[0].name, "Tile");
    EXPECT_EQ(mesh.subMeshes[1].name, "Tile");
    ASSERT_GE(mesh.materialNames.size(), 1u);
    EXPECT_EQ(mesh.materialNames[0], "Material_0") << "an unnamed material is named by its position";
    EXPECT_EQ(mesh.subMeshes[0].materialIndex, 0u);
    const float local[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Finds which quad corner a vertex is by its position, because the importer's corner order is
    // not assumed. It reads vertices through the index list, so it serves the paint form and the
    // high-poly form alike.
    auto expectCorner = [&](uint32_t index, int sub) {
        const Mesh::Vertex& v = mesh.vertices[mesh.indices[index]];
        int which = -1;
        for (int c = 0; c < 4; ++c) {
            float p[3] = {local[c][0] + 10.0f, local[c][1], local[c][2]};
            if (sub == 1) { // scale x by 2, then turn a quarter about z
                // A quarter turn about z takes (x, y) to (-y, x), and x has been doubled before
                // it. The corner (1, 1, 0) thus lands at (-1, 2, 0). Applying turn and scale the
                // other way round would give (-2, 1, 0) and match no corner.
                p[0] = -local[c][1];
                p[1] = 2.0f * local[c][0];
            }
            if (std::fabs(p[0] - v.position[0]) < 1e-5f && std::fabs(p[1] - v.position[1]) < 1e-5f
                && std::fabs(p[2] - v.position[2]) < 1e-5f)
                which = c;
        }
        // This has to be fatal for the lambda, since `which` is used below as an index into the
        // colours and -1 would read outside the array. The loop that calls the lambda goes on with
        // the next corner.
        ASSERT_GE(which, 0) << "corner " << index << " of sub-mesh " << sub << " is not a transformed quad corner";
        // Normal (.6, 0, .8): Base keeps it; for Child the inverse transpose of the scale halves x
        // to (.3, 0, .8), the quarter turn makes that (0, .3, .8), then it is renormalised.
        const float n[3] = {sub == 0 ? 0.6f : 0.0f, sub == 0 ? 0.0f : 0.3f, 0.8f};
        // Base's normal has length 1 already. Child's (0, 0.3, 0.8) has length 0.854, so the
        // loaded normal should be about (0, 0.351, 0.936).
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v.normal[a], n[a] / len, 1e-5f) << "corner " << index << " axis " << a;
        // Each corner has its own colour, which shows that attributes stay with their positions
        // through unindexing or merging. The last has alpha 0.5, so a loader that drops alpha
        // fails.
        const float expectedColour[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
        for (int a = 0; a < 4; ++a)
            EXPECT_FLOAT_EQ(v.color[a], expectedColour[which][a]);
    };
    for (int sub = 0; sub < 2; ++sub)
        for (uint32_t k = 0; k < mesh.subMeshes[size_t(sub)].indexCount; ++k)
            expectCorner(mesh.subMeshes[size_t(sub)].firstIndex + k, sub);
}

TEST(MeshLoaderTest, GltfAndGlbApplyNodeTransformsToPositionsAndNormals)
{
    QTemporaryDir dir;
    const std::string gltf = writeGltf(dir);
    // The same scene is stored once with its buffer as text in the JSON and once as a binary
    // chunk, and both files must load to the same world positions, normals and colours.
    const std::string glb = writeFile(dir, "tile.glb", makeGlb(makeGltfScene({})));
    for (const std::string& path : {gltf, glb}) {
        SCOPED_TRACE(path);
        std::string error;
        const auto mesh = MeshLoader::load(path, error);
        ASSERT_TRUE(mesh) << error;
        expectPaintForm(*mesh);
        expectGltfSceneWorld(*mesh);
    }
}

TEST(MeshLoaderTest, HighPolyKeepsTheImportersIndexingAndNoTangents)
{
    QTemporaryDir dir;
    const std::string path = writeFile(dir, "tile.glb", makeGlb(makeGltfScene({})));
    std::string error;
    const auto mesh = MeshLoader::load(path, error, true);
    ASSERT_TRUE(mesh) << error;
    // Each reference keeps the 4 vertices and 6 indices of the file, which gives 8 and 12 for the
    // two nodes. The paint form of the same file would have 12 vertices.
    EXPECT_EQ(mesh->vertices.size(), 8u) << "two references of a 4-vertex quad";
    EXPECT_EQ(mesh->indices.size(), 12u);
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_EQ(v.tangent[0], 0.0f);
        EXPECT_EQ(v.tangent[1], 0.0f);
        EXPECT_EQ(v.tangent[2], 0.0f);
        // High-poly meshes get no tangents, so the field is expected at (0, 0, 0) with sign 1.
        EXPECT_EQ(v.tangent[3], 1.0f);
    }
    for (uint32_t i : mesh->indices)
        EXPECT_LT(i, mesh->vertices.size());
    expectGltfSceneWorld(*mesh);
}

// One triangle with UVs under a node matrix (x moved by 5, y scaled by 3, z moved by -2), material "Stone".
const char* const kWedgeDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_effects>
    <effect id="Stone-effect"><profile_COMMON><technique sid="common"><lambert>
      <diffuse><color sid="diffuse">0.5 0.5 0.5 1</color></diffuse>
    </lambert></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials>
    <material id="Stone-material" name="Stone"><instance_effect url="#Stone-effect"/></material>
  </library_materials>
  <library_geometries>
    <geometry id="Wedge-mesh" name="Wedge">
      <mesh>
        <source id="Wedge-pos"><float_array id="Wedge-pos-array" count="9">0 0 0 1 0 0 0 1 0</float_array>
          <technique_common><accessor source="#Wedge-pos-array" count="3" stride="3">
            <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
          </accessor></technique_common></source>
        <source id="Wedge-uv"><float_array id="Wedge-uv-array" count="6">0 0 1 0 0 1</float_array>
          <technique_common><accessor source="#Wedge-uv-array" count="3" stride="2">
            <param name="S" type="float"/><param name="T" type="float"/>
          </accessor></technique_common></source>
        <vertices id="Wedge-vtx"><input semantic="POSITION" source="#Wedge-pos"/></vertices>
        <triangles material="Stone-material" count="1">
          <input semantic="VERTEX" source="#Wedge-vtx" offset="0"/>
          <input semantic="TEXCOORD" source="#Wedge-uv" offset="1" set="0"/>
          <p>0 0 1 1 2 2</p>
        </triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="Scene" name="Scene">
      <node id="Wedge" name="Wedge" type="NODE">
        <matrix sid="transform">1 0 0 5  0 3 0 0  0 0 1 -2  0 0 0 1</matrix>
        <instance_geometry url="#Wedge-mesh" name="Wedge">
          <bind_material><technique_common>
            <instance_material symbol="Stone-material" target="#Stone-material"/>
          </technique_common></bind_material>
        </instance_geometry>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";

TEST(MeshLoaderTest, ColladaLoadsWithNodeMatrixAndMaterialNames)
{
    QTemporaryDir dir;
    const std::string path = writeFile(dir, "wedge.dae", kWedgeDae);
    std::string error;
    const auto mesh = MeshLoader::load(path, error);
    ASSERT_TRUE(mesh) << error;
    expectPaintForm(*mesh);
    ASSERT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_EQ(mesh->materialNames.at(mesh->subMeshes[0].materialIndex), "Stone");
    // (1, 0, 0) -> (6, 0, -2), (0, 1, 0) -> (5, 3, -2); the normals are generated and point +z.
    EXPECT_FLOAT_EQ(mesh->boundsMin[0], 5.0f);
    EXPECT_FLOAT_EQ(mesh->boundsMax[0], 6.0f);
    // The matrix scales y by 3, so the corner at y = 1 reaches 3. The generated normal still
    // points along +z because the triangle stays in a plane of constant z.
    EXPECT_FLOAT_EQ(mesh->boundsMax[1], 3.0f);
    EXPECT_FLOAT_EQ(mesh->boundsMin[2], -2.0f);
    for (const Mesh::Vertex& v : mesh->vertices)
        EXPECT_NEAR(v.normal[2], 1.0f, 1e-5f);
}

QByteArray replaced(const char* text, const char* from, const QByteArray& to)
{
    QByteArray bytes(text);
    // Checks that the text to replace is really there. Without this, a later edit of the base text
    // would turn the replacement into a no-op and a test would run on the unchanged file. Every
    // occurrence is replaced, so `from` must be long enough to hit just the intended place.
    EXPECT_TRUE(bytes.contains(from)) << from;
    return bytes.replace(from, to);
}

TEST(MeshLoaderTest, MirroredNodesLoadRightSideOut)
{
    // A node that mirrors its mesh (negative determinant) must not turn it inside out; the
    // unmirrored originals pass the same checks.
    GltfScene mirroredGltf = makeGltfScene({});
    mirroredGltf.json.replace("\"scale\": [2, 1, 1]", "\"scale\": [-2, 1, 1]");
    // The determinant decides whether a node mirrors: it is -2 for mirrored.glb and -3 for
    // mirrored.dae. In turned.dae both x and y are negative, so it is +3, a half turn with a
    // scale. A loader that reacts to any negative sign would turn that one wrongly.
    const std::pair<const char*, QByteArray> files[] = {
        {"tile.glb", makeGlb(makeGltfScene({}))},
        {"mirrored.glb", makeGlb(mirroredGltf)},
        {"wedge.dae", kWedgeDae},
        {"mirrored.dae", replaced(kWedgeDae, "1 0 0 5  0 3 0 0", "-1 0 0 5  0 3 0 0")},
        {"turned.dae", replaced(kWedgeDae, "1 0 0 5  0 3 0 0  0 0 1 -2", "-1 0 0 5  0 -3 0 0  0 0 1 -2")},
    };
    QTemporaryDir dir;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string error;
        const auto mesh = MeshLoader::load(writeFile(dir, name, bytes), error);
        ASSERT_TRUE(mesh) << error;
        expectPaintForm(*mesh);
        tsln::test::expectTrianglesFaceTheirNormals(*mesh);
    }
}

// Two closed parts in one mesh: a sphere and, beside it, a box; `turnSphere` and `turnBox` wind
// them clockwise as seen from outside, their normals still pointing out.
std::shared_ptr<Mesh> sphereAndBox(bool turnSphere, bool turnBox)
{
    auto sphere = tsln::test::makeUvSphere(1.0f, 16, 8);
    auto box = tsln::test::makeGridCube(2);
    if (turnSphere)
        tsln::test::reverseWinding(*sphere);
    if (turnBox)
        tsln::test::reverseWinding(*box);
    auto mesh = std::make_shared<Mesh>(*sphere);
    // One material number per triangle, not per vertex: the sphere's triangles all get 0.
    std::vector<uint32_t> materials(sphere->indices.size() / 3, 0u);
    for (Mesh::Vertex v : box->vertices) {
        v.position[0] += 3.0f;
        mesh->vertices.push_back(v);
    }
    for (uint32_t index : box->indices)
        mesh->indices.push_back(uint32_t(sphere->vertices.size()) + index);
    // Growing the vector fills just the new entries with 1 and leaves the sphere's zeros alone, so
    // the triangles behind the sphere's become material 1, "Crate". This must come after the box
    // indices have been appended.
    materials.resize(mesh->indices.size() / 3, 1u);
    mesh->materialNames = {"Ball", "Crate"};
    tsln::test::finishMesh(*mesh, materials);
    return mesh;
}

TEST(MeshLoaderTest, PartsWoundAgainstTheirNormalsLoadWoundWithThem)
{
    // Each part of a paint or high-poly load is wound so that its triangles face their normals,
    // whichever way the file winds it; only the parts that disagreed are turned (and said so).
    auto turnedSphere = tsln::test::makeUvSphere();
    tsln::test::reverseWinding(*turnedSphere);
    auto turnedBox = tsln::test::makeGridCube(3);
    tsln::test::reverseWinding(*turnedBox);
    struct Row
    {
        const char* name;
        std::shared_ptr<Mesh> mesh;
        // Compared below with the number in the loader's warning; 0 means that no such warning may
        // appear.
        int turned; // parts the loader should turn
    };
    const Row rows[] = {
        {"sphere wound counter-clockwise", tsln::test::makeUvSphere(), 0},
        {"sphere wound clockwise", turnedSphere, 1},
        {"box wound counter-clockwise", tsln::test::makeGridCube(3), 0},
        {"box wound clockwise", turnedBox, 1},
        {"clockwise sphere beside a counter-clockwise box", sphereAndBox(true, false), 1},
        {"counter-clockwise sphere beside a clockwise box", sphereAndBox(false, true), 1},
        {"both clockwise", sphereAndBox(true, true), 2},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = writeFile(dir, QStringLiteral("part.obj"), tsln::test::meshObj(*row.mesh, {"Ball", "Crate"}));
        for (const bool highPoly : {false, true}) {
            SCOPED_TRACE(highPoly ? "high-poly" : "paint");
            // A new capture for every load, opened after the file is written, so the warnings
            // counted below belong to this load alone.
            tsln::test::LogCapture capture;
            std::string error;
            const auto mesh = MeshLoader::load(path, error, highPoly);
            ASSERT_TRUE(mesh) << error;
            ASSERT_EQ(mesh->subMeshes.size(), row.mesh->subMeshes.size());
            EXPECT_EQ(mesh->indices.size(), row.mesh->indices.size());
            for (const Mesh::SubMesh& sub : mesh->subMeshes) {
                const tsln::PartWinding::Votes votes = tsln::PartWinding::count(*mesh, sub.firstIndex, sub.indexCount);
                // No triangle may disagree with its normals, and the agreeing ones must make up
                // the whole part. The second check also fails if a triangle was counted on neither
                // side.
                EXPECT_EQ(votes.disagree, 0u) << sub.name;
                EXPECT_EQ(votes.agree, sub.indexCount / 3) << sub.name;
            }
            if (!highPoly) {
                expectPaintForm(*mesh);
                tsln::test::expectTrianglesFaceTheirNormals(*mesh);
            }
            // There is one warning for the file however many parts were turned. When both parts
            // are clockwise it is still a single message, and the number in it is 2.
            EXPECT_EQ(capture.warningCount(QStringLiteral("part(s) wound against their normals")), row.turned > 0 ? 1 : 0);
            if (row.turned > 0) {
                EXPECT_EQ(capture.warningCount(QStringLiteral("has %1 part(s) wound").arg(row.turned)), 1);
            }
        }
    }
}

TEST(MeshLoaderTest, MixedWindingWithinAPartFollowsMostOfItsTriangles)
{
    // A part is turned as a whole when most of its triangles disagree with their normals; the
    // few that disagree with the rest keep their order relative to it.
    auto sphere = tsln::test::makeUvSphere(1.0f, 16, 8);
    const size_t triangles = sphere->indices.size() / 3;
    for (const bool mostlyClockwise : {false, true}) {
        SCOPED_TRACE(mostlyClockwise ? "mostly clockwise" : "mostly counter-clockwise");
        Mesh mixed = *sphere;
        size_t odd = 0;
        for (size_t t = 0; t < triangles; ++t) {
            // The comparison works as an exclusive or. In the first pass every fifth triangle is
            // turned, in the second pass all the others are. Either way one fifth disagrees with
            // the remaining four fifths.
            const bool turn = (t % 5 == 0) != mostlyClockwise;
            if (turn)
                std::swap(mixed.indices[3 * t + 1], mixed.indices[3 * t + 2]);
            // Counts every fifth triangle in both passes, whether or not it was the one turned.
            // With 11 triangles these would be numbers 0, 5 and 10, so 3.
            odd += (t % 5 == 0) ? 1 : 0;
        }
        QTemporaryDir dir;
        std::string error;
        const auto mesh = MeshLoader::load(writeFile(dir, QStringLiteral("mixed.obj"), tsln::test::meshObj(mixed)), error);
        ASSERT_TRUE(mesh) << error;
        const tsln::PartWinding::Votes votes = tsln::PartWinding::count(*mesh, 0, uint32_t(mesh->indices.size()));
        // The same number is right for both passes. In the mostly clockwise one the loader turns
        // the whole part, which corrects the four fifths and leaves the fifth that was right at
        // first facing against its normals.
        EXPECT_EQ(votes.disagree, odd);
        EXPECT_EQ(votes.agree, triangles - odd);
    }
}

TEST(MeshLoaderTest, MeshWithoutUvsLoadsWithZeroUvsAndUsableFrames)
{
    QTemporaryDir dir;
    // Two triangles that share an edge but lie in different planes, with neither normals nor UVs.
    // Normals have to be generated, and the tangents must still pass expectPaintForm although the
    // UVs give no direction.
    const std::string path = writeFile(dir, "bare.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 4 2\n");
    std::string error;
    const auto mesh = MeshLoader::load(path, error);
    ASSERT_TRUE(mesh) << error;
    expectPaintForm(*mesh);
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_EQ(v.uv[0], 0.0f);
        // Missing UVs are left at zero and not flipped; a flip would make v equal to 1.
        EXPECT_EQ(v.uv[1], 0.0f);
    }
}

TEST(MeshLoaderTest, FilesWithoutTrianglesHaveNoGeometry)
{
    // Points and lines only, bare vertices, a scene without meshes: nothing to paint or bake against.
    QTemporaryDir dir;
    const std::pair<const char*, QByteArray> files[] = {
        {"wire.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\np 1\n"},
        {"cloud.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"},
        {"nodes.gltf", R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"name": "Empty"}]})"},
    };
    for (const auto& [name, content] : files) {
        const std::string path = writeFile(dir, name, content);
        // Both forms must refuse the file with the same text, since a bake source without
        // triangles is as useless as an empty paint mesh.
        for (bool highPoly : {false, true}) {
            std::string error;
            EXPECT_FALSE(MeshLoader::load(path, error, highPoly)) << name;
            EXPECT_EQ(error, "Mesh contains no geometry") << name << ", highPoly " << highPoly;
        }
    }
}

TEST(MeshLoaderTest, BadFilesFailWithAnErrorAndLogNothing)
{
    QTemporaryDir dir;
    const QByteArray glb = makeGlb(makeGltfScene({}));
    QByteArray garbage;
    // The fixed formula makes the garbage identical in every run, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919 + 13) % 251));
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // When false, the file is not written and the load is given a path that does not exist.
        bool create;
    };
    const Case cases[] = {
        {"missing.obj", {}, false},
        {"empty.obj", {}, true},
        {"empty.gltf", {}, true},
        {"empty.dae", {}, true},
        {"truncated.glb", glb.left(glb.size() / 2), true},
        {"header-only.glb", glb.left(12), true},
        {"garbage.glb", garbage, true},
        {"garbage.dae", garbage, true},
        {"garbage.gltf", garbage, true},
        {"garbage.xyz", garbage, true},
        {"truncated.dae", QByteArray("<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><library_geometries><geom"), true},
        {"broken.gltf", QByteArray(R"({"asset": {"version": "2.0"}, "meshes": [{"primitives": [{"attributes": {"POSITION": 7}}]}]})"), true},
    };
    for (const Case& c : cases) {
        const std::string path = c.create ? writeFile(dir, c.name, c.bytes) : dir.filePath(c.name).toStdString();
        // The capture starts after the file is written, so it holds just the messages of the load.
        tsln::test::LogCapture capture;
        std::string error;
        EXPECT_FALSE(MeshLoader::load(path, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        const std::vector<std::string> logged = linesOf(capture);
        // Lines from the loader itself are forbidden, recognised by their prefix. Messages that
        // other code may log during the load do not fail the test.
        for (const std::string& line : logged)
            EXPECT_EQ(line.find("MeshLoader: "), std::string::npos) << c.name << ": " << line;
    }
}

TEST(MeshLoaderTest, SuccessLogsOneLinePerSubMesh)
{
    QTemporaryDir dir;
    writeFile(dir, "parts.mtl", kTwoPartMtl);
    const std::string path = writeFile(dir, "parts.obj", kTwoPartObj);
    tsln::test::LogCapture capture;
    std::string error;
    const auto mesh = MeshLoader::load(path, error);
    ASSERT_TRUE(mesh) << error;
    const std::vector<std::string> lines = linesOf(capture);
    // The material count and the material numbers are taken from the loaded mesh, so the test does
    // not depend on how the importer numbers materials. The triangle total is fixed: 2 from the
    // split quad and 1 from Flap.
    const std::string summary = "MeshLoader: '" + path + "' -> 2 sub-mesh(es), "
                                + std::to_string(mesh->materialNames.size()) + " material(s), 3 tris";
    std::vector<std::string> expected = {summary, "  sub-mesh[0] name='Panel' mat="
                                                      + std::to_string(mesh->subMeshes[0].materialIndex) + " tris=2",
                                         "  sub-mesh[1] name='Flap' mat="
                                             + std::to_string(mesh->subMeshes[1].materialIndex) + " tris=1"};
    // The whole list is compared, so an extra line, a missing one or a different order fails too.
    EXPECT_EQ(lines, expected);
}

TEST(MeshLoaderTest, FbxSettingsThatCannotBeUsedAreReportedOnlyWhenTheLoadSucceeds)
{
    // A negative unit scale and an up axis out of range: the mesh keeps the file's axes and units
    // and the load says so; the same settings in a file without triangles fail with nothing logged.
    tsln::test::fbx::Scene scene;
    scene.unitScaleFactor = -1.0;
    // The axis numbers run from 0 to 2, so 5 names no axis.
    scene.upAxis = 5;
    scene.materials = {"Only"};
    tsln::test::fbx::Model model;
    model.name = "Tri";
    model.hasGeometry = true;
    model.materials = {0};
    model.geometry.positions = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
    model.geometry.polygons = {{0, 1, 2}};
    model.geometry.uvs = {{0, 0}, {1, 0}, {0, 1}};
    QTemporaryDir dir;
    // The case with triangles must come first: the second pass rewrites the model into lines and
    // nothing restores it.
    for (const bool withTriangles : {true, false}) {
        SCOPED_TRACE(withTriangles);
        if (!withTriangles) {
            model.geometry.polygons = {{0, 1}, {1, 2}};
            // The UVs were written for three corners, while the two edges have four, so the list
            // no longer fits and is removed.
            model.geometry.uvs.clear();
        }
        scene.models = {model};
        const std::string path = dir.filePath("settings.fbx").toStdString();
        ASSERT_TRUE(tsln::test::fbx::writeAscii(scene, path));
        tsln::test::LogCapture capture;
        std::string error;
        const auto mesh = MeshLoader::load(path, error);
        const std::vector<std::string> lines = linesOf(capture);
        if (!withTriangles) {
            EXPECT_FALSE(mesh);
            EXPECT_EQ(error, "Mesh contains no geometry");
            // The bad settings are still in the file, but a failed load reports through its error
            // text alone. Warnings about settings must therefore be held back until the load is
            // known to succeed.
            EXPECT_EQ(lines, std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(mesh) << error;
        // 100 units become 1 m, which is the centimetre assumption named in the warning. The y
        // bound shows the same for the second axis and that the axes were not exchanged.
        EXPECT_FLOAT_EQ(mesh->boundsMax[0], 1.0f) << "centimetres to metres, axes as in the file";
        EXPECT_FLOAT_EQ(mesh->boundsMax[1], 1.0f);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "MeshLoader: '" + path + "' has an invalid unit scale -1; centimetres assumed");
        EXPECT_EQ(lines[1], "MeshLoader: '" + path + "' has an invalid axis system (right 0, up 5, front 2); its axes are kept");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. The counts that follow it in the line are left open.
        EXPECT_EQ(lines[2].rfind("MeshLoader: '" + path + "' -> 1 sub-mesh(es)", 0), 0u) << lines[2];
    }
}

TEST(MeshLoaderTest, OnlyAnFbxExtensionChoosesTheFbxPath)
{
    // An OBJ file named ".fbx.obj" and a three-character name go to Assimp.
    QTemporaryDir dir;
    writeFile(dir, "parts.mtl", kTwoPartMtl);
    const std::string objNamedFbx = writeFile(dir, "parts.fbx.obj", kTwoPartObj);
    std::string error;
    EXPECT_TRUE(MeshLoader::load(objNamedFbx, error)) << error;
    const QString shortName = "x.o";
    writeFile(dir, shortName, kTwoPartObj);
    const QString previous = QDir::currentPath();
    // The name has to reach the loader without a directory in front, so that the path is just
    // three characters, shorter than ".fbx". A comparison of the last four characters must cope
    // with that.
    QDir::setCurrent(dir.path());
    EXPECT_TRUE(MeshLoader::load(shortName.toStdString(), error)) << error;
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow. The check before it is an EXPECT and not an ASSERT, so that a failed load does not
    // skip this line.
    QDir::setCurrent(previous);
}

TEST(MeshLoaderTest, UnindexingKeepsSubMeshRangesOnTheSameTriangles)
{
    // An indexed mesh that shares vertices across two parts, with a stray index past the last triangle.
    Mesh mesh;
    // The five vertices lie on a grid two columns wide: (0, 0), (1, 0), (0, 1), (1, 1) and (0, 2).
    // The UVs equal x and y, so the tangent must run along +x.
    for (int k = 0; k < 5; ++k) {
        Mesh::Vertex v;
        v.position[0] = float(k % 2);
        v.position[1] = float(k / 2);
        v.normal[2] = 1.0f;
        v.uv[0] = v.position[0];
        v.uv[1] = v.position[1];
        mesh.vertices.push_back(v);
    }
    // Ten indices make three whole triangles and one index left over. The leftover has to be
    // dropped, which is why 9 vertices are expected below and not 10.
    mesh.indices = {0, 1, 3, 0, 3, 2, 2, 3, 4, 1};
    // Part "a" owns indices 0 to 5 and "b" 6 to 8. Vertices 2 and 3 are used by both, so
    // unindexing has to copy them without moving the ranges.
    mesh.subMeshes = {{"a", 0, 6, 0}, {"b", 6, 3, 0}};
    // The function rewrites the mesh in place, so the old vertices and indices are kept for
    // comparison.
    const Mesh before = mesh;
    MeshLoader::unindexAndRunMikktspace(mesh);
    ASSERT_EQ(mesh.vertices.size(), 9u);
    ASSERT_EQ(mesh.indices.size(), 9u);
    for (uint32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(mesh.indices[k], k);
        // Compares the 12 bytes of three floats: positions must be copied bit for bit, and corner
        // k must come from old index k.
        EXPECT_EQ(std::memcmp(mesh.vertices[k].position, before.vertices[before.indices[k]].position, 12), 0);
        EXPECT_NEAR(mesh.vertices[k].tangent[0], 1.0f, 1e-5f);
    }
    Mesh empty;
    empty.vertices.resize(3);
    // Two indices do not make a triangle, so nothing is left, and the unreferenced vertices must
    // go as well.
    empty.indices = {0, 1};
    MeshLoader::unindexAndRunMikktspace(empty);
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_TRUE(empty.indices.empty());
}

bool sameMesh(const Mesh& a, const Mesh& b)
{
    // The vertices are compared byte by byte without any tolerance, so repeated loads of a file
    // must give identical bits. Sizes are compared first, which keeps memcmp inside both arrays.
    // Parts are compared by number alone.
    return a.vertices.size() == b.vertices.size()
           && std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Mesh::Vertex)) == 0
           && a.indices == b.indices && a.materialNames == b.materialNames && a.subMeshes.size() == b.subMeshes.size();
}

TEST(MeshLoaderTest, LoadsOnSeveralThreadsAtOnce)
{
    QTemporaryDir dir;
    writeFile(dir, "parts.mtl", kTwoPartMtl);
    const std::string obj = writeFile(dir, "parts.obj", kTwoPartObj);
    const std::string glb = writeFile(dir, "tile.glb", makeGlb(makeGltfScene({})));
    tsln::test::fbx::Scene scene;
    scene.materials = {"Only"};
    tsln::test::fbx::Model tri;
    tri.name = "Tri";
    tri.hasGeometry = true;
    tri.materials = {0};
    tri.geometry.positions = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 50}};
    tri.geometry.polygons = {{0, 1, 3, 2}};
    tri.geometry.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    scene.models = {tri};
    const std::string fbxPath = dir.filePath("quad.fbx").toStdString();
    ASSERT_TRUE(tsln::test::fbx::writeBinary(scene, fbxPath));
    const std::string dae = writeFile(dir, "wedge.dae", kWedgeDae);
    const std::string gltf = writeGltf(dir);
    // Every format, paint and high-poly forms alike.
    const std::pair<std::string, bool> kinds[] = {{obj, false}, {glb, true}, {fbxPath, false}, {dae, true}, {gltf, false}};
    constexpr int kKinds = int(std::size(kinds));
    // The reference meshes are loaded on this thread before any other starts. Afterwards the
    // threads just read them, so no lock is needed.
    std::vector<std::shared_ptr<Mesh>> refs;
    for (const auto& [path, highPoly] : kinds) {
        std::string error;
        refs.push_back(MeshLoader::load(path, error, highPoly));
        ASSERT_TRUE(refs.back()) << path << ": " << error;
    }
    std::vector<std::thread> threads;
    // One counter per thread, allocated before the threads start, so no two threads write the same
    // element and the vector does not move under them.
    std::vector<int> mismatches(6, 0);
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and must outlive the threads, which the joins below
        // ensure.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2 * kKinds; ++round) {
                std::string e;
                // Each thread starts one kind further on, so different importers run side by side.
                // Threads 0 and 5 both begin with kind 0 and may load the same file at the same
                // time. Ten rounds take every thread through all five kinds twice.
                const int kind = (t + round) % kKinds;
                const auto mesh = MeshLoader::load(kinds[kind].first, e, kinds[kind].second);
                if (!mesh || !sameMesh(*mesh, *refs[size_t(kind)]))
                    ++mismatches[size_t(t)];
            }
        });
    }
    // The counters may be read only after all threads have been joined.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

// What every successful load must hand on, whatever the file held: the renderer, the rasterisers and
// the hierarchies index with these numbers without checking them.
void expectTrustedInvariants(const Mesh& mesh, bool highPoly, const std::string& what)
{
    EXPECT_FALSE(mesh.materialNames.empty()) << what;
    EXPECT_FALSE(mesh.indices.empty()) << what;
    EXPECT_EQ(mesh.indices.size() % 3, 0u) << what;
    if (!highPoly) {
        EXPECT_EQ(mesh.vertices.size(), mesh.indices.size()) << what;
    }
    for (uint32_t i : mesh.indices) {
        if (i >= mesh.vertices.size()) {
            ADD_FAILURE() << what << ": index " << i << " of " << mesh.vertices.size() << " vertices";
            // Stops at the first bad index, so a badly broken mesh does not flood the output with
            // thousands of failures.
            break;
        }
    }
    // The sum is 64 bits wide, so large part sizes from a damaged file cannot wrap around and
    // match by accident.
    uint64_t next = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        EXPECT_EQ(sub.firstIndex, next) << what;
        EXPECT_LT(sub.materialIndex, mesh.materialNames.size()) << what << ": sub-mesh " << sub.name;
        next += sub.indexCount;
    }
    EXPECT_EQ(next, mesh.indices.size()) << what;
}

QByteArray readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened gives an empty array, the same as an empty file. The damage
    // test below therefore asserts that its seeds are not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MeshLoaderTest, DamagedFilesOfEveryFormatFailCleanlyOrLoadWholeMeshes)
{
    // Each format's good file, cut short at many lengths and with a few bytes overwritten by values
    // that parsers stumble on (digits, signs, brackets, zero and 0xff bytes). Every load either fails
    // with an error text or gives a mesh whose indices and ranges can be trusted.
    QTemporaryDir dir;
    writeFile(dir, "parts.mtl", kTwoPartMtl);
    const QByteArray gltfText = readAll(writeGltf(dir));
    tsln::test::fbx::Scene scene;
    scene.materials = {"Wood", "Metal"};
    tsln::test::fbx::Model panel;
    panel.name = "Panel";
    panel.hasGeometry = true;
    panel.materials = {1, 0};
    panel.geometry.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    panel.geometry.polygons = {{0, 1, 2, 3}, {1, 4, 5, 2}};
    // One UV per polygon corner, so the two quads need eight entries although they share vertices.
    panel.geometry.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
    panel.geometry.polygonMaterials = {0, 1};
    scene.models = {panel};
    const std::string fbxBinary = dir.filePath("seed-binary.fbx").toStdString();
    const std::string fbxText = dir.filePath("seed-text.fbx").toStdString();
    ASSERT_TRUE(tsln::test::fbx::writeBinary(scene, fbxBinary));
    ASSERT_TRUE(tsln::test::fbx::writeAscii(scene, fbxText));
    const std::pair<const char*, QByteArray> seeds[] = {
        {"obj", kTwoPartObj},
        {"gltf", gltfText},
        {"glb", makeGlb(makeGltfScene({}))},
        {"dae", kWedgeDae},
        {"fbx", readAll(fbxBinary)},
        {"fbx", readAll(fbxText)},
    };
    const char kHostileBytes[] = "0123456789-+.eE /\n{}[]<>\",\0\xff\x7f";
    // The seed is fixed and mt19937 is defined by the standard, so every run damages the files in
    // the same way and a variant number in a failure can be reproduced.
    std::mt19937 rng(20261214);
    int loaded = 0;
    for (const auto& [extension, good] : seeds) {
        ASSERT_FALSE(good.isEmpty()) << extension;
        std::vector<QByteArray> damaged;
        // Gives 23 lengths, from 1/24 to 23/24 of the file. With the 60 overwritten copies below,
        // each seed has 83 variants.
        for (int k = 1; k < 24; ++k)
            damaged.push_back(good.left(good.size() * k / 24));
        for (int k = 0; k < 60; ++k) {
            QByteArray bytes = good;
            const int changes = 1 + int(rng() % 4);
            // The size of the byte table comes from sizeof, as it contains a zero byte that would
            // end a string search early; the 1 taken off is the terminator. The same position can
            // be hit twice, so fewer bytes than `changes` may differ in the end.
            for (int c = 0; c < changes; ++c)
                bytes[int(rng() % uint32_t(bytes.size()))] = kHostileBytes[rng() % (sizeof(kHostileBytes) - 1)];
            damaged.push_back(bytes);
        }
        for (size_t d = 0; d < damaged.size(); ++d) {
            const std::string what = std::string(extension) + " variant " + std::to_string(d);
            const std::string path = writeFile(dir, QString("damaged.%1").arg(extension), damaged[d]);
            // Even variants load as paint meshes and odd ones as high-poly, so both forms meet cut
            // files as well as overwritten ones.
            const bool highPoly = d % 2 == 1;
            std::string error;
            const auto mesh = MeshLoader::load(path, error, highPoly);
            if (!mesh) {
                EXPECT_FALSE(error.empty()) << what;
                continue;
            }
            ++loaded;
            expectTrustedInvariants(*mesh, highPoly, what);
        }
    }
    // Without this check the test would also pass if every damaged file were refused, and the
    // invariants would never have been tried.
    EXPECT_GT(loaded, 0) << "some damage leaves a loadable file; the invariants must hold for those";

    // Formats the import dialogs do not offer are refused by name; their readers are not reachable
    // by content either. Each of these ended the process: a header claiming billions of vertices,
    // a face index past the vertices, a surface naming a missing material.
    const QByteArray hugeOff = "OFF\n3000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const QByteArray farIndexPly = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                   "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                   "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 70000\n";
    const QByteArray missingMaterialAc = "AC3Db\nMATERIAL \"only\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0.5 0.5 0.5  "
                                         "shi 10  trans 0\nOBJECT world\nkids 1\nOBJECT poly\nname \"tri\"\nnumvert 3\n"
                                         "0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 7\nrefs 3\n0 0 0\n1 1 0\n"
                                         "2 0 1\nkids 0\n";
    const std::pair<const char*, QByteArray> otherFormats[] = {
        {"off", hugeOff}, {"ply", farIndexPly}, {"ac", missingMaterialAc}};
    for (const auto& [extension, bytes] : otherFormats) {
        for (bool highPoly : {false, true}) {
            std::string error;
            EXPECT_FALSE(MeshLoader::load(writeFile(dir, QString("other.%1").arg(extension), bytes), error, highPoly));
            EXPECT_EQ(error, "." + std::string(extension)
                                 + " files are not supported: open an OBJ, FBX, glTF, GLB or Collada (.dae) mesh");
            // The same bytes under a name without an extension, and with one that names no mesh
            // format, so that content is the only clue left to the format. The error text is not
            // fixed here, but there must be one.
            for (const char* name : {"other", "other.bin"}) {
                // The string still holds the message of the load before, which would satisfy the
                // check below even if this load set none.
                error.clear();
                EXPECT_FALSE(MeshLoader::load(writeFile(dir, name, bytes), error, highPoly)) << name << " " << extension;
                EXPECT_FALSE(error.empty()) << name << " " << extension;
            }
        }
    }

    // The same fault in an offered format: refused, or loaded with indices that can be trusted.
    GltfScene farIndex = makeGltfScene({});
    // The indices start at byte 192 and take two bytes each, so the sixth is at 192 + 10. The
    // bytes 60 ea are 0xEA60 in little-endian order, which is 60000, while the quad has just four
    // vertices.
    farIndex.bin.replace(192 + 10, 2, QByteArray("\x60\xea", 2)); // last index 3 -> 60000
    for (bool highPoly : {false, true}) {
        std::string error;
        const auto mesh = MeshLoader::load(writeFile(dir, "far-index.glb", makeGlb(farIndex)), error, highPoly);
        if (mesh)
            expectTrustedInvariants(*mesh, highPoly, "far-index.glb");
        else
            EXPECT_FALSE(error.empty());
    }
}

// Brackets nested `depth` deep inside a JSON value.
QByteArray nestedJson(int depth)
{
    // All brackets are closed again, so the value is valid JSON and depth is the one thing to
    // object to. A depth of 3 gives [[[]]].
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// A binary FBX 7.4 file whose first record holds records nested `depth` deep.
QByteArray nestedBinaryFbx(int depth)
{
    // The file header has 27 bytes: 20 characters, a zero, two more bytes and the 32-bit version.
    // The lengths are given explicitly because the second piece contains a zero byte, where a C
    // string would end.
    QByteArray bytes("Kaydara FBX Binary  ", 20);
    bytes.append('\0');
    bytes.append("\x1a\x00", 2);
    appendRaw<uint32_t>(bytes, {7400u});
    // In this layout a record header holds three 32-bit numbers and one byte for the name length,
    // 13 bytes, followed here by a name of one character.
    constexpr uint32_t kHeader = 13, kName = 1;
    // Record k spans its header and name, records k+1.., and the empty record closing its list.
    const uint32_t start = uint32_t(bytes.size());
    for (int k = 0; k < depth; ++k) {
        const uint32_t inner = uint32_t(depth - 1 - k);
        // A record stores the absolute offset of its end, so it must be computed before the inner
        // records are written. For depth 3 and start 27, the records end at 95, 82 and 69: record
        // 0 spans three headers with names (42 bytes) and two closing records (26 bytes).
        const uint32_t end = start + uint32_t(k) * (kHeader + kName) + (inner + 1) * (kHeader + kName) + inner * kHeader;
        appendRaw<uint32_t>(bytes, {end, 0u, 0u});
        bytes.append(char(kName));
        bytes.append('A');
    }
    // Every record except the innermost has a nested list and needs an empty record to close it,
    // which makes depth - 1 of them. The one added after the loop closes the top-level list.
    for (int k = 1; k < depth; ++k)
        bytes.append(QByteArray(int(kHeader), '\0'));
    bytes.append(QByteArray(int(kHeader), '\0'));
    return bytes;
}

// FBX files (binary and text) whose models hang from one another in a chain `length` long.
std::pair<QByteArray, QByteArray> fbxModelChain(const QTemporaryDir& dir, int length)
{
    tsln::test::fbx::Scene scene;
    scene.materials = {"Only"};
    for (int k = 0; k < length; ++k) {
        tsln::test::fbx::Model model;
        model.name = "Link" + std::to_string(k);
        // Each model hangs from the one before it, and the first gets -1, which stands for no
        // parent. The models are stored as a flat list, so the depth exists in the connections and
        // not in the nesting of the file.
        model.parent = k - 1;
        scene.models.push_back(model);
    }
    // Only the last link has a triangle, so the importer has to follow the whole chain to place
    // it. The reference is used after the final push_back, so it stays valid. The length must be
    // at least 1.
    tsln::test::fbx::Model& last = scene.models.back();
    last.hasGeometry = true;
    last.materials = {0};
    last.geometry.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    last.geometry.polygons = {{0, 1, 2}};
    const std::string binary = dir.filePath("chain-binary.fbx").toStdString();
    const std::string text = dir.filePath("chain-text.fbx").toStdString();
    EXPECT_TRUE(tsln::test::fbx::writeBinary(scene, binary) && tsln::test::fbx::writeAscii(scene, text));
    return {readAll(binary), readAll(text)};
}

// A glTF scene whose nodes hang from one another in a chain `length` long.
QByteArray gltfNodeChain(int length)
{
    GltfScene scene = makeGltfScene({});
    QByteArray nodes = "\"nodes\": [";
    // Node k has node k + 1 as its child and the last one draws the mesh. For length 3 the list is
    // a node with child 1, a node with child 2, and the mesh node.
    for (int k = 0; k + 1 < length; ++k)
        nodes += "{\"children\": [" + QByteArray::number(k + 1) + "]}, ";
    nodes += "{\"mesh\": 0}]";
    // The line break in the search text tells the node array from the scene's own "nodes": [0, 1],
    // which comes earlier. Everything up to "meshes" is replaced, so the separating comma has to
    // be written again.
    const qsizetype from = scene.json.indexOf("\"nodes\": [\n"), to = scene.json.indexOf("\"meshes\"");
    scene.json.replace(from, to - from, nodes + ",\n ");
    // Node 0 becomes the only root. Node 1 is now a child in the chain and must not be listed in
    // the scene as well.
    scene.json.replace("\"nodes\": [0, 1]", "\"nodes\": [0]");
    return makeGlb(scene);
}

// A Collada scene whose wedge node instantiates a library node that starts a chain `length` long.
QByteArray colladaInstanceChain(int length)
{
    // The library nodes lie side by side in the file, and each instantiates the next. The depth
    // appears only when the instances are resolved, so a limit on XML nesting alone would not
    // notice it.
    QByteArray library = "<library_nodes>";
    for (int k = 0; k + 1 < length; ++k)
        library += "<node id=\"L" + QByteArray::number(k) + "\"><instance_node url=\"#L" + QByteArray::number(k + 1) + "\"/></node>";
    // The last node instantiates nothing, which ends the chain. The text finishes with the visual
    // scenes tag because it replaces that tag in the base file.
    library += "<node id=\"L" + QByteArray::number(length - 1) + "\"/></library_nodes><library_visual_scenes>";
    return replaced(kWedgeDae, "<library_visual_scenes>", library)
        .replace("</instance_geometry>", "</instance_geometry><instance_node url=\"#L0\"/>");
}

// The test scene as a GLB file with one piece of its JSON replaced.
QByteArray replacedGlb(const char* from, const QByteArray& to)
{
    GltfScene scene = makeGltfScene({});
    EXPECT_TRUE(scene.json.contains(from)) << from;
    scene.json.replace(from, to);
    return makeGlb(scene);
}

uint32_t crc32Of(const QByteArray& bytes)
{
    // The CRC-32 that zip uses: it starts with all bits set and inverts the result at the end.
    // Empty content gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // Going through uint8_t keeps a byte above 127 from being sign-extended, which would spoil
        // the upper bits where char is signed.
        crc ^= uint8_t(byte);
        // One step per bit. Subtracting the lowest bit from zero gives a mask of all ones or all
        // zeros, so the polynomial is mixed in just when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive of deflated entries (name, content), so that no text of an entry shows.
QByteArray deflatedZip(const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    // Two buffers grow side by side: `zip` takes each local header with its data, and `directory`
    // the matching central entry. The directory is appended when all entries are in, followed by
    // the end record that says where it begins.
    QByteArray zip, directory;
    auto u16 = [](QByteArray& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [](QByteArray& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    for (const auto& [name, content] : entries) {
        // qCompress: a 4-byte length, then a zlib stream (2-byte header, raw deflate, 4-byte check).
        const QByteArray zlib = qCompress(content, 9);
        // The first 6 bytes are the length and the zlib header, the last 4 the checksum; together
        // these are the 10 bytes taken off. Zip entries store the raw deflate stream between them.
        const QByteArray deflated = zlib.mid(6, zlib.size() - 10);
        // The offset is taken before the local header is appended, because the central entry has
        // to point at the start of that header. The checksum is computed over the uncompressed
        // content.
        const uint32_t offset = uint32_t(zip.size()), crc = crc32Of(content), size = uint32_t(content.size());
        const uint32_t packed = uint32_t(deflated.size());
        u32(zip, 0x04034b50u);
        for (uint16_t v : {20, 0, 8, 0, 0})
            u16(zip, v); // version, flags, deflate, time, date
        for (uint32_t v : {crc, packed, size})
            u32(zip, v);
        u16(zip, uint16_t(name.size()));
        u16(zip, 0);
        zip += name + deflated;
        u32(directory, 0x02014b50u);
        for (uint16_t v : {20, 20, 0, 8, 0, 0})
            u16(directory, v); // made by, needed, flags, deflate, time, date
        for (uint32_t v : {crc, packed, size})
            u32(directory, v);
        for (uint16_t v : {uint16_t(name.size()), uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0)})
            u16(directory, v); // name, extra, comment, disk, internal attributes
        u32(directory, 0);      // external attributes
        u32(directory, offset);
        directory += name;
    }
    // Must be read before the directory is appended, as the end record stores where the directory
    // starts.
    const uint32_t directoryOffset = uint32_t(zip.size());
    zip += directory;
    u32(zip, 0x06054b50u);
    // Disk number, disk on which the directory starts, then the number of entries on this disk and
    // in total. The last two are equal in a one-part archive.
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(entries.size()), uint16_t(entries.size())})
        u16(zip, v);
    u32(zip, uint32_t(directory.size()));
    u32(zip, directoryOffset);
    u16(zip, 0);
    return zip;
}

TEST(MeshLoaderTest, FilesThatWouldBreakTheImporterAreRefusedWithAReason)
{
    // Each of these crashed the importer, read past its arrays or looped until memory ran out.
    const int tooDeep = tsln::ImportGuard::kMaxNesting + 1;
    const std::string deep = "nested more than " + std::to_string(tsln::ImportGuard::kMaxNesting) + " levels";
    QByteArray deepNodes;
    // All nodes are opened and then closed again without content, so the document stays
    // well-formed and fails for its depth and for nothing else.
    for (int k = 0; k < tooDeep; ++k)
        deepNodes += "<node id=\"n" + QByteArray::number(k) + "\">";
    for (int k = 0; k < tooDeep; ++k)
        deepNodes += "</node>";
    QByteArray deepFbxText = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXVersion: 7400\n}\nDeep: ";
    // The text has one opening brace per level, and the line below adds the same number of closing
    // ones, so the braces balance.
    for (int k = 0; k < tooDeep; ++k)
        deepFbxText += "{ A: ";
    deepFbxText += QByteArray(tooDeep, '}');
    GltfScene deepScene = makeGltfScene({});
    // The value goes into "extras", which glTF leaves free for any JSON, so the file is a valid
    // scene apart from its depth.
    deepScene.json.replace("\"version\": \"2.0\"", "\"version\": \"2.0\", \"extras\": " + nestedJson(tooDeep));
    QTemporaryDir dir;
    const auto [fbxChainBinary, fbxChainText] = fbxModelChain(dir, tooDeep);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // An empty string is found in every text, so the row that leaves it empty asks just for a
        // refusal.
        std::string error; // a part of the error text
    };
    // The array rows each break one number. The UV array has 6 values, and with offset 1 the third
    // pair would be values 5 and 6, one past the end; a stride of 40 goes far beyond it. A count
    // of 3 on the position array covers one of the three vertices.
    const Case cases[] = {
        {"no-count.dae", replaced(kWedgeDae, R"(id="Wedge-uv-array" count="6")", R"(id="Wedge-uv-array")"),
         "reads past the end of the array 'Wedge-uv-array'"},
        {"short-array.dae", replaced(kWedgeDae, R"(id="Wedge-pos-array" count="9")", R"(id="Wedge-pos-array" count="3")"),
         "reads past the end of the array 'Wedge-pos-array'"},
        {"offset.dae", replaced(kWedgeDae, R"(source="#Wedge-uv-array" count="3")", R"(source="#Wedge-uv-array" offset="1" count="3")"),
         "reads past the end of the array 'Wedge-uv-array'"},
        {"stride.dae", replaced(kWedgeDae, R"(count="3" stride="2")", R"(count="3" stride="40")"),
         "reads past the end of the array 'Wedge-uv-array'"},
        {"self-instance.dae", replaced(kWedgeDae, "</instance_geometry>", "</instance_geometry><instance_node url=\"#Wedge\"/>"),
         "node 'Wedge' contains an instance of itself"},
        {"scene-instance.dae", replaced(kWedgeDae, "</instance_geometry>", "</instance_geometry><node id=\"Inner\"><instance_node url=\"#Scene\"/></node>"),
         "contains an instance of itself"},
        {"letters-in-indices.dae", replaced(kWedgeDae, "<p>0 0 1 1 2 2</p>", "<p>0 0 1 1 2 x</p>"), "index list (line"},
        {"deep.dae", replaced(kWedgeDae, "<node id=\"Wedge\"", deepNodes + "<node id=\"Wedge\""), deep},
        {"not-xml.dae", replaced(kWedgeDae, "<?xml", "/?xml"), "not well-formed XML"},
        {"deep.gltf", deepScene.json, deep},
        {"deep.glb", makeGlb(deepScene), deep},
        {"deep-text.fbx", deepFbxText, deep},
        {"deep-binary.fbx", nestedBinaryFbx(tooDeep), deep},
        // Hierarchies the importer builds recursively, however flat the file itself is.
        {"chain.glb", gltfNodeChain(tooDeep), deep},
        {"chain.dae", colladaInstanceChain(tooDeep), deep},
        {"chain-binary.fbx", fbxChainBinary, deep},
        {"chain-text.fbx", fbxChainText, deep},
        {"missing-child.glb", replacedGlb("\"children\": [2]", "\"children\": [2, 99, -1]"), ""},
        // Zipped Collada, read whatever the file's name, with nodes nested far beyond the stack.
        {"zipped-deep", deflatedZip({{"manifest.xml", "<?xml version=\"1.0\"?><dae_root>model.dae</dae_root>"},
                                   {"model.dae", replaced(kWedgeDae, "<node id=\"Wedge\"",
                                                          QByteArray("<node>").repeated(100000)
                                                              + QByteArray("</node>").repeated(100000)
                                                              + "<node id=\"Wedge\"")}}),
         "zip archive"},
        {"zipped-wedge", deflatedZip({{"manifest.xml", "<?xml version=\"1.0\"?><dae_root>model.dae</dae_root>"},
                                    {"model.dae", kWedgeDae}}),
         "zip archive"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(MeshLoader::load(writeFile(dir, c.name, c.bytes), error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }

    // Nesting within the limit, and a name in an undeclared 8-bit encoding, still load.
    GltfScene nested = makeGltfScene({});
    // The margin of 10 leaves room for the levels of the file around the value: the asset object
    // and the root object count towards the depth as well.
    nested.json.replace("\"version\": \"2.0\"", "\"version\": \"2.0\", \"extras\": " + nestedJson(tsln::ImportGuard::kMaxNesting - 10));
    const std::pair<const char*, QByteArray> fine[] = {
        {"nested.glb", makeGlb(nested)},
        {"latin1.dae", replaced(kWedgeDae, "name=\"Stone\"", "name=\"B\xe9ton\"")},
        {"binary.fbx", nestedBinaryFbx(3)}, // walks its records without refusing; the importer then says why it fails
        {"chain.glb", gltfNodeChain(tsln::ImportGuard::kMaxNesting)},
        {"chain.dae", colladaInstanceChain(tsln::ImportGuard::kMaxNesting - 10)},
        {"chain-binary.fbx", fbxModelChain(dir, tsln::ImportGuard::kMaxNesting).first},
    };
    for (const auto& [name, bytes] : fine) {
        std::string error;
        const auto mesh = MeshLoader::load(writeFile(dir, name, bytes), error);
        EXPECT_EQ(error.find("nested more than"), std::string::npos) << name << ": " << error;
        // That file consists of nested empty records and has no mesh to load, so it is checked
        // just for not being refused because of its depth.
        if (std::string(name) != "binary.fbx") {
            EXPECT_TRUE(mesh) << name << ": " << error;
        }
    }
}

} // namespace
