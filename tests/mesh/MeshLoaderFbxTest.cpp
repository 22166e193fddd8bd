// The ".fbx" path of the mesh loader, on binary and text FBX 7.x files written by FbxFixtureWriter:
// material parts, node names, hierarchy and helper transforms, axis and unit conversion, n-gons,
// old versions and broken files.
#include "FacingChecks.h"
#include "FbxFixtureWriter.h"
#include "mesh/MeshLoader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using tsln::Mesh;
namespace MeshLoader = tsln::MeshLoader;
namespace fbx = tsln::test::fbx;

constexpr double kPi = 3.14159265358979323846;

enum class Format { Binary, Ascii };

// One row of the format loops. The label goes into SCOPED_TRACE or the failure text, so a failure
// inside a loop names the encoding it came from.
struct FormatCase
{
    Format format;
    // The FBX version number times 1000, so 7400 is 7.4. writeScene copies it into the scene,
    // replacing whatever version the scene had.
    int version;
    const char* label;
};

// Every fixture is checked in both encodings, and in the 64-bit binary layout of 7.5.
const FormatCase kFormats[] = {
    {Format::Binary, 7400, "binary 7.4"},
    {Format::Binary, 7500, "binary 7.5"},
    {Format::Ascii, 7400, "text 7.4"},
};

// Writes the scene in the encoding and version of `f` and returns the path for MeshLoader::load.
// The scene is taken by value because its version is overwritten, so a caller can pass one scene
// through every format in a loop. A failed write is a non-fatal failure and the path is still
// returned. A second call with the same name in the same directory writes to the same path.
std::string writeScene(const QTemporaryDir& dir, fbx::Scene scene, const FormatCase& f, const QString& name = "scene.fbx")
{
    scene.version = f.version;
    const std::string path = dir.filePath(name).toStdString();
    const bool ok = f.format == Format::Binary ? fbx::writeBinary(scene, path) : fbx::writeAscii(scene, path);
    EXPECT_TRUE(ok) << path;
    return path;
}

// A 2 x 1 metre panel in the XY plane (normal +Z) made of a quad, a pentagon and a triangle. Polygon
// slots: quad -> 1, pentagon -> 1, triangle -> 0; the model's slots are [Metal, Wood].
fbx::Model makePanel(const std::string& name)
{
    fbx::Model m;
    m.name = name;
    m.hasGeometry = true;
    fbx::Geometry& g = m.geometry;
    // Vertices 0 to 3 are the left unit square. The pentagon covers the right square except its
    // upper corner, and the triangle 5, 7, 6 fills that corner, (2, 0.5), (2, 1), (1.5, 1), with
    // area 0.125. Together the three polygons cover the 2 x 1 panel without overlap.
    g.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 0.5, 0}, {1.5, 1, 0}, {2, 1, 0}};
    g.polygons = {{0, 1, 2, 3}, {1, 4, 5, 6, 2}, {5, 7, 6}};
    for (const auto& poly : g.polygons)
        for (int v : poly) {
            // UVs and normals are stored per polygon corner, in polygon order: 4 + 5 + 3 = 12
            // entries of each. A test that changes the polygons must therefore clear or rebuild
            // both lists. The corner at (1.5, 1) gets u = 0.75, v = 1.
            g.uvs.push_back({g.positions[size_t(v)][0] / 2.0, g.positions[size_t(v)][1]});
            g.normals.push_back({0, 0, 1});
        }
    // Two lookups lead from a polygon to its material: polygon to model slot, then slot to scene
    // material. The quad has slot 1, materials[1] is 0, and scene material 0 is "Wood" in
    // metreScene. The slots run against the scene's order, so a loader that mistakes a slot number
    // for a scene index swaps the two names and fails.
    g.polygonMaterials = {1, 1, 0};
    m.materials = {1, 0};
    return m;
}

fbx::Scene metreScene()
{
    fbx::Scene s;
    // The factor counts centimetres per file unit, so 100 makes one unit a metre and fixture
    // coordinates should come out of the loader unchanged.
    s.unitScaleFactor = 100.0;
    s.materials = {"Wood", "Metal"};
    return s;
}

// Searches by node name and material name together, since the parts of one node share the node's
// name. Gives the first match or nullptr. The pointer refers into `mesh` and is valid only while
// that mesh lives unchanged.
const Mesh::SubMesh* findSub(const Mesh& mesh, const std::string& name, const std::string& material)
{
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        if (sub.name == name && mesh.materialNames.at(sub.materialIndex) == material)
            return &sub;
    return nullptr;
}

void expectFbxPaintForm(const Mesh& mesh)
{
    // A failed ASSERT leaves this helper but not the test that called it, so the calling test
    // carries on after the failure is recorded.
    ASSERT_EQ(mesh.vertices.size(), mesh.indices.size());
    uint32_t next = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        // Each part must start where the one before it ended. With the final sum check this proves
        // that the ranges cover the index list once, without gaps or overlaps.
        EXPECT_EQ(sub.firstIndex, next);
        EXPECT_GT(sub.indexCount, 0u) << "empty parts are skipped";
        // Assimp puts this marker into the names of the helper nodes it inserts for pivots and
        // similar transforms. A part must carry the name of the real node instead.
        EXPECT_EQ(sub.name.find("$AssimpFbx$"), std::string::npos) << sub.name;
        next += sub.indexCount;
    }
    EXPECT_EQ(next, mesh.indices.size());
    for (const Mesh::Vertex& v : mesh.vertices) {
        const float* t = v.tangent;
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-4f);
    }
}

TEST(MeshLoaderFbxTest, MaterialPartsOfOneNodeAreNamedAfterTheNode)
{
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.label);
        QTemporaryDir dir;
        fbx::Scene scene = metreScene();
        scene.models = {makePanel("Panel")};
        std::string error;
        const auto mesh = MeshLoader::load(writeScene(dir, scene, f), error);
        ASSERT_TRUE(mesh) << error;
        expectFbxPaintForm(*mesh);
        ASSERT_EQ(mesh->subMeshes.size(), 2u);
        // Quad and pentagon use slot 1 (Wood): 2 + 3 triangles; the triangle slot 0 (Metal).
        const Mesh::SubMesh* wood = findSub(*mesh, "Panel", "Wood");
        const Mesh::SubMesh* metal = findSub(*mesh, "Panel", "Metal");
        ASSERT_TRUE(wood && metal);
        EXPECT_EQ(wood->indexCount, 15u);
        EXPECT_EQ(metal->indexCount, 3u);
        // Positions stay in metres, normals +Z, v flipped, u as written.
        for (const Mesh::Vertex& v : mesh->vertices) {
            EXPECT_NEAR(v.uv[0], v.position[0] / 2.0f, 1e-6f);
            // The fixture wrote v equal to y, so the flip gives 1 - y: the corner at y = 0.5 keeps
            // 0.5, while those at y = 0 and y = 1 trade values.
            EXPECT_NEAR(v.uv[1], 1.0f - v.position[1], 1e-6f);
            EXPECT_NEAR(v.normal[2], 1.0f, 1e-6f);
            EXPECT_FLOAT_EQ(v.position[2], 0.0f);
        }
        EXPECT_FLOAT_EQ(mesh->boundsMax[0], 2.0f);
        EXPECT_FLOAT_EQ(mesh->boundsMax[1], 1.0f);
        // Quad (area 1) and the triangulated pentagon (a unit square less a 0.125 corner) cover
        // their whole area.
        double woodArea = 0.0;
        for (uint32_t k = wood->firstIndex; k < wood->firstIndex + wood->indexCount; k += 3) {
            const float* a = mesh->vertices[k].position;
            const float* b = mesh->vertices[k + 1].position;
            const float* c = mesh->vertices[k + 2].position;
            // Half the 2-D cross product is a signed area, positive for counter-clockwise
            // triangles seen from +Z. A triangle wound the wrong way subtracts from the sum and an
            // overlapping one adds too much, so a bad split of the pentagon shows up as a wrong
            // total.
            woodArea += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        }
        EXPECT_NEAR(woodArea, 1.0 + 0.875, 1e-5);
    }
}

// Column-vector 4x4 helpers for the expected transforms.
struct M4
{
    // Rows first, then columns, with the translation in column 3. The default is the identity, so
    // the helpers below set just the entries that differ from it.
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
// The product a * b applies b first and a second, which lets a chain of transforms be written from
// the root down to the geometry.
M4 operator*(const M4& a, const M4& b)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The result starts out as the identity, so the entry must be cleared before summing.
            // Otherwise each diagonal entry would come out 1 too large.
            r.m[i][j] = 0;
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}
M4 translate(double x, double y, double z)
{
    M4 r;
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}
M4 scale(double s)
{
    M4 r;
    r.m[0][0] = r.m[1][1] = r.m[2][2] = s;
    return r;
}
// A right-handed turn: at 90 degrees +Y goes to +Z and +Z goes to -Y.
M4 rotateX(double degrees)
{
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    M4 r;
    r.m[1][1] = c;
    r.m[1][2] = -s;
    r.m[2][1] = s;
    r.m[2][2] = c;
    return r;
}
// With w = 1 the translation applies, as for a point. With w = 0 it drops out, which is what a
// direction such as a normal needs.
std::array<double, 3> apply(const M4& t, const std::array<double, 3>& p, double w = 1.0)
{
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[size_t(i)] = t.m[i][0] * p[0] + t.m[i][1] * p[1] + t.m[i][2] * p[2] + t.m[i][3] * w;
    return r;
}

// True when every corner of `sub` is the image of some fixture position under `t`.
::testing::AssertionResult cornersMapFrom(const Mesh& mesh, const Mesh::SubMesh& sub,
                                          const std::vector<std::array<double, 3>>& local, const M4& t, double tol)
{
    // The check runs one way: each loaded corner must match a fixture position, but a position
    // that no corner reached is not reported. It does not depend on the order in which the loader
    // emits corners.
    for (uint32_t k = sub.firstIndex; k < sub.firstIndex + sub.indexCount; ++k) {
        const float* p = mesh.vertices[mesh.indices[k]].position;
        bool found = false;
        for (const auto& q : local) {
            const auto e = apply(t, q);
            found = found || (std::fabs(e[0] - p[0]) < tol && std::fabs(e[1] - p[1]) < tol && std::fabs(e[2] - p[2]) < tol);
        }
        if (!found)
            return ::testing::AssertionFailure()
                   << sub.name << " corner " << k << " at (" << p[0] << ", " << p[1] << ", " << p[2]
                   << ") is no transformed fixture corner";
    }
    return ::testing::AssertionSuccess();
}

TEST(MeshLoaderFbxTest, HierarchyPivotsAndGeometricTransformsGiveWorldPositions)
{
    // Centimetre file. Parent: moved, turned 90 degrees about X, scaled 2. Child under it: moved,
    // with a rotation pivot and a geometric offset (helper nodes on import). Grandchild under Child:
    // must not inherit Child's geometric offset.
    fbx::Scene scene;
    scene.unitScaleFactor = 1.0;
    scene.materials = {"Skin"};
    fbx::Model parent;
    parent.name = "Parent";
    parent.translation = {100, 0, 0};
    parent.rotation = {90, 0, 0};
    parent.scaling = {2, 2, 2};
    fbx::Model child = makePanel("Child");
    // Parents are indices into scene.models, so 0 is Parent and the 1 used further down is Child.
    // The order in which the models are stored there matters.
    child.parent = 0;
    child.translation = {0, 50, 0};
    // A rotation pivot is added before the rotation and taken away after it. Child sets no
    // rotation, so the two cancel, and the expected matrices below have no pivot term.
    child.rotationPivot = {0, 10, 0};
    child.geometricTranslation = {30, 0, 0};
    child.materials = {0};
    // The panel's slot list refers to slots 0 and 1, but this model has a single material. Without
    // per-polygon entries the whole geometry uses that one.
    child.geometry.polygonMaterials.clear();
    fbx::Model grandchild = makePanel("Grandchild");
    grandchild.parent = 1;
    grandchild.translation = {0, 0, 20};
    grandchild.materials = {0};
    grandchild.geometry.polygonMaterials.clear();
    scene.models = {parent, child, grandchild};

    const M4 root = scale(0.01);
    const M4 parentWorld = root * translate(100, 0, 0) * rotateX(90) * scale(2);
    const M4 childWorld = parentWorld * translate(0, 50, 0);
    // Traced for the local corner (1, 0, 0): the geometric offset gives (31, 0, 0), Child's move
    // (31, 50, 0), the scale (62, 100, 0), the turn (62, 0, 100), Parent's move (162, 0, 100), and
    // the change to metres (1.62, 0, 1).
    const M4 childGeometry = childWorld * translate(30, 0, 0);
    // Built from childWorld and not from childGeometry. Grandchild's origin should land at (1,
    // -0.4, 1). If the offset of 30 were inherited, the scale of 2 would make it 60 cm and x would
    // become 1.6.
    const M4 grandchildWorld = childWorld * translate(0, 0, 20);
    const std::vector<std::array<double, 3>> local = makePanel("x").geometry.positions;

    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.label);
        QTemporaryDir dir;
        std::string error;
        const auto mesh = MeshLoader::load(writeScene(dir, scene, f), error);
        ASSERT_TRUE(mesh) << error;
        expectFbxPaintForm(*mesh);
        ASSERT_EQ(mesh->materialNames.size(), 1u);
        const Mesh::SubMesh* c = findSub(*mesh, "Child", "Skin");
        const Mesh::SubMesh* g = findSub(*mesh, "Grandchild", "Skin");
        ASSERT_TRUE(c && g);
        EXPECT_EQ(mesh->subMeshes.size(), 2u);
        EXPECT_TRUE(cornersMapFrom(*mesh, *c, local, childGeometry, 1e-5));
        EXPECT_TRUE(cornersMapFrom(*mesh, *g, local, grandchildWorld, 1e-5));
        // Normals +Z turned a quarter about X: -Y, still unit length after the scale.
        const auto n = apply(rotateX(90), {0, 0, 1}, 0.0);
        for (const Mesh::Vertex& v : mesh->vertices)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(v.normal[a], n[size_t(a)], 1e-5);
    }
}

TEST(MeshLoaderFbxTest, UnitsConvertToMetresExactlyOnce)
{
    struct Case
    {
        double unitScaleFactor; // centimetres per file unit
        double metresPerUnit;
    };
    const Case cases[] = {{1.0, 0.01}, {100.0, 1.0}, {2.54, 0.0254}, {0.1, 0.001}};
    for (const Case& c : cases) {
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(f.label) + " unit " + std::to_string(c.unitScaleFactor));
            QTemporaryDir dir;
            fbx::Scene scene = metreScene();
            scene.unitScaleFactor = c.unitScaleFactor;
            fbx::Model panel = makePanel("Panel");
            // The panel spans x from 0 to 2, so it should reach from 10 to 12 file units. The move
            // checks that node translations are converted as well as vertex positions. In a
            // centimetre file the lower bound is 0.1 m; converting twice would give 0.001.
            panel.translation = {10, 0, 0};
            scene.models = {panel};
            std::string error;
            const auto mesh = MeshLoader::load(writeScene(dir, scene, f), error);
            ASSERT_TRUE(mesh) << error;
            EXPECT_NEAR(mesh->boundsMin[0], 10.0 * c.metresPerUnit, 1e-6);
            EXPECT_NEAR(mesh->boundsMax[0], 12.0 * c.metresPerUnit, 1e-6);
            EXPECT_NEAR(mesh->boundsMax[1], 1.0 * c.metresPerUnit, 1e-6);
        }
    }
}

TEST(MeshLoaderFbxTest, FileAxesConvertToRightHandedYUp)
{
    struct Case
    {
        const char* name;
        // Axes are numbered 0 for x, 1 for y and 2 for z. Loaded x is the file coordinate of
        // coordAxis times its sign, y that of upAxis, and z that of frontAxis. In the last case
        // this turns (1, 2, 3) into (-2, 1, 3).
        int upAxis, upSign, frontAxis, frontSign, coordAxis, coordSign;
        std::array<double, 3> expectedOfXYZ; // where file point (1, 2, 3) lands
        std::array<double, 3> expectedNormalOfZ;
    };
    const Case cases[] = {
        {"Y up", 1, 1, 2, 1, 0, 1, {1, 2, 3}, {0, 0, 1}},
        {"Z up, front -Y", 2, 1, 1, -1, 0, 1, {1, 3, -2}, {0, 1, 0}},
        {"X up, front +Z, right -Y", 0, 1, 2, 1, 1, -1, {-2, 1, 3}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.label);
            QTemporaryDir dir;
            fbx::Scene scene = metreScene();
            scene.upAxis = c.upAxis;
            scene.upAxisSign = c.upSign;
            scene.frontAxis = c.frontAxis;
            scene.frontAxisSign = c.frontSign;
            scene.coordAxis = c.coordAxis;
            scene.coordAxisSign = c.coordSign;
            fbx::Model tri;
            tri.name = "Marker";
            tri.hasGeometry = true;
            // The first corner has three different coordinates, so two swapped axes or a wrong
            // sign cannot go unnoticed.
            tri.geometry.positions = {{1, 2, 3}, {1.5, 2, 3}, {1, 2.5, 3}};
            tri.geometry.polygons = {{0, 1, 2}};
            tri.geometry.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
            tri.geometry.uvs = {{0, 0}, {1, 0}, {0, 1}};
            scene.models = {tri};
            std::string error;
            const auto mesh = MeshLoader::load(writeScene(dir, scene, f), error);
            ASSERT_TRUE(mesh) << error;
            bool found = false;
            for (const Mesh::Vertex& v : mesh->vertices) {
                found = found
                        || (std::fabs(v.position[0] - c.expectedOfXYZ[0]) < 1e-5
                            && std::fabs(v.position[1] - c.expectedOfXYZ[1]) < 1e-5
                            && std::fabs(v.position[2] - c.expectedOfXYZ[2]) < 1e-5);
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(v.normal[a], c.expectedNormalOfZ[size_t(a)], 1e-5);
            }
            EXPECT_TRUE(found) << "no vertex at the converted position of (1, 2, 3)";
        }
    }
}

TEST(MeshLoaderFbxTest, MirroredModelsAndAxisSystemsLoadRightSideOut)
{
    // A negative scale and a file whose right axis points the other way both mirror the panel;
    // neither may turn it inside out.
    struct Case
    {
        const char* name;
        std::array<double, 3> scaling;
        int coordAxisSign;
    };
    // An odd number of mirrorings leaves the panel mirrored, as in the second, third and last
    // rows. In "both" the scale and the axis cancel out, so turning triangles on account of either
    // one alone would be wrong there.
    const Case cases[] = {
        {"plain", {1, 1, 1}, 1},
        {"scale -1 x", {-1, 1, 1}, 1},
        {"right axis -X", {1, 1, 1}, -1},
        {"both", {-1, 1, 1}, -1},
        {"scale -1 in all axes", {-1, -1, -1}, 1},
    };
    for (const Case& c : cases) {
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.label);
            QTemporaryDir dir;
            fbx::Scene scene = metreScene();
            scene.coordAxisSign = c.coordAxisSign;
            fbx::Model panel = makePanel("Panel");
            panel.scaling = c.scaling;
            scene.models = {panel};
            std::string error;
            const auto mesh = MeshLoader::load(writeScene(dir, scene, f), error);
            ASSERT_TRUE(mesh) << error;
            expectFbxPaintForm(*mesh);
            tsln::test::expectTrianglesFaceTheirNormals(*mesh);
        }
    }
}

TEST(MeshLoaderFbxTest, HighPolyKeepsOneVertexPerCornerWithoutTangents)
{
    QTemporaryDir dir;
    fbx::Scene scene = metreScene();
    scene.models = {makePanel("Panel")};
    std::string error;
    const auto mesh = MeshLoader::load(writeScene(dir, scene, kFormats[0]), error, true);
    ASSERT_TRUE(mesh) << error;
    // The panel splits into 2 + 3 + 1 = 6 triangles with 18 corners. Even in the high-poly form,
    // requested by the last argument of load, FBX corners are not merged.
    ASSERT_EQ(mesh->vertices.size(), 18u);
    ASSERT_EQ(mesh->indices.size(), 18u);
    for (uint32_t k = 0; k < 18; ++k)
        EXPECT_EQ(mesh->indices[k], k);
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_EQ(v.tangent[0], 0.0f);
        EXPECT_EQ(v.tangent[3], 1.0f);
    }
}

TEST(MeshLoaderFbxTest, MissingNormalsAndUvsAndUnusedSlots)
{
    // No normals and no UVs in the file; both polygons use slot 0 of a model with two materials.
    QTemporaryDir dir;
    fbx::Scene scene = metreScene();
    fbx::Model panel = makePanel("Bare");
    panel.geometry.normals.clear();
    panel.geometry.uvs.clear();
    // All three polygons use slot 0, which leads to scene material 1, "Metal". Slot 1 stays in the
    // model but has no triangles.
    panel.geometry.polygonMaterials = {0, 0, 0};
    scene.models = {panel};
    std::string error;
    const auto mesh = MeshLoader::load(writeScene(dir, scene, kFormats[0]), error);
    ASSERT_TRUE(mesh) << error;
    expectFbxPaintForm(*mesh);
    ASSERT_EQ(mesh->subMeshes.size(), 1u) << "the unused slot makes no part";
    EXPECT_EQ(mesh->materialNames.at(mesh->subMeshes[0].materialIndex), "Metal");
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_NEAR(std::fabs(v.normal[2]), 1.0f, 1e-5f) << "normals are generated";
        // Missing UVs must stay at zero. If the v flip were applied to them, v would come out as
        // 1.
        EXPECT_EQ(v.uv[0], 0.0f);
        EXPECT_EQ(v.uv[1], 0.0f);
    }
}

TEST(MeshLoaderFbxTest, OldVersionsAndBrokenFilesFailWithAnError)
{
    QTemporaryDir dir;
    fbx::Scene scene = metreScene();
    scene.models = {makePanel("Panel")};
    for (const FormatCase& f : {FormatCase{Format::Binary, 6100, "binary 6.1"}, FormatCase{Format::Ascii, 6100, "text 6.1"},
                                FormatCase{Format::Binary, 7000, "binary 7.0"}}) {
        std::string error;
        EXPECT_FALSE(MeshLoader::load(writeScene(dir, scene, f, "old.fbx"), error)) << f.label;
        EXPECT_NE(error.find("is not supported"), std::string::npos) << f.label << ": " << error;
    }

    // Files that parse but hold no triangles.
    fbx::Scene empty = metreScene();
    fbx::Model lines = makePanel("Wire");
    // Two-corner polygons are edges and yield no triangle. The per-corner and per-polygon lists
    // are cleared because their lengths fit the panel's old polygons.
    lines.geometry.polygons = {{0, 1}, {2, 3}};
    lines.geometry.uvs.clear();
    lines.geometry.normals.clear();
    lines.geometry.polygonMaterials.clear();
    for (const auto& [label, models] : {std::pair{"no models", std::vector<fbx::Model>{}},
                                        std::pair{"only lines", std::vector<fbx::Model>{lines}}}) {
        empty.models = models;
        for (const FormatCase& f : kFormats) {
            std::string error;
            EXPECT_FALSE(MeshLoader::load(writeScene(dir, empty, f, "empty.fbx"), error)) << label << ", " << f.label;
            EXPECT_EQ(error, "Mesh contains no geometry") << label << ", " << f.label;
        }
    }

    // A good binary file cut at many lengths, and other broken files.
    const std::string good = writeScene(dir, scene, kFormats[0], "good.fbx");
    QFile file(QString::fromStdString(good));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<std::pair<std::string, QByteArray>> broken = {{"empty", {}}, {"magic only", bytes.left(27)}};
    // The cuts begin past the 27-byte header, which holds the signature and the version, and
    // advance by 97 bytes so that they fall at varying places inside the records.
    for (int cut = 40; cut < bytes.size() - 40; cut += 97)
        broken.push_back({"cut at " + std::to_string(cut), bytes.left(cut)});
    QByteArray garbage;
    // A fixed formula gives the same bytes in every run, so a failure can be repeated. As 31 is
    // odd, the sequence passes through all 256 byte values.
    for (int i = 0; i < 2000; ++i)
        garbage.append(char((i * 31 + 7) % 256));
    broken.push_back({"garbage", garbage});
    broken.push_back({"garbage after magic", bytes.left(27) + garbage});
    broken.push_back({"text without objects", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXVersion: 7400\n}\n"});
    for (const auto& [label, content] : broken) {
        const QString path = dir.filePath("broken.fbx");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        // Closing flushes the buffered bytes, so the loader that opens the path next sees the
        // whole content.
        out.close();
        std::string error;
        EXPECT_FALSE(MeshLoader::load(path.toStdString(), error)) << label;
        EXPECT_FALSE(error.empty()) << label;
    }
}

TEST(MeshLoaderFbxTest, ExtensionCaseDoesNotMatter)
{
    // A Z-up file: only the FBX path turns (1, 2, 3) into (1, 3, -2) and names parts after the node.
    fbx::Scene scene = metreScene();
    scene.upAxis = 2;
    scene.frontAxis = 1;
    scene.frontAxisSign = -1;
    fbx::Model tri;
    tri.name = "Marker";
    tri.hasGeometry = true;
    tri.geometry.positions = {{1, 2, 3}, {1.5, 2, 3}, {1, 2.5, 3}};
    tri.geometry.polygons = {{0, 1, 2}};
    tri.geometry.uvs = {{0, 0}, {1, 0}, {0, 1}};
    scene.models = {tri};
    QTemporaryDir dir;
    for (const char* name : {"a.FBX", "b.Fbx", "c.fBx"}) {
        std::string error;
        const auto mesh = MeshLoader::load(writeScene(dir, scene, kFormats[0], name), error);
        ASSERT_TRUE(mesh) << name << ": " << error;
        ASSERT_EQ(mesh->subMeshes.size(), 1u);
        EXPECT_EQ(mesh->subMeshes[0].name, "Marker") << name;
        // File z becomes y, so the highest y is 3. File y becomes -z, so the corner at y = 2.5
        // gives the lowest z, -2.5.
        EXPECT_NEAR(mesh->boundsMax[1], 3.0f, 1e-5f) << name;
        EXPECT_NEAR(mesh->boundsMin[2], -2.5f, 1e-5f) << name;
    }
}

} // namespace
