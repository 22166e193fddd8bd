// The guarded read of users' shader files: only regular files, at most 1 MiB, never blocking on a
// FIFO, and messages that name the path but never quote the file.
#include "render/SandboxShaderFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/types.h>

namespace tsln::render::sandboxfile {
namespace {

// Returning closes the file, so its bytes are flushed before a test reads the path. The open is
// checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path.toStdString();
}

TEST(SandboxShaderFileTest, ReadsARegularFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The mix of CRLF and LF shows that the read keeps line endings as they are.
    const QByteArray text = "#version 450 core\r\nvoid main() {}\n";
    const std::string path = write(dir, "ok.comp", text);
    QByteArray source;
    QString error;
    ASSERT_TRUE(readSource(path, source, error)) << error.toStdString();
    EXPECT_EQ(source, text);

    // Exactly the cap is still read.
    const std::string atCap = write(dir, "cap.comp", QByteArray(int(kMaxSourceBytes), 'x'));
    EXPECT_TRUE(readSource(atCap, source, error)) << error.toStdString();
    EXPECT_EQ(source.size(), kMaxSourceBytes);
}

// Each refusal names the path, keeps the file's text out of the message and leaves no source.
TEST(SandboxShaderFileTest, RefusesWhatIsNotASmallNonEmptyRegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray marker = "SECRET_MARKER_7f3a";
    const std::string fifo = dir.filePath(QStringLiteral("pipe.comp")).toStdString();
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QByteArray big(int(2 * kMaxSourceBytes), ' ');
    // The replacement is as long as what it overwrites, so the file stays at twice the cap and
    // starts with text that must not turn up in a message.
    big.replace(0, marker.size(), marker);

    struct Case {
        const char* what;
        std::string path;
        const char* prefix;
    };
    // The write calls run while the table is built, so the files exist before the first read.
    // /dev/zero never reaches an end, which is why the file type has to be refused rather than the
    // length measured by reading.
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("none.comp")).toStdString(), "Failed to open shader file: "},
        {"empty path", std::string(), "Failed to open shader file: "},
        {"empty file", write(dir, "empty.comp", QByteArray()), "Shader file is empty: "},
        {"directory", dir.path().toStdString(), "Shader file is not a regular file: "},
        {"fifo", fifo, "Shader file is not a regular file: "},
        {"device", "/dev/zero", "Shader file is not a regular file: "},
        {"2 MiB", write(dir, "big.comp", big), "Shader file is larger than 1 MiB: "},
        {"one byte past the cap", write(dir, "over.comp", QByteArray(int(kMaxSourceBytes) + 1, 'y')),
         "Shader file is larger than 1 MiB: "},
    };
    for (const Case& k : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Starting from old content shows that a refusal clears the source instead of leaving the
        // caller with the previous shader.
        QByteArray source = "stale";
        QString error;
        EXPECT_FALSE(readSource(k.path, source, error)) << k.what;
        EXPECT_TRUE(source.isEmpty()) << k.what;
        EXPECT_EQ(error, QString::fromLatin1(k.prefix) + QString::fromStdString(k.path)) << k.what;
        EXPECT_FALSE(error.contains(QString::fromLatin1(marker))) << k.what;
        // A FIFO without a writer must not be waited on.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << k.what;
    }
}

TEST(SandboxShaderFileTest, IdentityAndTimeFollowTheFileNotTheSpelling)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = write(dir, "a.comp", "x");
    // The sub directory is created on the next line because the system can only resolve "sub/.."
    // when sub exists.
    const std::string spelled = (dir.path() + QStringLiteral("/./sub/../a.comp")).toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const std::string link = dir.filePath(QStringLiteral("link.comp")).toStdString();
    ASSERT_TRUE(QFile::link(QString::fromStdString(path), QString::fromStdString(link)));

    EXPECT_EQ(identityPath(spelled), identityPath(path));
    EXPECT_EQ(identityPath(link), identityPath(path));
    EXPECT_TRUE(identityPath("").isEmpty());
    // A file that does not exist yet is known by its cleaned absolute path.
    const std::string later = dir.filePath(QStringLiteral("later.comp")).toStdString();
    // The identity is taken before the file exists and compared after it is written, so a key
    // stored early still matches later.
    const QString before = identityPath(later);
    write(dir, "later.comp", "y");
    EXPECT_EQ(identityPath(later), before);

    // A missing file and an empty path both give -1, which cannot be confused with the time set
    // below.
    EXPECT_EQ(modificationTimeMs(dir.filePath(QStringLiteral("none")).toStdString()), -1);
    EXPECT_EQ(modificationTimeMs(""), -1);
    QFile file(QString::fromStdString(path));
    // The 123 ms at the end would be lost by a time kept in whole seconds, which would read back
    // as 1700000000000.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000123);
    // Setting the time needs an open file; ReadWrite opens it without truncating it, as WriteOnly
    // would.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(modificationTimeMs(path), 1700000000123);
}

} // namespace
} // namespace tsln::render::sandboxfile
