// The export run's progress callback: what it is told, and what a stop leaves on disk, against the
// same run without a callback.
#include "export/Exporter.h"

#include "model/Project.h"
#include "support/FileTestUtil.h"
#include "support/ImageFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;

ExportOutput output(const char* stem, K kind, ChannelKind channel)
{
    ExportOutput out;
    out.filenameStem = stem;
    const ExportSource source{kind, int32_t(channel), -1, 0.0f};
    out.channels = {source, source, source, ExportSource{K::Constant, -1, -1, 1.0f}};
    out.writeAlpha = false;
    return out;
}

struct Progress
{
    int written;
    int planned;
};

class ExporterProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::vector<ChannelKind> kinds = {ChannelKind::BaseColor, ChannelKind::Roughness,
                                                ChannelKind::Metallic};
        project.textureSets = {TextureSet::makeWithChannels("Body", 16, kinds),
                               TextureSet::makeWithChannels("Head", 16, kinds)};
        preset.name = "Three";
        preset.outputs = {output("$set_color", K::ChannelR, ChannelKind::BaseColor),
                          output("$set_rough", K::ChannelG, ChannelKind::Roughness),
                          output("$set_metal", K::OneMinusChannelR, ChannelKind::Metallic)};
        exporter.channelImageProvider = [this](int set, int position) {
            ++reads;
            // Seeded by set and position: no two texels alike, so a mix-up shows in the files.
            return test::noiseImage(16, QImage::Format_RGBA8888, std::uint32_t(set * 16 + position + 1));
        };
    }

    // The files of a run without a callback, by name.
    std::map<QString, QByteArray> oracleFiles()
    {
        QTemporaryDir out;
        Exporter plain = exporter;
        plain.progress = nullptr;
        const Exporter::Result r = plain.run(project, preset, {0, 1}, out.path(), "m", {});
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        std::map<QString, QByteArray> files;
        for (const QString& path : r.writtenPaths)
            files[QFileInfo(path).fileName()] = test::fileBytes(path);
        return files;
    }

    Project project;
    ExportPreset preset;
    Exporter exporter;
    int reads = 0;
};

TEST_F(ExporterProgressTest, AProgressThatGoesOnWritesTheSameBytesAndHearsOfEveryFile)
{
    const std::map<QString, QByteArray> oracle = oracleFiles();
    ASSERT_EQ(oracle.size(), 6u);

    std::vector<Progress> heard;
    bool offThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    exporter.progress = [&](int written, int planned) {
        heard.push_back({written, planned});
        offThread = offThread || std::this_thread::get_id() != caller;
        return true;
    };
    QTemporaryDir out;
    const Exporter::Result r = exporter.run(project, preset, {0, 1}, out.path(), "m", {});
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(r.cancelled);
    ASSERT_EQ(r.writtenPaths.size(), 6u);
    for (const QString& path : r.writtenPaths)
        EXPECT_EQ(test::fileBytes(path), oracle.at(QFileInfo(path).fileName())) << path.toStdString();

    EXPECT_FALSE(offThread);
    ASSERT_FALSE(heard.empty());
    // Before each of the reads (two sets, three channels each) and after each of the six files.
    EXPECT_GE(heard.size(), 6u + 6u);
    int last = 0;
    std::vector<bool> seen(7, false);
    for (const Progress& p : heard) {
        EXPECT_EQ(p.planned, 6);
        EXPECT_GE(p.written, last);
        last = p.written;
        seen[std::size_t(p.written)] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(7, true)) << "every count of written files is reported";
    EXPECT_EQ(heard.back().written, 6);
}

// A stop at every point a run asks: the files before it in plan order are written whole, no later
// file and no provider is touched, and no temporary file is left.
TEST_F(ExporterProgressTest, AStopAtAnyPointKeepsEarlierFilesWholeAndTouchesNothingLater)
{
    const std::map<QString, QByteArray> oracle = oracleFiles();
    int calls = 0;
    {
        QTemporaryDir out;
        exporter.progress = [&](int, int) { return ++calls > 0; };
        ASSERT_TRUE(exporter.run(project, preset, {0, 1}, out.path(), "m", {}).ok);
    }
    ASSERT_GT(calls, 12);

    int stops = 0;
    for (int stopAt = 0; stopAt < calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        QTemporaryDir out;
        const std::vector<QString> planned = exporter.plannedOutputPaths(project, preset, {0, 1}, out.path(), "m", {});
        ASSERT_EQ(planned.size(), 6u);
        for (const QString& path : planned)
            ASSERT_TRUE(test::writeFileBytes(path, "old " + QFileInfo(path).fileName().toUtf8()));

        int call = 0;
        int writtenAtStop = -1;
        int readsAtStop = -1;
        exporter.progress = [&](int written, int) {
            if (call++ != stopAt)
                return true;
            writtenAtStop = written;
            readsAtStop = reads;
            return false;
        };
        const Exporter::Result r = exporter.run(project, preset, {0, 1}, out.path(), "m", {});
        // A slow write or encode on a busy machine adds calls of its own: a run may ask less often.
        if (writtenAtStop < 0)
            continue;
        // A stop asked while a file is being written (a write that takes long on a busy machine is
        // asked about every 100 ms) comes after that file, which is then whole.
        const int kept = int(r.writtenPaths.size());
        ASSERT_TRUE(kept == writtenAtStop || kept == writtenAtStop + 1)
            << kept << " files kept, " << writtenAtStop << " written at the stop";
        // Only the call after the last file hears of all six: then there is nothing left to stop.
        const bool last = kept == 6;
        stops += last ? 0 : 1;
        EXPECT_EQ(r.ok, last);
        EXPECT_EQ(r.cancelled, !last);
        EXPECT_EQ(reads, readsAtStop) << "no provider is read after the stop";
        for (std::size_t i = 0; i < planned.size(); ++i) {
            const QString name = QFileInfo(planned[i]).fileName();
            if (int(i) < kept) {
                EXPECT_EQ(r.writtenPaths[i], planned[i]);
                EXPECT_EQ(test::fileBytes(planned[i]), oracle.at(name)) << name.toStdString();
            } else {
                EXPECT_EQ(test::fileBytes(planned[i]), "old " + name.toUtf8()) << name.toStdString();
            }
        }
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 6)
            << "no temporary file is left";
        if (!last) {
            EXPECT_EQ(r.message.toStdString(),
                      QStringLiteral("Export cancelled after %1 of 6 files.").arg(kept).toStdString());
        }
    }
    EXPECT_GE(stops, 12) << "before each read and each write";
}

} // namespace
