// Saving textures as they arrive: encoded on workers, written in slot order, let go once written,
// and the target replaced only by a commit.
#include "io/ProjectFileWriter.h"

#include "io/PngCodec.h"
#include "io/ProjectFile.h"
#include "io/ProjectIO.h"
#include "io/TslArchive.h"

#include "ProjectFixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <new>

using namespace tsln;
using tsln::test::channelPaint;
using tsln::test::fileBytes;
using tsln::test::fillProject;
using tsln::test::meshMap;
using tsln::test::noise;

namespace {

class ProjectFileWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Paint of several sizes and formats, a record without pixels in the middle and a raw mesh map.
    std::vector<ProjectTexture> records() const
    {
        std::vector<ProjectTexture> out;
        for (int i = 0; i < 9; ++i)
            out.push_back(channelPaint(0, uint32_t(10 + i), 0, ChannelKind::BaseColor,
                                       noise(16 << (i % 3), i % 2 ? QImage::Format_ARGB32 : QImage::Format_RGBA8888,
                                             quint32(i + 1))));
        out.insert(out.begin() + 4, channelPaint(0, 99, 0, ChannelKind::Roughness, QImage()));
        out.push_back(meshMap(1, int(BakedMap::AO), QImage(), QByteArray(8 * 8 * 2, '\x11')));
        return out;
    }

    // What the save must produce, built in memory from the parts without the writer's pipeline.
    static QByteArray expectedArchive(const Project& p, const std::vector<ProjectTexture>& textures,
                                      const QString& at)
    {
        TslArchive archive;
        archive.addEntry("document.json", QJsonDocument(ProjectIO::projectToJson(p)).toJson(QJsonDocument::Indented));
        for (const ProjectTexture& t : textures) {
            if (t.kind == ProjectTexture::Kind::MeshMap && !t.raw.isEmpty())
                archive.addEntry(ProjectFile::entryName(t), t.raw);
            else if (!t.image.isNull())
                archive.addEntry(ProjectFile::entryName(t),
                                 PngCodec::encode(t.image.convertToFormat(QImage::Format_RGBA8888)));
        }
        for (const ImageAsset& image : p.importedImages) {
            if (!image.bytes.empty())
                archive.addEntry(QStringLiteral("image/%1.png").arg(image.id),
                                 QByteArray(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size())));
        }
        QString error;
        EXPECT_TRUE(archive.writeToFile(at, error)) << error.toStdString();
        return fileBytes(at);
    }

    QTemporaryDir dir;
};

TEST_F(ProjectFileWriterTest, TexturesHandedOverInAnyOrderAreWrittenInSlotOrderAndLetGo)
{
    Project p;
    fillProject(p);
    std::vector<ProjectTexture> textures = records();
    const QByteArray expected = expectedArchive(p, textures, path("expected.tsl"));

    // Slots arrive out of order; one is never handed over and stores nothing, like an empty one.
    std::vector<size_t> order;
    for (size_t i = textures.size(); i-- > 0;)
        if (i != 4)
            order.push_back(i);
    std::mutex seenMutex;
    std::vector<std::pair<int, int>> seen;
    ProjectFileWriter writer;
    QString error;
    ASSERT_TRUE(writer.begin(p, textures.size(), path("out.tsl"), error, [&](int done, int total) {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.emplace_back(done, total);
    })) << error.toStdString();

    std::vector<QImage> kept; // the test's only references to the pixels it handed over
    for (size_t i : order) {
        kept.push_back(textures[i].image);
        writer.add(i, std::move(textures[i]));
    }
    EXPECT_EQ(fileBytes(path("out.tsl")), QByteArray()) << "nothing replaces the target before the commit";
    ASSERT_TRUE(writer.commit(error)) << error.toStdString();
    EXPECT_EQ(fileBytes(path("out.tsl")), expected);
    EXPECT_EQ(writer.written(), int(textures.size()));
    EXPECT_EQ(writer.inFlight(), 0);
    for (const QImage& image : kept)
        EXPECT_TRUE(image.isNull() || image.isDetached()) << "the writer keeps no pixels once written";

    const std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(0, int(textures.size())));
    EXPECT_EQ(seen.back(), std::make_pair(int(textures.size()), int(textures.size())));
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].first, seen[i - 1].first) << "progress only moves forward";
}

// The caller's loop of a window: hand one over, wait for room, repeat. What is in flight never
// exceeds the bound, and the pixels of a written slot are released before the commit.
TEST_F(ProjectFileWriterTest, WaitingForRoomBoundsWhatIsHeld)
{
    Project p;
    fillProject(p);
    const std::vector<ProjectTexture> textures = records();
    ProjectFileWriter writer;
    QString error;
    ASSERT_TRUE(writer.begin(p, textures.size(), path("bounded.tsl"), error)) << error.toStdString();
    constexpr int kLimit = 2;
    for (size_t i = 0; i < textures.size(); ++i) {
        while (!writer.waitForRoom(kLimit, 1000)) {
        }
        ASSERT_LT(writer.inFlight(), kLimit);
        writer.add(i, textures[i]);
        ASSERT_LE(writer.inFlight(), kLimit);
    }
    while (!writer.waitForRoom(1, 1000)) {
    }
    EXPECT_EQ(writer.written(), int(textures.size())) << "everything is written before the commit is asked for";
    for (const ProjectTexture& t : textures)
        EXPECT_TRUE(t.image.isNull() || t.image.isDetached());
    ASSERT_TRUE(writer.commit(error)) << error.toStdString();
    EXPECT_EQ(fileBytes(path("bounded.tsl")), expectedArchive(p, textures, path("expected.tsl")));
}

// A failure part way, a cancel and a writer dropped before its commit: each leaves the previous
// file byte for byte and no temporary file beside it.
TEST_F(ProjectFileWriterTest, UnfinishedSavesKeepThePreviousFile)
{
    Project p;
    fillProject(p);
    const std::vector<ProjectTexture> textures = records();
    QString error;
    {
        ProjectFileWriter first;
        ASSERT_TRUE(first.begin(p, 0, path("keep.tsl"), error));
        ASSERT_TRUE(first.commit(error)) << error.toStdString();
    }
    const QByteArray before = fileBytes(path("keep.tsl"));
    ASSERT_FALSE(before.isEmpty());

    QImage tooWide(1000001, 1, QImage::Format_RGBA8888);
    tooWide.fill(Qt::white);
    enum class End { FailingTexture, Cancel, Dropped };
    for (End end : {End::FailingTexture, End::Cancel, End::Dropped}) {
        SCOPED_TRACE(int(end));
        {
            ProjectFileWriter writer;
            ASSERT_TRUE(writer.begin(p, textures.size() + 1, path("keep.tsl"), error));
            for (size_t i = 0; i < 3; ++i)
                writer.add(i, textures[i]);
            if (end == End::FailingTexture) {
                writer.add(3, channelPaint(0, 77, 0, ChannelKind::Roughness, tooWide));
                for (size_t i = 3; i < textures.size(); ++i)
                    writer.add(i + 1, textures[i]);
                EXPECT_FALSE(writer.commit(error));
                EXPECT_EQ(error, "Could not encode tex/s0/l77/ch_roughness.png as PNG.");
            } else if (end == End::Cancel) {
                writer.cancel();
                EXPECT_FALSE(writer.commit(error));
            }
        }
        EXPECT_EQ(fileBytes(path("keep.tsl")), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.tsl"});
    }
}

// Running out of memory while a slot is written (here inside the progress report, which runs on
// whichever thread wrote) fails the save with a message; the process and the previous file stay.
TEST_F(ProjectFileWriterTest, RunningOutOfMemoryWhileWritingFailsTheSave)
{
    Project p;
    fillProject(p);
    const std::vector<ProjectTexture> textures = records();
    QString error;
    ASSERT_TRUE(ProjectFile::save(p, {}, path("keep.tsl"), error)) << error.toStdString();
    const QByteArray before = fileBytes(path("keep.tsl"));

    for (const int failAt : {1, 5, int(textures.size())}) {
        SCOPED_TRACE(failAt);
        ProjectFileWriter writer;
        ASSERT_TRUE(writer.begin(p, textures.size(), path("keep.tsl"), error, [failAt](int done, int) {
            if (done == failAt)
                throw std::bad_alloc();
        }));
        for (size_t i = 0; i < textures.size(); ++i)
            writer.add(i, textures[i]);
        error.clear();
        EXPECT_FALSE(writer.commit(error));
        EXPECT_EQ(error, QStringLiteral("Not enough memory to save %1.").arg(path("keep.tsl")));
        EXPECT_EQ(fileBytes(path("keep.tsl")), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.tsl"});
    }
}

} // namespace
