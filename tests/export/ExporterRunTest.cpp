/*
 * Runs Exporter on a small project whose image providers are closures set up by the fixture, then
 * reads the files back and checks names, pixels, depths, messages and what remains on disk after a
 * failure. The fixture's providers draw a synthetic image from their arguments and log the call,
 * so the order of reads can be compared as well. Expected pixels come from redrawing those images
 * and packing them with the exporter's own assembleOutput; the tests therefore check what reaches
 * the packer and what follows it, not the packing itself. One test starts this binary again as a
 * child and kills it while it writes.
 */
#include "ExportSourceFixture.h"

#include "export/Exporter.h"

#include "export/ExportPreset.h"
#include "model/BakedMap.h"
#include "model/Channel.h"
#include "model/Project.h"
#include "support/FileTestUtil.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <climits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using test::ch;

// ---- Provider images whose every pixel tells its source, column and row ----

QImage channelImage(int kind, int w, int h)
{
    // Red changes by 7 per column and green by 5 per row, so a mirrored, transposed or shifted
    // image no longer compares equal, and the kind offsets differ per component, so swapped
    // sources show up too. Values wrap at 256: x = 40 with kind 1 gives 280 + 31 = 311, stored as
    // 55.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = static_cast<uchar>(x * 7 + kind * 31);
            p[1] = static_cast<uchar>(y * 5 + kind * 17);
            p[2] = static_cast<uchar>(x + y + kind * 53);
            // Alpha is the same over the whole image and stays below 255 up to kind 8 (150 + 104 =
            // 254), so an alpha that was dropped or forced to opaque can be told from the real
            // one.
            p[3] = static_cast<uchar>(150 + kind * 13);
        }
    }
    return image;
}

// Only red carries the pattern; green and blue stay 0 and alpha 255, so reading another component
// gives a flat result. Map 2 at x = 5, y = 1 holds 15 + 11 + 58 = 84.
QImage bakedImage(int map, int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[4 * x] = static_cast<uchar>(x * 3 + y * 11 + map * 29);
    }
    return image;
}

// The values do not fit 8 bits: map 2 starts at 2003, which lies between 7 * 257 = 1799 and 8 *
// 257 = 2056, the nearest values an 8-bit copy widened again could give.
QImage bakedImage16(int map, int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale16);
    for (int y = 0; y < h; ++y) {
        auto* p = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            p[x] = static_cast<quint16>(x * 97 + y * 13 + map * 1001 + 1);
    }
    return image;
}

QImage normalImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // Red follows the column and green the row, with different slopes and offsets, so
            // exchanged components or a flipped row order change the result. At 32 x 32 red runs
            // from 100 to 131 and green from 30 to 92.
            p[0] = static_cast<uchar>(100 + x);
            p[1] = static_cast<uchar>(30 + 2 * y);
            p[2] = 240;
            p[3] = 255;
        }
    }
    return image;
}

// An irregular island: a slanted blob, a diagonal stroke and one lone texel.
QImage coverageImage(int N)
{
    QImage image(N, N, QImage::Format_Grayscale8);
    image.fill(0);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const int dx = x - N / 3, dy = y - N / 2;
            // For N = 32 the blob is a slanted ellipse round (10, 16), and the stroke runs along x
            // = y + 8 from (17, 9) to (31, 23).
            const bool blob = dx * dx + 3 * dy * dy + dx * dy < N * N / 16;
            const bool stroke = x == y + N / 4 && x > N / 2;
            // Uncovered texels alternate between 127 and 20. 127 is one below the threshold in
            // bruteForceDistance, so a reader that rounds or compares loosely would take half of
            // the background as covered.
            image.scanLine(y)[x] = blob || stroke ? 200 : (x + y) % 2 ? 127 : 20;
        }
    }
    // Exactly 128 has to count as covered. For N = 32 this is texel (29, 4), nine texels from the
    // nearest part of the stroke, so with a small padding its surroundings are kept because of it
    // alone.
    image.scanLine(N / 8)[N - 3] = 128;
    return image;
}

// The chessboard distance to the nearest covered texel, the slow obvious way; INT_MAX when none.
std::vector<int> bruteForceDistance(const QImage& coverage)
{
    const int N = coverage.width();
    // INT_MAX exceeds any finite padding, so texels of an empty coverage would be clipped unless
    // the limit is INT_MAX itself. The work grows with the covered texels times N * N, which is
    // bearable only for small images such as 32 x 32.
    std::vector<int> d(static_cast<size_t>(N * N), INT_MAX);
    for (int cy = 0; cy < N; ++cy) {
        for (int cx = 0; cx < N; ++cx) {
            if (coverage.constScanLine(cy)[cx] < 128)
                continue;
            for (int y = 0; y < N; ++y) {
                for (int x = 0; x < N; ++x) {
                    int& v = d[static_cast<size_t>(y * N + x)];
                    // The larger of the two axis offsets counts: from the covered (29, 4) to (27,
                    // 5) it is max(2, 1) = 2. A diagonal step costs as much as a straight one, so
                    // the kept area grows as a square.
                    v = std::min(v, std::max(std::abs(x - cx), std::abs(y - cy)));
                }
            }
        }
    }
    return d;
}

// File format, bit depth, JPEG quality and the enabled flag keep the defaults of ExportOutput;
// tests that need other values set them on the returned object.
ExportOutput makeOutput(const std::string& stem, std::array<ExportSource, 4> channels, bool alpha)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = channels;
    out.writeAlpha = alpha;
    return out;
}

// The fields are filled by position, so the order must follow the declaration of ExportSource:
// here the third takes the map number, in constant() the fourth takes the value, and -1 fills the
// integers that do not apply.
ExportSource baked(BakedMap map)
{
    return {K::BakedMapR, -1, static_cast<int32_t>(map), 0.0f};
}

ExportSource constant(float v)
{
    return {K::Constant, -1, -1, v};
}

// Base colour with its alpha, roughness / metallic / baked AO, and the final normal.
ExportPreset mixedPreset()
{
    ExportPreset p;
    p.name = "Mixed";
    // Tests address these outputs by index: 0 is the one with alpha, 1 mixes channels with a baked
    // map, 2 is the final normal. Changing their order or number breaks the expected call lists
    // and file counts. The constant in the fourth slot of the last two is not written, since
    // writeAlpha is false there.
    p.outputs = {
        makeOutput("$set_color", {ch(K::ChannelR, ChannelKind::BaseColor), ch(K::ChannelG, ChannelKind::BaseColor),
                                  ch(K::ChannelB, ChannelKind::BaseColor), ch(K::ChannelA, ChannelKind::BaseColor)},
                   true),
        makeOutput("$set_rma", {ch(K::ChannelR, ChannelKind::Roughness), ch(K::ChannelG, ChannelKind::Metallic),
                                baked(BakedMap::AO), constant(1.0f)},
                   false),
        makeOutput("$set_normal", {{{K::FinalNormalR, -1, -1, 0}, {K::FinalNormalG, -1, -1, 0},
                                    {K::FinalNormalB, -1, -1, 0}, constant(1.0f)}},
                   false),
    };
    return p;
}

using tsln::test::fileBytes;

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(tsln::test::writeFileBytes(path, bytes)) << path.toStdString();
}

// One logged provider call. For coverage and the final normal arg is the size asked for; for a
// channel it is the position in the set's list, and for a map its number.
struct Call
{
    char provider; // c channel, b 8-bit map, h high-range map, v coverage, n final normal
    int set;
    int arg;
    bool operator==(const Call&) const = default;
};

// gtest finds this by argument-dependent lookup and prints a mismatched call list as c(0,5)
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << c.provider << "(" << c.set << "," << c.arg << ")";
}

// Gives each test a fresh folder, project and exporter. The provider closures read project,
// options, providerSide and nullChannels at the time of the call, so a test may change these after
// SetUp and before run(). expectedPacked reads the two switches as well, so they must still hold
// the values of the run when it is called.
class ExporterRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The order fixes the positions seen in the call lists: BaseColor 0, Roughness 1, Metallic
        // 2, Normal 3, Height 4. mixedPreset uses neither of the last two, which shows that unused
        // channels are not read.
        project.textureSets = {TextureSet::makeWithChannels(
            "Body", 32,
            {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal,
             ChannelKind::Height})};
        exporter.channelImageProvider = [this](int set, int p) {
            record('c', set, p);
            const auto& channels = project.textureSets[static_cast<size_t>(set)].channels;
            const int side = providerSide > 0 ? providerSide : sizeFor(set);
            // The added term is (8 * p) % 3, so two channels of one kind at positions 1 and 5 get
            // offsets 2 and 1; their images differ and the file shows which of them was taken.
            // With a fixed provider size the image is also three rows taller than wide, so the two
            // axes scale by different factors.
            return nullChannels ? QImage()
                                : channelImage(static_cast<int>(channels[static_cast<size_t>(p)].kind) + 8 * p % 3,
                                               side, side + (providerSide > 0 ? 3 : 0));
        };
        exporter.bakedMapProvider = [this](int set, int map) {
            record('b', set, map);
            const int side = providerSide > 0 ? providerSide : sizeFor(set);
            return bakedImage(map, side, side);
        };
        exporter.bakedMapHighRangeProvider = [this](int set, int map) {
            record('h', set, map);
            const int side = providerSide > 0 ? providerSide : sizeFor(set);
            return bakedImage16(map, side, side);
        };
        // Coverage ignores providerSide and is drawn at the size asked for, so scaling tests do
        // not mix with the handling of a coverage of the wrong size.
        exporter.coverageProvider = [this](int set, int N) {
            record('v', set, N);
            return coverageImage(N);
        };
        exporter.finalNormalProvider = [this](int set, int N) {
            record('n', set, N);
            return normalImage(providerSide > 0 ? providerSide : N, providerSide > 0 ? providerSide : N);
        };
    }

    // An override of 1 or more wins over the set's own resolution; the providers answer in the
    // size the run is going to write.
    int sizeFor(int set) const
    {
        const int r = project.textureSets[static_cast<size_t>(set)].resolution;
        return options.resolutionOverride >= 1 ? options.resolutionOverride : r;
    }

    void record(char provider, int set, int arg)
    {
        // A call from a worker thread is one of the failures the tests look for, so the log must
        // stay intact in that case too. The lock covers both the list and the counter.
        const std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back({provider, set, arg});
        if (std::this_thread::get_id() != mainThread)
            ++offThreadCalls;
    }

    // What the test's own images pack to, as the run must see them (scaled to N x N when the
    // providers hand out another size).
    QImage expectedPacked(const ExportOutput& output, int set, int N, bool sixteen) const
    {
        // The results are compared bit for bit, so this has to scale as the run does: smooth, with
        // the aspect ratio ignored. An image that is already N x N passes through untouched.
        auto atN = [N](QImage image) {
            return image.width() == N && image.height() == N
                       ? image
                       : image.scaled(N, N, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        // Slots are indexed by kind, not by position, and kinds the set lacks stay null. Walking
        // the list in order lets a later channel overwrite an earlier one of its kind, which is
        // the rule the run has to follow.
        std::vector<QImage> channels(kChannelKindCount);
        const auto& list = project.textureSets[static_cast<size_t>(set)].channels;
        const int side = providerSide > 0 ? providerSide : N;
        for (size_t p = 0; p < list.size(); ++p) {
            const int kind = static_cast<int>(list[p].kind);
            channels[static_cast<size_t>(kind)] =
                nullChannels ? QImage()
                             : atN(channelImage(kind + 8 * static_cast<int>(p) % 3, side,
                                                side + (providerSide > 0 ? 3 : 0)));
        }
        std::vector<QImage> maps;
        // Each map is drawn, used or not, so that the position in the vector equals the BakedMap
        // number.
        for (int m = 0; m < kBakedMapCount; ++m)
            maps.push_back(atN(sixteen ? bakedImage16(m, side, side) : bakedImage(m, side, side)));
        const QImage normal = atN(normalImage(side, side));
        return sixteen ? exporter.assembleOutput16(output, channels, maps, normal, N)
                       : exporter.assembleOutput(output, channels, maps, normal, N);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    Project project;
    Exporter exporter;
    Exporter::Options options;
    int providerSide = 0; // 0: providers answer N x N
    bool nullChannels = false;
    std::vector<Call> calls;
    std::mutex callsMutex;
    int offThreadCalls = 0;
    // Taken while the fixture is constructed, which gtest does on the same thread that runs the
    // test body and so calls run().
    const std::thread::id mainThread = std::this_thread::get_id();
};

// Brings both sides of a comparison to one format, since images of different formats never compare
// equal. It cuts 16-bit data to 8 bits, so the 16-bit tests convert to RGBA64 instead.
QImage rgba8(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// ---- Naming ----

TEST_F(ExporterRunTest, FileNamesExpandTemplatesWithCleanedLiteralValues)
{
    struct Row
    {
        const char* pattern;
        const char* mesh;
        const char* set;
        const char* stem;
        int N;
        int format;
        const char* expected;
    };
    // An empty pattern falls back to the output's own stem. $channel is the part of the stem after
    // its last underscore (ORM from T_$mesh_$textureSet_ORM), the whole stem when there is no such
    // part or it is empty (albedo, albedo_), and ch for an empty stem. Empty mesh and set names
    // become mesh and set. Format 200 matches no known format and ends as png.
    const Row rows[] = {
        {"", "Crate", "Body", "T_$mesh_$textureSet_BC", 512, 0, "T_Crate_Body_BC.png"},
        {"", "Crate", "Body", "T_$mesh_$textureSet_ORM", 4096, 0, "T_Crate_Body_ORM.png"},
        {"$set_$channel_$resolution", "Crate", "Body", "T_$mesh_$textureSet_ORM", 1024, 0, "Body_ORM_1024.png"},
        {"$mesh_$textureSet_$channel", "", "", "", 64, 0, "mesh_set_ch.png"},
        {"$mesh_$textureSet_$channel", "", "", "albedo", 64, 0, "mesh_set_albedo.png"},
        {"$mesh_$textureSet_$channel", "", "", "albedo_", 64, 0, "mesh_set_albedo_.png"},
        // Values from the mesh file: separators, control characters and dot names are cleaned,
        // and tokens inside a value stay as written.
        {"$mesh_$set", "../x", "a/b", "", 8, 0, ".._x_a_b.png"},
        {"$mesh", ".", "Body", "", 8, 0, "_.png"},
        {"$set", "Crate", "..", "", 8, 0, "_.png"},
        {"$set", "Crate", "a\\b\tc", "", 8, 0, "a_b_c.png"},
        {"", "crate$set", "Body", "$mesh_$channel", 8, 0, "crate$set_$channel.png"},
        {"$mesh_$set", "crate$resolution", "Body", "", 8, 0, "crate$resolution_Body.png"},
        {"", "m", "s", "x", 8, 1, "x.tif"},
        {"", "m", "s", "x", 8, 2, "x.jpg"},
        {"", "m", "s", "x", 8, 3, "x.bmp"},
        {"", "m", "s", "x", 8, 4, "x.webp"},
        {"", "m", "s", "x", 8, 5, "x.tga"},
        {"", "m", "s", "x", 8, 6, "x.exr"},
        {"", "m", "s", "x", 8, 200, "x.png"},
    };
    for (const Row& row : rows) {
        ExportOutput out;
        out.filenameStem = row.stem;
        out.format = static_cast<ExportFormat>(row.format);
        const QString planned = exporter.plannedPath(dir.path(), QString::fromUtf8(row.set), out,
                                                     QString::fromUtf8(row.pattern), QString::fromUtf8(row.mesh), row.N);
        EXPECT_EQ(planned, QDir(dir.path()).absoluteFilePath(QString::fromUtf8(row.expected)))
            << row.pattern << " | " << row.mesh << " | " << row.set << " | " << row.stem;
    }
}

TEST_F(ExporterRunTest, RunWritesExactlyThePlannedFilesAndNothingOutsideTheFolder)
{
    // Sets 1 to 4, addressed by index in the rows below: a name that climbs out of the folder, two
    // names that both clean to a_b, and one of 300 characters.
    project.textureSets.push_back(TextureSet::makeWithChannels("../../escape", 16, {ChannelKind::BaseColor}));
    project.textureSets.push_back(TextureSet::makeWithChannels("a/b", 16, {ChannelKind::BaseColor}));
    project.textureSets.push_back(TextureSet::makeWithChannels("a_b", 16, {ChannelKind::BaseColor}));
    project.textureSets.push_back(
        TextureSet::makeWithChannels(std::string(300, 's'), 16, {ChannelKind::BaseColor}));
    const QString longName(300, 'n');
    const ExportPreset ue5 = ExportPresets::unrealEngine5ORM();
    const QString outsideName = "tsln_export_escape_test"; // beside the output folder
    const QString outside = ": the name leads outside the folder";

    struct Row
    {
        QString pattern;
        std::vector<int> sets;
        QString expectedMessage; // %1: the folder; empty for success
        QStringList expectedFiles; // relative to the folder, in write order
    };
    // Set names are cleaned, so set 1 stays inside as .._.._escape. A pattern may hold separators
    // and is judged as a path instead: sub/ works because it exists, a missing folder is not
    // created, and a path leading outside is refused. The repeated 0 and the indices 7 and -1 drop
    // out without an error. Without $channel the three outputs fall on one name.
    const std::vector<Row> rows = {
        {"", {0}, "", {"T_Crate_Body_BC.png", "T_Crate_Body_N.png", "T_Crate_Body_ORM.png"}},
        {"$set_$channel", {1}, "", {".._.._escape_BC.png", ".._.._escape_N.png", ".._.._escape_ORM.png"}},
        {"sub/$set_$channel", {0, 0, 7, -1}, "", {"sub/Body_BC.png", "sub/Body_N.png", "sub/Body_ORM.png"}},
        {"missing/$set_$channel", {0}, "Failed to write %1/missing/Body_BC.png: No such file or directory", {}},
        {"../" + outsideName + "_$channel", {0}, "Failed to write %1/../" + outsideName + "_BC.png" + outside, {}},
        {"%1/../" + outsideName + "_$channel", {0}, "Failed to write %1/../" + outsideName + "_BC.png" + outside, {}},
        {"sub/../../" + outsideName + "_$channel", {0},
         "Failed to write %1/sub/../../" + outsideName + "_BC.png" + outside, {}},
        {"/$channel", {0}, "Failed to write /BC.png" + outside, {}},
        // Names longer than a file name may be: refused by the system, nothing written.
        {longName + "_$channel", {0}, "Failed to write %1/" + longName + "_BC.png: File name too long", {}},
        {"$set_$channel", {4}, "Failed to write %1/" + QString(300, 's') + "_BC.png: File name too long", {}},
        {"$mesh_$set", {0}, "Two outputs would write the same file: %1/Crate_Body.png", {}},
        {"$set_$channel", {2, 3}, "Two outputs would write the same file: %1/a_b_BC.png", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern.toStdString());
        QTemporaryDir out;
        QDir(out.path()).mkdir("sub");
        // Only the pattern that begins with %1 changes here: it becomes an absolute path that
        // starts in the output folder and then leaves it.
        options.namingPattern = QString(row.pattern).replace("%1", out.path());
        calls.clear();
        // Planned before the run, so the list cannot depend on files the run creates.
        const auto planned = exporter.plannedOutputPaths(project, ue5, row.sets, out.path(), "Crate", options);
        const Exporter::Result r = exporter.run(project, ue5, row.sets, out.path(), "Crate", options);
        QStringList written;
        for (const QString& p : r.writtenPaths) {
            EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
            written << QDir(out.path()).relativeFilePath(p);
        }
        EXPECT_EQ(written, row.expectedFiles);
        if (row.expectedMessage.isEmpty()) {
            EXPECT_TRUE(r.ok) << r.message.toStdString();
            EXPECT_EQ(std::vector<QString>(r.writtenPaths), planned);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message.toStdString(), QString(row.expectedMessage).replace("%1", out.path()).toStdString());
        }
        if (row.expectedMessage.startsWith("Two outputs")) {
            EXPECT_TRUE(calls.empty()) << "no image is read for a run that cannot write its plan";
        }
        // Checked for each row, because writtenPaths alone would not reveal a file that was put
        // beside the folder and not reported.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(out.path()).dir().filePath(outsideName + "_BC.png")));
    }
}

TEST_F(ExporterRunTest, SummaryCountsTheFilesWritten)
{
    ExportPreset preset = mixedPreset();
    // An empty set list means no set, not all of them, and counts as success.
    Exporter::Result r = exporter.run(project, preset, {}, dir.path(), "m", options);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Exported 0 files using preset \"Mixed\".");
    // Hidden entries are listed as well, so a dot file left behind by the write check would show.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    preset.outputs[1].enabled = false;
    preset.outputs[2].enabled = false;
    r = exporter.run(project, preset, {0}, dir.path(), "m", options);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Exported 1 file using preset \"Mixed\".");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Body_color.png"});
}

// ---- Images: order, threads, sizes, pixels ----

TEST_F(ExporterRunTest, ProvidersAreCalledInOrderOnTheCallingThreadAndTheFilesHoldTheirPixels)
{
    // A second Roughness channel: the later one of a kind is the one exported.
    project.textureSets[0].channels.push_back(makeDefaultChannel(ChannelKind::Roughness));
    project.textureSets.push_back(TextureSet::makeWithChannels("Head", 16, {ChannelKind::Metallic}));
    const ExportPreset preset = mixedPreset();
    options.paddingMode = PaddingMode::DilationInfinite;

    // 21 lies between the two resolutions, so the images for Head are shrunk to 16 and those for
    // Body enlarged to 32.
    for (const int side : {0, 21}) { // providers answer N x N, then a size that must be scaled
        SCOPED_TRACE(side);
        providerSide = side;
        calls.clear();
        // The sets are given in reverse, which shows that the run follows the list it gets and not
        // the order in the project. Two sets with three outputs each make the six files.
        const Exporter::Result r = exporter.run(project, preset, {1, 0}, dir.path(), "m", options);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.writtenPaths.size(), 6u);
        // An image is asked for once per set, however many slots use it: the colour output takes
        // four components of base colour and the normal output three of the final normal. Within a
        // set the channels come first, in list order, then the baked map, then the normal. Number
        // 2 is the AO map.
        const std::vector<Call> expected = {
            // Head: its one channel, the AO map, the final normal; no coverage in mode 1.
            {'c', 1, 0}, {'b', 1, 2}, {'n', 1, 16},
            // Body: base colour, roughness, metallic, the later roughness; not normal or height.
            {'c', 0, 0}, {'c', 0, 1}, {'c', 0, 2}, {'c', 0, 5}, {'b', 0, 2}, {'n', 0, 32},
        };
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(offThreadCalls, 0);

        for (int set : {0, 1}) {
            const int N = project.textureSets[static_cast<size_t>(set)].resolution;
            const QString name = QString::fromStdString(project.textureSets[static_cast<size_t>(set)].name);
            for (size_t o = 0; o < preset.outputs.size(); ++o) {
                const QString file = exporter.plannedPath(dir.path(), name, preset.outputs[o], "", "m", N);
                const QImage back(file);
                ASSERT_EQ(back.size(), QSize(N, N)) << file.toStdString();
                EXPECT_EQ(rgba8(back), rgba8(expectedPacked(preset.outputs[o], set, N, false))) << file.toStdString();
            }
        }
    }
}

TEST_F(ExporterRunTest, NullChannelImagesAreWarnedOncePerSetAndChannel)
{
    nullChannels = true;
    project.textureSets.push_back(TextureSet::makeWithChannels("Head", 16, {ChannelKind::BaseColor}));
    tsln::test::LogCapture log;
    const Exporter::Result r = exporter.run(project, mixedPreset(), {0, 1}, dir.path(), "m", options);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // Body warns for the three channels the preset uses and Head for its base colour, 3 + 1 = 4.
    // Normal and Height are not read, and the kinds Head lacks altogether are not reported, which
    // is why Roughness appears just once. The four components taken from base colour still give
    // one warning.
    EXPECT_EQ(log.warningCount("Exporter: "), 4) << log.warnings().join('\n').toStdString();
    EXPECT_EQ(log.warningCount("\"Head\""), 1);
    EXPECT_EQ(log.warningCount("Roughness"), 1);
    const QImage back(path("Body_color.png"));
    EXPECT_EQ(rgba8(back), rgba8(expectedPacked(mixedPreset().outputs[0], 0, 32, false)));
}

// ---- Padding ----

TEST_F(ExporterRunTest, PaddingKeepsExactlyTheTexelsWithinTheDistanceOfTheCoverage)
{
    const int N = 32;
    const ExportPreset preset = mixedPreset(); // an RGBA, and two RGB outputs
    const QImage coverage = coverageImage(N);
    const std::vector<int> distance = bruteForceDistance(coverage);

    struct Row
    {
        PaddingMode mode;
        int paddingPx;
    };
    // The unusual rows: None ignores its 16 and clips at the coverage itself, -5 counts as 0, and
    // mode 9 behaves like DilationBackground. INT_MAX keeps each texel, and would overflow if
    // anything were added to it on the way.
    const Row rows[] = {
        {PaddingMode::None, 16}, {PaddingMode::DilationTransparent, 0}, {PaddingMode::DilationTransparent, 1},
        {PaddingMode::DilationTransparent, 16}, {PaddingMode::DilationBackground, 0},
        {PaddingMode::DilationBackground, 1}, {PaddingMode::DilationBackground, 16},
        {static_cast<PaddingMode>(9), 1}, {PaddingMode::DilationBackground, -5},
        {PaddingMode::DilationTransparent, INT_MAX}, {PaddingMode::DilationInfinite, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.mode) << " " << row.paddingPx);
        options.paddingMode = row.mode;
        options.paddingPx = row.paddingPx;
        calls.clear();
        const Exporter::Result r = exporter.run(project, preset, {0}, dir.path(), "m", options);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        const bool coverageRead = std::any_of(calls.begin(), calls.end(), [](const Call& c) { return c.provider == 'v'; });
        // DilationInfinite clips nothing, so the run must not ask for a coverage it has no use
        // for.
        EXPECT_EQ(coverageRead, row.mode != PaddingMode::DilationInfinite);

        const int T = row.mode == PaddingMode::None ? 0 : std::max(row.paddingPx, 0);
        const bool clips = row.mode != PaddingMode::DilationInfinite;
        for (const ExportOutput& output : preset.outputs) {
            QImage expected = rgba8(expectedPacked(output, 0, N, false));
            for (int y = 0; y < N; ++y) {
                for (int x = 0; x < N; ++x) {
                    // The limit is inclusive. Texel (27, 5) is 2 away from the lone covered one at
                    // (29, 4): a padding of 1 clears it, 16 keeps it.
                    if (!clips || distance[static_cast<size_t>(y * N + x)] <= T)
                        continue;
                    // Transparent black needs both the mode and an alpha component in the file; in
                    // the other cases a clipped texel turns opaque black.
                    const bool clear = row.mode == PaddingMode::DilationTransparent && output.writeAlpha;
                    expected.setPixel(x, y, clear ? qRgba(0, 0, 0, 0) : qRgba(0, 0, 0, 255));
                }
            }
            const QString file = exporter.plannedPath(dir.path(), "Body", output, "", "m", N);
            EXPECT_EQ(rgba8(QImage(file)), expected) << file.toStdString();
        }
    }
}

TEST_F(ExporterRunTest, PaddingClipsSixteenBitOutputsAndNothingWithoutUsableCoverage)
{
    const int N = 32;
    ExportPreset preset = mixedPreset();
    for (ExportOutput& o : preset.outputs)
        o.bitDepth = ExportBitDepth::Bit16;
    options.paddingMode = PaddingMode::DilationTransparent;
    options.paddingPx = 2;
    ASSERT_TRUE(exporter.run(project, preset, {0}, dir.path(), "m", options).ok);
    const std::vector<int> distance = bruteForceDistance(coverageImage(N));
    for (const ExportOutput& output : preset.outputs) {
        QImage expected = expectedPacked(output, 0, N, true).convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < N; ++y) {
            for (int x = 0; x < N; ++x) {
                if (distance[static_cast<size_t>(y * N + x)] > 2)
                    expected.setPixelColor(x, y, output.writeAlpha ? QColor(0, 0, 0, 0) : QColor(0, 0, 0));
            }
        }
        const QImage back(exporter.plannedPath(dir.path(), "Body", output, "", "m", N));
        // Checked before the conversion below, which would hide a file written with 8 bits. 64
        // bits per pixel means 16 per component, and that holds for the outputs without alpha too.
        EXPECT_EQ(back.depth(), 64);
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGBA64), expected);
    }

    // A coverage of the wrong size, or none, clips nothing.
    for (const QSize size : {QSize(16, 16), QSize(0, 0)}) {
        // Transparent padding of 2 is still set, so a coverage that was used would clear texels.
        // Equality with the unclipped packing shows that the run ignored it and still succeeded.
        exporter.coverageProvider = [size](int, int) { return size.isEmpty() ? QImage() : coverageImage(size.width()); };
        ASSERT_TRUE(exporter.run(project, preset, {0}, dir.path(), "m", options).ok);
        const QImage back(exporter.plannedPath(dir.path(), "Body", preset.outputs[0], "", "m", N));
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGBA64),
                  expectedPacked(preset.outputs[0], 0, N, true).convertToFormat(QImage::Format_RGBA64));
    }
}

// ---- Formats and depths ----

QString identify(const QString& file)
{
    QProcess p;
    // ImageMagick's identify reports format, width, height, depth and alpha from the file itself,
    // so a mistake shared by Qt's writer and reader cannot hide.
    p.start("identify", {"-format", "%m %w %h %z %A", file});
    // This is also false when the program could not be started. The returned text matches no
    // expected line, so the comparison fails and shows it.
    if (!p.waitForFinished(30000))
        return "identify did not finish";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(ExporterRunTest, FormatAndDepthOverridesWriteWhatTheFilesSay)
{
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    // Without the plug-ins the TIFF and WebP rows would fail as plain write errors; stopping here
    // names the cause.
    ASSERT_TRUE(formats.contains("tiff")) << "the TIFF image plug-in is missing";
    ASSERT_TRUE(formats.contains("webp")) << "the WebP image plug-in is missing";

    struct Row
    {
        int format;
        int depth;
        bool alpha;
        const char* file;
        const char* identified; // empty: the run fails on this file
        bool lossless;
    };
    // A depth request holds only where the format stores it: PNG and TIFF give 16 bits, while
    // JPEG, BMP and TGA asked for depth 2 come out with 8. Rows with lossless false have their
    // size and identified line checked, but not their pixels.
    const Row rows[] = {
        {0, 0, true, "Body_color.png", "PNG 32 32 8 True", true},
        {0, 2, true, "Body_color.png", "PNG 32 32 16 True", true},
        {0, 3, false, "Body_color.png", "PNG 32 32 16 False", true},
        {1, 4, true, "Body_color.tif", "TIFF 32 32 16 True", true},
        {1, 0, false, "Body_color.tif", "TIFF 32 32 8 False", true},
        {2, 2, true, "Body_color.jpg", "JPEG 32 32 8 False", false},
        {3, 2, true, "Body_color.bmp", "BMP3 32 32 8 False", false}, // Qt's BMP writer drops alpha
        {4, 0, true, "Body_color.webp", "WEBP 32 32 8 True", false},
        {5, 2, true, "Body_color.tga", "TGA 32 32 8 True", true},
        {6, 3, true, "Body_color.exr", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        SCOPED_TRACE(row.depth);
        ExportPreset preset = mixedPreset();
        preset.outputs.resize(1);
        preset.outputs[0].writeAlpha = row.alpha;
        preset.outputs[0].jpegQuality = 1000; // clamped to 100
        // For TIFF this is 0x301, whose low byte is 1. The override must steer the planned path in
        // the same way as the file, or the two would end in different suffixes.
        options.fileTypeOverride = 0x300 | row.format; // only the low byte counts
        options.bitDepthOverride = row.depth;
        QTemporaryDir out;
        const Exporter::Result r = exporter.run(project, preset, {0}, out.path(), "m", options);
        const QString file = QDir(out.path()).filePath(row.file);
        EXPECT_EQ(exporter.plannedOutputPaths(project, preset, {0}, out.path(), "m", options),
                  std::vector<QString>{file});
        // The EXR row: the path is planned as usual, but the write fails without a system reason
        // and leaves the folder empty.
        if (!*row.identified) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, "Failed to write " + file);
            EXPECT_TRUE(QDir(out.path()).isEmpty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(identify(file), row.identified);
        const QImage back(file);
        ASSERT_EQ(back.size(), QSize(32, 32));
        // The depth the file really has, not the one asked for, picks the packing to compare with:
        // TGA with depth 2 is compared at 8 bits. The spaces tie the match to a whole field, and
        // the sizes are 32, so only the depth can match.
        const bool sixteen = QString(row.identified).contains(" 16 ");
        const QImage expected = expectedPacked(preset.outputs[0], 0, 32, sixteen);
        if (row.lossless && sixteen) {
            EXPECT_EQ(back.convertToFormat(QImage::Format_RGBA64), expected.convertToFormat(QImage::Format_RGBA64));
        } else if (row.lossless) {
            EXPECT_EQ(rgba8(back), rgba8(expected));
        }
    }
}

TEST_F(ExporterRunTest, SixteenBitMeshMapsKeepTheirPrecisionThroughScaling)
{
    // The map arrives at 512 and the file is written at 1024, so the 16-bit values have to pass
    // through a scaling step.
    project.textureSets[0].resolution = 1024;
    project.textureSets[0].bakeResolution = 512;
    exporter.bakedMapHighRangeProvider = [](int, int map) {
        QImage ramp(512, 512, QImage::Format_Grayscale16);
        for (int y = 0; y < 512; ++y) {
            auto* p = reinterpret_cast<quint16*>(ramp.scanLine(y));
            // The largest value is 511 * 127 + 511 = 65408, so the ramp does not wrap at 65536 and
            // rises along each row. The other maps are 0, so reading the wrong one leaves no fine
            // values to count.
            for (int x = 0; x < 512; ++x)
                p[x] = static_cast<quint16>(map == 2 ? x * 127 + y : 0);
        }
        return ramp;
    };
    ExportPreset preset;
    preset.name = "AO";
    preset.outputs = {makeOutput("ao", {baked(BakedMap::AO), baked(BakedMap::AO), baked(BakedMap::AO), constant(1)}, false)};
    preset.outputs[0].bitDepth = ExportBitDepth::Bit16;
    ASSERT_TRUE(exporter.run(project, preset, {0}, dir.path(), "m", options).ok);
    const QImage back = QImage(path("ao.png")).convertToFormat(QImage::Format_RGBA64);
    ASSERT_EQ(back.size(), QSize(1024, 1024));
    int fine = 0;
    quint16 previous = 0;
    bool rising = true;
    for (int x = 0; x < 1024; ++x) {
        const quint16 v = reinterpret_cast<const QRgba64*>(back.constScanLine(300))[x].red();
        // An 8-bit value widened to 16 bits is a multiple of 257 (18 becomes 4626), so an 8-bit
        // step on the way would leave nothing else. By chance about one value in 257 falls on that
        // grid, roughly 4 of 1024, so the bound of 900 leaves ample room.
        fine += v % 257 != 0 ? 1 : 0;
        // A wrap or a step back between neighbours during scaling would break the order even if
        // the values are fine-grained.
        rising = rising && v >= previous;
        previous = v;
    }
    EXPECT_GT(fine, 900) << "values on the 8-bit grid only: the map lost its 16 bits";
    EXPECT_TRUE(rising);
}

// ---- Failures ----

TEST_F(ExporterRunTest, AFailedFileLeavesLaterFilesAsTheyWere)
{
    ExportPreset preset;
    preset.name = "Three";
    for (const char* stem : {"one", "two", "three"})
        preset.outputs.push_back(makeOutput(stem, {ch(K::ChannelR, ChannelKind::BaseColor), constant(0), constant(0), constant(1)}, true));

    struct Row
    {
        const char* name;
        std::function<void(ExportOutput&, const QString&)> breakSecond;
        QString secondName;
        QString reason; // after the path: none when nothing reached the disk
    };
    // Both rows fail at the second of three files, in different ways: EXR fails without a system
    // reason, while a folder already standing under the target name gives one that the message
    // must pass on.
    const Row rows[] = {
        {"EXR", [](ExportOutput& o, const QString&) { o.format = ExportFormat::EXR; }, "two.exr", ""},
        {"folder", [](ExportOutput&, const QString& d) { QDir(d).mkdir("two.png"); }, "two.png",
         ": Filename refers to a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir out;
        ExportPreset p = preset;
        row.breakSecond(p.outputs[1], out.path());
        const QString three = QDir(out.path()).filePath("three.png");
        // Old bytes under the third name make it visible whether the run stops at the first
        // failure: had it gone on, they would be replaced.
        writeBytes(three, "old three");
        // An existing two.exr gives this row the same three entries at the end as the folder row,
        // where mkdir has made the second one.
        if (row.secondName.endsWith("exr"))
            writeBytes(QDir(out.path()).filePath("two.exr"), "old two");
        const Exporter::Result r = exporter.run(project, p, {0}, out.path(), "m", options);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.toStdString(), ("Failed to write " + QDir(out.path()).filePath(row.secondName) + row.reason).toStdString());
        EXPECT_EQ(r.writtenPaths, std::vector<QString>{QDir(out.path()).filePath("one.png")});
        EXPECT_FALSE(QImage(QDir(out.path()).filePath("one.png")).isNull());
        EXPECT_EQ(fileBytes(three), "old three");
        QStringList names{"one.png", row.secondName, "three.png"};
        // entryList returns its names sorted, so the expected list has to be sorted too.
        names.sort();
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names)
            << "no temporary file is left";
    }
}

// The export the kill test runs: quick to encode and large, so that most of a run is writing.
constexpr char kExportUntilKilledVariable[] = "TSLN_EXPORT_UNTIL_KILLED";

// Parent and child both call this. The child's files can equal the parent's reference only if
// preset, resolution and fixture project agree in both processes. It changes the options passed
// in, so it has to be called before run().
ExportPreset killTestPreset(Exporter::Options& options)
{
    ExportPreset preset = mixedPreset();
    for (ExportOutput& output : preset.outputs)
        output.format = ExportFormat::TGA;
    options.resolutionOverride = 512;
    return preset;
}

// The child of the kill test below, started as a process of its own (a forked copy of a test
// process would inherit thread pools without their threads): exports into the folder it is given
// again and again until it is killed. Does nothing in an ordinary run.
TEST_F(ExporterRunTest, ExportsUntilKilledWhenStartedByTheKillTest)
{
    const QString folder = qEnvironmentVariable(kExportUntilKilledVariable);
    if (folder.isEmpty())
        return;
    const ExportPreset preset = killTestPreset(options);
    // There is no way out of this loop except the end of the process, so the variable must be set
    // only by a parent that kills its child.
    for (;;)
        exporter.run(project, preset, {0}, folder, "m", options);
}

// Whether the process holds open a file it writes for the export in the folder: one under a name
// of `names`, a named temporary file beside one (<name>.XXXXXX), or a temporary file without a name
// (O_TMPFILE, shown by /proc as "#<inode> (deleted)"); not the folder's write probe.
bool writesExportFile(qint64 pid, const QString& folder, const QStringList& names)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links whose targets may be pipes, sockets or deleted files; without
    // QDir::System those that lead to no ordinary file would be left out, the unnamed temporary
    // files among them.
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the length comes from n. A descriptor closed since
        // the listing gives -1 and an empty path, which the prefix test then skips.
        const ssize_t n = ::readlink(QFile::encodeName(fds + '/' + fd).constData(), target, sizeof target);
        const QString path = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
        // The comparison is textual, so the folder must be the absolute path as /proc reports it,
        // with links resolved.
        if (!path.startsWith(folder + '/'))
            continue;
        const QString name = path.mid(folder.size() + 1);
        // The names carry their suffix, so Body_color.tga matches both itself and a temporary
        // Body_color.tga.Ab12Cd by prefix.
        if (name.startsWith('#') || std::any_of(names.begin(), names.end(), [&](const QString& stem) { return name.startsWith(stem); }))
            return true;
    }
    return false;
}

// A process killed at any moment of an export leaves each file under its final name either absent
// or whole: the bytes a finished export of the same project writes. Each kill comes while the
// process holds one of its files open, so inside a file write, the first one after a sweep of
// delays from the moment its first file is whole: the kills land in the writes of its further new
// files and of the files its next exports replace, however slow the machine is (a sweep of delays
// alone from the start of the exports ended, on a loaded machine, before any file was written).
TEST_F(ExporterRunTest, AnExportKilledAtAnyMomentLeavesNoPartFileUnderAFinalName)
{
    const ExportPreset preset = killTestPreset(options);
    // The finished export in this process supplies the bytes each file of a killed child is
    // measured against.
    const Exporter::Result reference = exporter.run(project, preset, {0}, dir.path(), "m", options);
    ASSERT_TRUE(reference.ok) << reference.message.toStdString();
    std::map<QString, QByteArray> whole;
    for (const QString& written : reference.writtenPaths)
        whole[QFileInfo(written).fileName()] = fileBytes(written);
    QStringList names;
    for (const auto& [name, bytes] : whole)
        names.push_back(name);
    // Lists only names the reference run wrote. A killed process cannot remove its temporary
    // files, so these may remain and are no failure. The filter also ensures that whole[name]
    // below finds an entry instead of inserting an empty one.
    const auto finalNames = [&whole](const QString& folder) {
        QStringList names;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (whole.count(name) != 0)
                names.push_back(name); // not a temporary file beside its target
        }
        return names;
    };

    // Delays of 0, 13, 26 and so on up to 390 ms give 31 kills, each with a new child and a new
    // folder.
    for (int delayMs = 0; delayMs < 400; delayMs += 13) {
        // Declared before the child, so that when an ASSERT returns early the QProcess destructor
        // kills the endless child first and its folder is removed afterwards.
        QTemporaryDir out;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kExportUntilKilledVariable, out.path());
        child.setProcessEnvironment(environment);
        // Into a file: a pipe nobody reads while waiting would stop the child once it is full.
        QTemporaryDir logDir;
        const QString log = logDir.filePath("child.log");
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setStandardOutputFile(log);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ExporterRunTest.ExportsUntilKilledWhenStartedByTheKillTest"});
        ASSERT_TRUE(child.waitForStarted(30000));
        // A hang guard only: the first file comes within seconds.
        const QDeadlineTimer hang(std::chrono::minutes(5));
        while (finalNames(out.path()).isEmpty()) {
            // Serves as a pause of up to 1 ms between listings and as a check: it returns true
            // only when the child has ended, which it must not do by itself.
            ASSERT_FALSE(child.waitForFinished(1)) << "the child ended:\n" << fileBytes(log).toStdString();
            ASSERT_FALSE(hang.hasExpired()) << "no file written in five minutes";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Polls at short intervals for an open export file, so that the kill follows at once. The
        // write may still finish between the check and the signal; the file must be whole in that
        // case too.
        while (!writesExportFile(child.processId(), out.path(), names)) {
            ASSERT_FALSE(child.waitForFinished(0)) << "the child ended:\n" << fileBytes(log).toStdString();
            ASSERT_FALSE(hang.hasExpired()) << "no file written in five minutes";
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        // SIGKILL cannot be caught, so no clean-up code runs in the child. Waiting here makes sure
        // it is gone before its files are read, and CrashExit confirms that it ended by the
        // signal.
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        for (const QString& name : finalNames(out.path())) {
            // A plain comparison inside EXPECT_TRUE keeps megabytes of image data out of the
            // failure text. Files that are absent need no check, since the loop visits only those
            // that exist.
            EXPECT_TRUE(fileBytes(QDir(out.path()).filePath(name)) == whole[name])
                << name.toStdString() << " killed in the first write " << delayMs << " ms after its first whole file";
        }
    }
}

TEST_F(ExporterRunTest, AFullDiskKeepsTheOldFileByteForByte)
{
    const QString target = path("Body_color.png");
    writeBytes(target, "the previous export");
    ExportPreset preset = mixedPreset();
    preset.outputs.resize(1);
    // 64 * 64 * 4 = 16384 bytes of noise, which PNG cannot squeeze to anywhere near 4096.
    exporter.channelImageProvider = [](int, int) { // noise: the file is far above the limit below
        QImage noise(64, 64, QImage::Format_RGBA8888);
        quint32 state = 12345;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64 * 4; ++x) {
                state = state * 1664525u + 1013904223u;
                // The top byte is taken because the low bits of such a generator repeat after
                // short periods and would compress well.
                noise.scanLine(y)[x] = static_cast<uchar>(state >> 24);
            }
        }
        return noise;
    };
    // The same size as the noise image, so no scaling smooths it into something more compressible.
    options.resolutionOverride = 64;

    Exporter::Result r;
    {
        // The limit lasts only for this block, so the checks after it run without it; r is
        // declared outside to outlive it.
        const tsln::test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        r = exporter.run(project, preset, {0}, dir.path(), "m", options);
    }

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.toStdString(), ("Failed to write " + target + ": File too large").toStdString());
    EXPECT_TRUE(r.writtenPaths.empty());
    EXPECT_EQ(fileBytes(target), "the previous export");
    // The listing includes hidden files, so a half-written temporary file beside the target would
    // fail here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Body_color.png"});
}

TEST_F(ExporterRunTest, FolderChecksAndTheWriteProbeTouchNoUserFile)
{
    const ExportPreset preset = mixedPreset();
    Exporter::Result r = exporter.run(project, preset, {0}, path("nope"), "m", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Output directory does not exist: " + path("nope"));
    // /proc exists but lets nobody create files in it, not even root, so this refusal does not
    // depend on the user running the tests.
    r = exporter.run(project, preset, {0}, "/proc", "m", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Output directory is not writable: /proc");
    // Both refusals come before a provider is called, so a bad folder costs no image work.
    EXPECT_TRUE(calls.empty());

    // A user's file of the probe's old name, and a link of that name to a file elsewhere.
    QTemporaryDir elsewhere;
    const QString linked = elsewhere.filePath("precious.txt");
    writeBytes(linked, "precious");
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink);
        QTemporaryDir out;
        const QString probeName = QDir(out.path()).filePath(".tessaline_write_test.tmp");
        if (asLink)
            ASSERT_TRUE(QFile::link(linked, probeName));
        else
            writeBytes(probeName, "mine");
        r = exporter.run(project, preset, {0}, out.path(), "m", options);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        // Reading goes through the link to its target, so this alone would not notice a link
        // replaced by a copy; the next check covers that.
        EXPECT_EQ(fileBytes(probeName), asLink ? "precious" : "mine");
        EXPECT_EQ(QFileInfo(probeName).isSymLink(), asLink);
        // Three exported files and the user's own entry; a probe left behind would be a fifth.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }
    EXPECT_EQ(fileBytes(linked), "precious");
}

TEST_F(ExporterRunTest, SizesBeyondTheLargestTextureFailWithoutReadingImages)
{
    // One above the limit is the smallest size to be refused. It is reported as a failed write of
    // the first output, without a system reason, and before a provider is called, so no image of
    // that size is requested.
    options.resolutionOverride = kMaxTextureResolution + 1;
    const Exporter::Result r = exporter.run(project, mixedPreset(), {0}, dir.path(), "m", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Failed to write " + path("Body_color.png"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
