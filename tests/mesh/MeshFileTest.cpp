// The program's one entry for mesh files: paths that name no regular file are refused without being
// opened (a pipe would block the reader for ever), running out of memory is an error text, and the
// bake-source flag reaches the loader.
#include "mesh/MeshFile.h"

#include "support/AddressSpaceCap.h"
#include "support/HangGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <malloc.h>
#include <sys/stat.h>

namespace tsln {
namespace {

QString write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

const QByteArray kQuad("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                       "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n");

TEST(MeshFileTest, PathsThatNameNoRegularFileAreRefusedUnopened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.obj"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.obj")));
    struct Case
    {
        QString path;
        const char* error;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing.obj")), "The file does not exist."},
        {dir.filePath(QStringLiteral("folder.obj")), "Not a regular file."},
        {fifo, "Not a regular file."},
        {QStringLiteral("/dev/zero"), "Not a regular file."},
    };
    // Opening the pipe or the device would never return.
    test::HangGuard guard("the refusals", 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (bool bakeSource : {false, true}) {
            QString error;
            EXPECT_EQ(loadMeshFile(c.path, error, bakeSource), nullptr);
            EXPECT_EQ(error, QString::fromLatin1(c.error));
        }
    }
}

// A paint mesh gets tangents; a bake source, the lighter import, none.
TEST(MeshFileTest, TheBakeSourceFlagReachesTheLoader)
{
    QTemporaryDir dir;
    const QString quad = write(dir, "quad.obj", kQuad);
    QString error;
    const auto paint = loadMeshFile(quad, error, false);
    ASSERT_NE(paint, nullptr) << error.toStdString();
    const auto bake = loadMeshFile(quad, error, true);
    ASSERT_NE(bake, nullptr) << error.toStdString();
    ASSERT_EQ(paint->indices.size(), 6u);
    ASSERT_EQ(bake->indices.size(), 6u);
    // The quad's u runs along +x.
    EXPECT_NEAR(paint->vertices[0].tangent[0], 1.0f, 1e-5f);
    for (const Mesh::Vertex& v : bake->vertices)
        EXPECT_EQ(v.tangent[0], 0.0f);

    const QString broken = write(dir, "broken.obj", "f 9/9/9 8/8/8 7/7/7\n");
    EXPECT_EQ(loadMeshFile(broken, error, true), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST(MeshFileTest, RunningOutOfMemoryIsAnErrorText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process on any failed allocation";
#else
    QTemporaryDir dir;
    // Under the cap the loader can still take the free heap earlier tests left (an address-space cap
    // does not count it), so the mesh needs more than that. It is written in small pieces for the
    // same reason: a freed text of the whole file would be free heap too.
    malloc_trim(0);
    const qint64 spare = qint64(mallinfo2().fordblks);
    const int pairs = int(std::max<qint64>(1 << 18, (spare + (16 << 20)) / 24));
    const QString big = dir.filePath(QStringLiteral("big.obj"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < pairs; ++i)
            ASSERT_GT(file.write("v 0.125 0.25 0.5\nv 0.5 0.25 0.125\n"), 0);
        for (int i = 0; i + 3 <= 2 * pairs; i += 3) {
            char face[64];
            const int length = std::snprintf(face, sizeof face, "f %d %d %d\n", i + 1, i + 2, i + 3);
            ASSERT_EQ(file.write(face, length), length);
        }
    }
    // As the bake window loads a high poly on its worker.
    QString error;
    std::shared_ptr<const Mesh> mesh;
    {
        const test::AddressSpaceCap cap(qint64(4) << 20);
        ASSERT_TRUE(cap.active());
        mesh = loadMeshFile(big, error, true);
    }
    EXPECT_EQ(mesh, nullptr);
    // The reader's own words where it runs out, else the backstop's.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Not enough memory to "))) << error.toStdString();
#endif
}

} // namespace
} // namespace tsln
