// Every writer of this folder on a full disk, below and above the 16 KiB write buffer: each must
// report the failure with the device's reason, keep the file it was to replace byte for byte and
// leave no temporary file.
#include "io/AtomicFileWriter.h"
#include "io/ProjectFile.h"
#include "io/SmartMaterial.h"
#include "io/TslArchive.h"
#include "model/Project.h"
#include "ProjectFixtures.h"
#include "support/FullDiskWrite.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using test::FullDiskWriter;
using test::WriteOutcome;
using test::WriteSize;

QByteArray noiseBytes(WriteSize size)
{
    const QImage noise = test::noise(test::noiseSide(size), QImage::Format_RGBA8888, 11);
    return QByteArray(reinterpret_cast<const char*>(noise.constBits()), noise.sizeInBytes());
}

QString failedToCommit(const QString& path, const QString& reason)
{
    return QStringLiteral("Failed to commit %1: %2").arg(path, reason);
}

QString reasonAlone(const QString&, const QString& reason)
{
    return reason;
}

TEST(FullDiskWritersTest, EveryWriterKeepsTheOldFileAndReportsTheFailure)
{
    const std::vector<FullDiskWriter> writers = {
        {"writeFileAtomically",
         {"file.bin"},
         [](const QString& folder, WriteSize size) {
             QString reason;
             const bool ok = writeFileAtomically(QDir(folder).filePath("file.bin"), noiseBytes(size), reason);
             return WriteOutcome{ok, reason};
         },
         reasonAlone},
        // Four bytes at a time with every write's result ignored, and a seek back to rewrite the
        // start: a failed write anywhere must still fail the commit.
        {"AtomicFileWriter, streamed",
         {"stream.bin"},
         [](const QString& folder, WriteSize size) {
             const QByteArray bytes = noiseBytes(size);
             AtomicFileWriter writer(QDir(folder).filePath("stream.bin"));
             QString reason;
             if (!writer.open(reason))
                 return WriteOutcome{false, reason};
             for (qsizetype at = 0; at < bytes.size(); at += 4)
                 writer.device().write(bytes.constData() + at, 4);
             writer.device().seek(0);
             writer.device().write("HEAD", 4);
             const bool ok = writer.commit(reason);
             return WriteOutcome{ok, reason};
         },
         reasonAlone},
        {"TslArchive::writeToFile",
         {"archive.tsl"},
         [](const QString& folder, WriteSize size) {
             TslArchive archive;
             archive.addEntry(QStringLiteral("pixels"), noiseBytes(size));
             QString error;
             const bool ok = archive.writeToFile(QDir(folder).filePath("archive.tsl"), error);
             return WriteOutcome{ok, error};
         },
         failedToCommit},
        {"ProjectFile::save",
         {"project.tsl"},
         [](const QString& folder, WriteSize size) {
             // The document of a project without texture sets alone stays below 16 KiB.
             Project project;
             std::vector<ProjectTexture> textures;
             if (size == WriteSize::Large) {
                 project.textureSets.push_back(TextureSet::makeWithChannels("Body", 128, {ChannelKind::BaseColor}));
                 textures.push_back(test::channelPaint(0, 1, 0, ChannelKind::BaseColor,
                                                       test::noise(128, QImage::Format_RGBA8888, 5)));
             }
             QString error;
             const bool ok = ProjectFile::save(project, textures, QDir(folder).filePath("project.tsl"), error);
             return WriteOutcome{ok, error};
         },
         failedToCommit},
        {"SmartMaterial::write",
         {"material.tsmat"},
         [](const QString& folder, WriteSize size) {
             Layer root;
             root.id = 1;
             root.name = "Rust";
             const std::vector<SmartMaterial::PaintBlob> blobs = {
                 {1, 0, test::noise(test::noiseSide(size), QImage::Format_RGBA8888, 6)}};
             QString error;
             const bool ok = SmartMaterial::write(QDir(folder).filePath("material.tsmat"), "Rust", root,
                                                  {ChannelKind::BaseColor}, blobs, QImage(), error, {});
             return WriteOutcome{ok, error};
         },
         failedToCommit},
    };
    test::expectFullDiskKeepsTheOldFiles(writers);
}

} // namespace
