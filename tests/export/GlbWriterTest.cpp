/*
 * Writes meshes with writeGlb, reads the files back from disk and compares them with values worked
 * out by hand. The helpers split a file into its JSON and binary parts and decode numbers without
 * using the writer's code, so a mistake there cannot cancel itself out. Other tests hand over
 * unusable meshes or make the write fail, and check that the file already at the target survives.
 * The last one passes files to an external validator run by node and is skipped where node is not
 * installed. The tests share nothing but the fixture's directory, which is new for each of them.
 */
#include "export/GlbWriter.h"

#include "mesh/MeshLoader.h"
#include "support/FileTestUtil.h"
#include "support/LogCapture.h"
#include "support/MeshFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace tsln;
using tsln::test::fileBytes;

// ---- An independent reading of the container ----

uint32_t u32(const QByteArray& b, qsizetype at)
{
    // There is no bounds check: the caller must make sure that at + 4 does not pass the end. The
    // offset need not be aligned.
    return qFromLittleEndian<uint32_t>(b.constData() + at);
}

// The bytes are put in order as an integer first and then copied into the float, which keeps the
// exact bits and avoids reading an integer through a float pointer.
float f32(const QByteArray& b, qsizetype at)
{
    float v;
    const uint32_t w = u32(b, at);
    std::memcpy(&v, &w, 4);
    return v;
}

struct Parsed
{
    QByteArray jsonText; // with its padding
    QJsonObject json;
    // Without the chunk header, so a byteOffset from the JSON is directly an index into it.
    QByteArray bin;
};

// Checks the header and both chunk headers and splits the file; false with a test failure when the
// layout is wrong.
bool parseGlb(const QByteArray& file, Parsed& out)
{
    // 28 bytes are the 12 of the file header and 8 for each of the two chunk headers. EXPECT_GE
    // records a failure but does not stop, so the test after it is what keeps the reads below
    // inside the array.
    EXPECT_GE(file.size(), 28);
    if (file.size() < 28)
        return false;
    EXPECT_EQ(u32(file, 0), 0x46546C67u);
    EXPECT_EQ(u32(file, 4), 2u);
    EXPECT_EQ(u32(file, 8), static_cast<uint32_t>(file.size())) << "header length equals file size";
    const uint32_t J = u32(file, 12);
    EXPECT_EQ(J % 4, 0u);
    EXPECT_EQ(u32(file, 16), 0x4E4F534Au);
    // J comes from the file, so the sum is formed in qsizetype, where a huge value cannot wrap
    // around. Past this point the second chunk header is known to lie inside the file. With J =
    // 404 its length is at 424, its type at 428 and its data starts at 432.
    if (20 + qsizetype(J) + 8 > file.size())
        return false;
    out.jsonText = file.mid(20, J);
    const uint32_t B = u32(file, 20 + J);
    EXPECT_EQ(B % 4, 0u);
    EXPECT_EQ(u32(file, 24 + J), 0x004E4942u);
    // Equality also rules out bytes after the second chunk.
    EXPECT_EQ(28 + qsizetype(J) + qsizetype(B), file.size());
    out.bin = file.mid(28 + J, B);
    QJsonParseError error;
    out.json = QJsonDocument::fromJson(out.jsonText, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Text that does not parse gives an empty object, so it returns false as well.
    return !out.json.isEmpty();
}

// Builds a single triangle from three numbers per vertex. The UVs come out as (0, 1), (0.25, 0.5)
// and (0.5, 0): they differ per vertex and are exact in binary, so a flipped or swapped coordinate
// shows up in a plain comparison.
Mesh triangle(const float positions[9], const float normals[9])
{
    Mesh mesh;
    for (int v = 0; v < 3; ++v) {
        Mesh::Vertex vertex;
        for (int a = 0; a < 3; ++a) {
            vertex.position[a] = positions[3 * v + a];
            vertex.normal[a] = normals[3 * v + a];
        }
        vertex.uv[0] = 0.25f * static_cast<float>(v);
        vertex.uv[1] = 1.0f - 0.5f * static_cast<float>(v);
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = {0, 1, 2};
    return mesh;
}

class GlbWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Removed together with its files when the fixture object goes, after each test.
    QTemporaryDir dir;
};

TEST_F(GlbWriterTest, OneTriangleFollowsTheContainerLayout)
{
    // The lowest and highest x are in the third and second vertex, the lowest y and z in the
    // first, so bounds taken from one vertex alone would be wrong. 0.1f has no exact binary form,
    // which the check of the number format relies on.
    const float p[9] = {1.0f, -2.0f, 0.1f, 4e30f, 5.0f, 0.5f, -1e31f, 0.0f, 3.0f};
    // One normal of length 2, one of length zero and one of length 5. Scaled to unit length, the
    // last becomes (0.6, 0.8, 0); the zero one cannot be scaled and causes the single warning
    // expected below.
    const float n[9] = {0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 3.0f, 4.0f, 0.0f};
    const Mesh mesh = triangle(p, n);
    tsln::test::LogCapture log;
    QString error;
    ASSERT_TRUE(writeGlb(mesh, path("t.glb"), &error)) << error.toStdString();
    EXPECT_EQ(log.warningCount("GlbWriter: 1 vertex normals"), 1) << log.warnings().join('\n').toStdString();

    Parsed glb;
    ASSERT_TRUE(parseGlb(fileBytes(path("t.glb")), glb));
    const QByteArray trimmed = glb.jsonText.trimmed();
    // trimmed() removes any whitespace, but only spaces are counted in the tail, so a tab, newline
    // or zero byte used as padding fails the test.
    EXPECT_TRUE(glb.jsonText.mid(trimmed.size()).count(' ') == glb.jsonText.size() - trimmed.size())
        << "the JSON is padded with spaces";
    EXPECT_FALSE(trimmed.contains('\n') || trimmed.contains("\": ") || trimmed.contains(", ")) << "compact JSON";
    EXPECT_TRUE(trimmed.contains("0.10000000149011612")) << "floats widened to double, shortest form";
    // Three vertices of 12 + 12 + 8 bytes make 96, and three indices of 4 bytes add 12.
    ASSERT_EQ(glb.bin.size(), 108);

    const QJsonArray views = glb.json["bufferViews"].toArray();
    // Offset, length and target of each view. The views follow each other without gaps: positions
    // 3 * 12 = 36 bytes, normals the same, UVs 3 * 8 = 24, indices 3 * 4 = 12. The indices have a
    // target of their own.
    const int offsets[4][3] = {{0, 36, 34962}, {36, 36, 34962}, {72, 24, 34962}, {96, 12, 34963}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject v = views[i].toObject();
        // The default of -1 makes a missing key fail; with the usual default of 0, an absent
        // buffer or byteOffset would pass for a zero.
        EXPECT_EQ(v["buffer"].toInt(-1), 0);
        EXPECT_EQ(v["byteOffset"].toInt(-1), offsets[i][0]);
        EXPECT_EQ(v["byteLength"].toInt(-1), offsets[i][1]);
        EXPECT_EQ(v["target"].toInt(-1), offsets[i][2]);
    }
    EXPECT_EQ(glb.json["buffers"].toArray()[0].toObject()["byteLength"].toInt(), 108);
    // In a GLB file, a first buffer without a uri is the one held in the binary chunk.
    EXPECT_FALSE(glb.json["buffers"].toArray()[0].toObject().contains("uri"));
    const QJsonObject position = glb.json["accessors"].toArray()[0].toObject();
    EXPECT_EQ(position["count"].toInt(), 3);
    // Bounds beyond +-1e30 are bounds all the same.
    const double lo[3] = {-1e31f, -2.0f, 0.1f}, hi[3] = {4e30f, 5.0f, 3.0f};
    // The expected bounds are float values widened to double, just like the numbers in the JSON,
    // so exact equality holds. A double 0.1 would not match.
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(position["min"].toArray()[a].toDouble(), lo[a]);
        EXPECT_EQ(position["max"].toArray()[a].toDouble(), hi[a]);
    }
    EXPECT_EQ(glb.json["accessors"].toArray()[3].toObject()["componentType"].toInt(), 5125);

    // The buffer: positions as given, unit normals with (0, 0, 1) for the zero one, UVs unflipped, indices.
    const float unitNormals[9] = {0, 0, 1, 0, 0, 1, 0.6f, 0.8f, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(f32(glb.bin, 4 * i), p[i]);
        // Scaling a normal rounds, so it is compared with a tolerance; the positions are copied
        // and must match exactly.
        EXPECT_FLOAT_EQ(f32(glb.bin, 36 + 4 * i), unitNormals[i]);
    }
    // For v = 2 the UV is read at 88 and 92 and the index at 104, the last four of the 108 bytes.
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(f32(glb.bin, 72 + 8 * v), mesh.vertices[static_cast<size_t>(v)].uv[0]);
        EXPECT_EQ(f32(glb.bin, 76 + 8 * v), mesh.vertices[static_cast<size_t>(v)].uv[1]);
        EXPECT_EQ(u32(glb.bin, 96 + 4 * v), static_cast<uint32_t>(v));
    }

    // All vertices at one point: whole numbers without a fraction.
    const float same[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    ASSERT_TRUE(writeGlb(triangle(same, n), path("same.glb"), nullptr));
    ASSERT_TRUE(parseGlb(fileBytes(path("same.glb")), glb));
    EXPECT_TRUE(glb.jsonText.contains("\"min\":[1,2,3]")) << glb.jsonText.toStdString();
    EXPECT_TRUE(glb.jsonText.contains("\"max\":[1,2,3]"));
}

// Each row starts from a fresh valid triangle and spoils one thing, so a refusal can have only
// that cause.
TEST_F(GlbWriterTest, MeshesGlTFReadersRejectAreRefusedWithoutTouchingTheFile)
{
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float n[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        std::function<void(Mesh&)> spoil;
        const char* error; // prefix
    };
    // The partial triangle has four indices, which is no multiple of three. Index 3 is the first
    // one past three vertices, the closest wrong value.
    const Row rows[] = {
        {"no vertices", [](Mesh& m) { m.vertices.clear(); }, "Mesh has no geometry."},
        {"no indices", [](Mesh& m) { m.indices.clear(); }, "Mesh has no geometry."},
        {"partial triangle", [](Mesh& m) { m.indices.push_back(0); }, "Mesh has invalid geometry: "},
        {"index past the end", [](Mesh& m) { m.indices[1] = 3; }, "Mesh has invalid geometry: "},
        {"NaN position", [nan](Mesh& m) { m.vertices[2].position[1] = nan; }, "Mesh has invalid geometry: "},
        {"infinite UV", [inf](Mesh& m) { m.vertices[0].uv[0] = -inf; }, "Mesh has invalid geometry: "},
    };
    const QString target = path("keep.glb");
    ASSERT_TRUE(tsln::test::writeFileBytes(target, "old mesh"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mesh mesh = triangle(p, n);
        row.spoil(mesh);
        QString error;
        EXPECT_FALSE(writeGlb(mesh, target, &error));
        EXPECT_TRUE(error.startsWith(row.error)) << error.toStdString();
        // The same mesh is also sent to a path where no file exists: nothing may be created there,
        // and a null error pointer must be accepted on failure.
        EXPECT_FALSE(writeGlb(mesh, path("new.glb"), nullptr));
        EXPECT_FALSE(QFileInfo::exists(path("new.glb")));
        EXPECT_EQ(fileBytes(target), "old mesh");
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.glb"});

    // The container's lengths are 32 bits: the size is computed in 64 and refused past them.
    EXPECT_EQ(Glb::fileLength(3, 3, 401), 28u + 404u + 108u);
    // A vertex takes 32 bytes and an index 4, so this comes to 4,400,001,028, above the
    // 4,294,967,295 that 32 bits can hold; cut to 32 bits it would look like a harmless
    // 105,033,732. With 270 million indices it is 4,280,001,028, which still fits.
    EXPECT_EQ(Glb::fileLength(100'000'000, 300'000'000, 1000), 28u + 1000u + 3'200'000'000ull + 1'200'000'000ull);
    EXPECT_GT(Glb::fileLength(100'000'000, 300'000'000, 1000), Glb::kMaxFileLength);
    EXPECT_LE(Glb::fileLength(100'000'000, 270'000'000, 1000), Glb::kMaxFileLength);
}

TEST_F(GlbWriterTest, AFailedWriteKeepsTheOldFile)
{
    const QString target = path("mesh.glb");
    ASSERT_TRUE(tsln::test::writeFileBytes(target, "previous mesh"));
    const auto sphere = tsln::test::makeUvSphere(1.0f, 32, 16); // far above the limit below
    QString error;
    // Starts as true so that only the call itself can make the check below pass.
    bool written = true;
    {
        // The limit holds only inside this block. It ends before the checks, so reading back and
        // reporting run without it.
        const tsln::test::FileSizeLimit limit(4096);
        // Without a working limit the write would succeed and the test would say nothing about
        // failures.
        ASSERT_TRUE(limit.active());
        written = writeGlb(*sphere, target, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "Cannot write " + target);
    EXPECT_EQ(fileBytes(target), "previous mesh");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"mesh.glb"});

    // A second cause of failure, with no size limit in force: a folder already has the target's
    // name, so no file can take its place.
    QDir(dir.path()).mkdir("folder.glb");
    EXPECT_FALSE(writeGlb(*sphere, path("folder.glb"), &error));
    EXPECT_EQ(error, "Cannot write " + path("folder.glb"));
}

// ---- The Khronos validator ----

// The validator's report on a file as JSON; a failure when node is there but the validator is not.
QJsonObject validate(const QString& file)
{
    const QString script = QStringLiteral(TSLN_GLTF_VALIDATOR_DIR "/validate.js");
    QProcess node;
    node.start(QStringLiteral("node"), {script, file});
    // Waits up to a minute. If node gives no usable output, the parse below yields an empty
    // object, on which the caller stops.
    EXPECT_TRUE(node.waitForFinished(60000));
    const QByteArray out = node.readAllStandardOutput();
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString()
                                  << "(run scripts/install-deps.sh to install the validator)";
    return QJsonDocument::fromJson(out).object();
}

TEST_F(GlbWriterTest, TheValidatorAcceptsFixturesAndLoadedMeshes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        GTEST_SKIP() << "node is not installed: the GLB files are not run through the glTF validator";

    // A quad and a triangle under two materials, with no normals in the file. The last corner
    // pairs position 5 with UV 3, so positions and UVs do not share one numbering.
    const QString obj = path("two.obj");
    ASSERT_TRUE(tsln::test::writeFileBytes(obj, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                                 "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                                 "usemtl a\nf 1/1 2/2 3/3 4/4\nusemtl b\nf 1/1 2/2 5/3\n"));
    std::string loadError;
    const auto loaded = MeshLoader::load(obj.toStdString(), loadError);
    ASSERT_TRUE(loaded) << loadError;
    const std::pair<const char*, std::shared_ptr<Mesh>> meshes[] = {
        {"cube", tsln::test::makeTwoMaterialCube()},
        {"sphere", tsln::test::makeUvSphere()},
        {"obj", loaded},
    };
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name) + ".glb");
        QString error;
        ASSERT_TRUE(writeGlb(*mesh, file, &error)) << error.toStdString();
        const QJsonObject report = validate(file);
        ASSERT_FALSE(report.isEmpty());
        // A report without this count gives -1 and fails instead of passing as zero errors.
        EXPECT_EQ(report["numErrors"].toInt(-1), 0);
        EXPECT_EQ(report["numWarnings"].toInt(-1), 0);
        // Messages below the level of a warning can remain even when both counts are zero; just
        // this one code is accepted among them.
        for (const QJsonValue& m : report["messages"].toArray()) {
            EXPECT_EQ(m["code"].toString(), "UNUSED_OBJECT") << QJsonDocument(m.toObject()).toJson().toStdString();
        }
    }
}

} // namespace
