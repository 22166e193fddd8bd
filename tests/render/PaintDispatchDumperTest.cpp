// The paint-dispatch log: the switch is read once per process, so every setting is tried in a
// fresh child process; the blocks are checked line by line against their exact formats, and the
// checksum against zlib's.
#include "render/PaintDispatchDumper.h"

#include "model/Project.h"
#include "render/StrokeRecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <unistd.h>

using namespace tsln;

namespace {

const char* const kVariable = "TSLN_DUMP_PAINT_DISPATCH";

QString appLogPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath("paint_dispatch.log");
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // after the final newline
    return lines;
}

// Runs in a child process: sets the variable, asks for the switch, flips the variable and asks
// again (the answer must not change), writes one dispatch block of stroke `strokeId` with `count`
// dabs and one record write, moves the log found at `logPath` (if any) to `keepAs` for the parent
// to read, and reports on stderr.
[[noreturn]] void childWritesBlocks(const char* value, uint32_t strokeId, size_t count, const QString& logPath,
                                    const QString& keepAs)
{
    if (value)
        setenv(kVariable, value, 1);
    else
        unsetenv(kVariable);
    const bool first = diag::dumpEnabled();
    if (first)
        unsetenv(kVariable);
    else
        setenv(kVariable, "1", 1);
    const bool second = diag::dumpEnabled();

    diag::DumpUbo ubo;
    ubo.color[0] = 0.5f;
    ubo.color[3] = 1.0f;
    ubo.hardness = 0.25f;
    ubo.doMasking = 1;
    ubo.falloff = 4;
    ubo.backFaceCull = 1;
    ubo.depthOcclusion = 0;
    ubo.viewProj_crc = 0x00c0ffee;
    ubo.cameraPos[1] = -2.0f;
    ubo.targetTextureSize = 64;
    const diag::DumpDab dabs[2] = {{{0, 0, 0}, {1, 2, 3}, 0.5f, 1.0f}, {{1, 2, 3}, {-1.5f, 0, 0.125f}, 0.5f, 0.75f}};
    diag::dumpDispatch("LIVE", strokeId, 11, 2, false, count, ubo, dabs, count);

    // A record write through the recording path: the record takes index 0 of a fresh layer.
    Project project;
    project.textureSets.push_back(TextureSet::makeDefault("Set", 16));
    PaintOperation op;
    op.layerId = project.textureSets[0].layerStack.activeLayerId;
    op.channel = 1;
    op.strokeId = strokeId;
    op.worldPos = {1.0f, 2.0f, 3.0f};
    op.radius3D = 0.5f;
    op.opacity = 0.75f;
    op.hardness = 0.25f;
    op.doMasking = true;
    op.falloff = 5;
    RecordCamera camera;
    StrokeRecordingInputs in;
    in.camera = &camera;
    RecordedTargets recorded;
    recordPaintOperations(&project, {op}, in, recorded);

    const bool written = QFileInfo(logPath).isFile();
    if (written && !keepAs.isEmpty() && !QFile::rename(logPath, keepAs))
        std::exit(4);
    std::fprintf(stderr, "enabled=%d cached=%d file=%d\n", first ? 1 : 0, second == first ? 1 : 0, written ? 1 : 0);
    std::exit(0);
}

} // namespace

TEST(PaintDispatchDumperTest, Crc32IsZlibsChecksum)
{
    EXPECT_EQ(diag::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(diag::crc32("", 0), 0u);
    std::mt19937 rng(2024);
    for (size_t len : {1u, 3u, 64u, 1000u, 4099u}) {
        std::vector<unsigned char> bytes(len);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(rng());
        EXPECT_EQ(diag::crc32(bytes.data(), len), uint32_t(::crc32(0L, bytes.data(), uInt(len)))) << len;
    }
}

// One test so that the children, which all write the same file, never run side by side. A
// child re-runs this body up to its own EXPECT_EXIT, so everything before the last child only
// prepares; the checks come after it.
TEST(PaintDispatchDumperTest, SwitchIsReadOncePerProcessAndBlocksKeepTheirFormat)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString appLog = appLogPath();
    // The children find the parent's output folder through the environment.
    const char* const kOutVar = "TSLN_TEST_DUMP_OUT";
    std::unique_ptr<QTemporaryDir> made;
    if (!qEnvironmentVariableIsSet(kOutVar)) {
        QDir().rmdir(appLog); // left in the way by an interrupted run
        made = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(made->isValid());
        qputenv(kOutVar, QFile::encodeName(made->path()));
    }
    const QDir out(QFile::decodeName(qgetenv(kOutVar)));

    struct Setting
    {
        const char* value; // null: unset
        bool on;
    };
    const Setting settings[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"false", true}, {"1", true}};
    for (int i = 0; i < 6; ++i) {
        const Setting& s = settings[i];
        QFile::remove(appLog);
        EXPECT_EXIT(childWritesBlocks(s.value, 100 + i, 2, appLog, out.filePath(QString::number(i))),
                    testing::ExitedWithCode(0), s.on ? "enabled=1 cached=1 file=1" : "enabled=0 cached=1 file=0")
            << (s.value ? s.value : "unset");
    }

    // A second run truncates the first run's log; a block without dabs has no instance lines.
    QFile::remove(appLog);
    EXPECT_EXIT(childWritesBlocks("1", 501, 0, appLog, QString()), testing::ExitedWithCode(0), "file=1");
    EXPECT_EXIT(childWritesBlocks("1", 502, 0, appLog, out.filePath("second")), testing::ExitedWithCode(0), "file=1");

    // When the application folder cannot take the file (a folder of that name is in the way, which
    // stops root too), the log goes to the working folder.
    QFile::remove(appLog);
    QDir().mkpath(appLog);
    const QByteArray workPath = QFile::encodeName(out.path());
    EXPECT_EXIT(
        {
            if (chdir(workPath.constData()) != 0)
                std::exit(3);
            childWritesBlocks("1", 7, 1, out.filePath("paint_dispatch.log"), out.filePath("fallback"));
        },
        testing::ExitedWithCode(0), "file=1");
    QDir().rmdir(appLog);
    qunsetenv(kOutVar);

    const QStringList header = {"=== paint_dispatch.log ===",
                                "format: one event per === DISPATCH === or === RECORD-WRITE === block.",
                                "viewProj_crc is CRC32 over the 64 bytes of the column-major matrix."};
    for (int i = 3; i < 6; ++i) {
        SCOPED_TRACE(settings[i].value);
        const QStringList lines = readLines(out.filePath(QString::number(i)));
        ASSERT_EQ(lines.size(), 3 + 5 + 3);
        EXPECT_EQ(lines.mid(0, 3), header);
        EXPECT_EQ(lines[3], "=== DISPATCH ===");
        EXPECT_EQ(lines[4], QString("tag=LIVE strokeId=%1 layerId=11 channelIndex=2 toMask=0 groupSize=2").arg(100 + i));
        EXPECT_EQ(lines[5], "ubo: color=(0.5000,0.0000,0.0000,1.0000) hardness=0.2500 doMasking=1 falloff=4 "
                            "backFaceCull=1 depthOcclusion=0 viewProj_crc=00c0ffee cameraPos=(0.0000,-2.0000,0.0000) "
                            "targetTextureSize=64");
        EXPECT_EQ(lines[6], "inst[0]: prev=(0.0000,0.0000,0.0000) curr=(1.0000,2.0000,3.0000) r3d=0.5000 op=1.0000");
        EXPECT_EQ(lines[7], "inst[1]: prev=(1.0000,2.0000,3.0000) curr=(-1.5000,0.0000,0.1250) r3d=0.5000 op=0.7500");
        EXPECT_EQ(lines[8], "=== RECORD-WRITE ===");
        EXPECT_EQ(lines[9], QString("tag=RECORD-WRITE strokeId=%1 layerId=2 channelIndex=1 toMask=0 idx=0").arg(100 + i));
        // A dab without a previous position logs its own position as the start, as the live dispatch does.
        EXPECT_EQ(lines[10], "prev=(1.0000,2.0000,3.0000) curr=(1.0000,2.0000,3.0000) r3d=0.5000 op=0.7500 "
                             "hard=0.2500 doMasking=1 falloff=5 hasCamera=1");
    }

    const QStringList second = readLines(out.filePath("second"));
    ASSERT_EQ(second.size(), 3 + 3 + 3);
    EXPECT_TRUE(second[4].contains("strokeId=502 ") && second[4].endsWith("groupSize=0"));
    EXPECT_EQ(second[6], "=== RECORD-WRITE ===");
    EXPECT_FALSE(second.join('\n').contains("strokeId=501 "));

    const QStringList fallback = readLines(out.filePath("fallback"));
    ASSERT_EQ(fallback.size(), 3 + 4 + 3);
    EXPECT_EQ(fallback[3], "=== DISPATCH ===");

    // Every line of a block, whatever the values, matches its format.
    const QString n = R"(-?\d+\.\d{4})";
    const QRegularExpression formats[] = {
        QRegularExpression(R"(^=== (DISPATCH|RECORD-WRITE) ===$)"),
        QRegularExpression(R"(^tag=LIVE strokeId=\d+ layerId=\d+ channelIndex=-?\d+ toMask=[01] groupSize=\d+$)"),
        QRegularExpression(QString(R"(^ubo: color=\(%1,%1,%1,%1\) hardness=%1 doMasking=-?\d+ falloff=-?\d+ )"
                                   R"(backFaceCull=-?\d+ depthOcclusion=-?\d+ viewProj_crc=[0-9a-f]{8} )"
                                   R"(cameraPos=\(%1,%1,%1\) targetTextureSize=-?\d+$)")
                               .arg(n)),
        QRegularExpression(QString(R"(^inst\[\d+\]: prev=\(%1,%1,%1\) curr=\(%1,%1,%1\) r3d=%1 op=%1$)").arg(n)),
        QRegularExpression(R"(^tag=RECORD-WRITE strokeId=\d+ layerId=\d+ channelIndex=-?\d+ toMask=[01] idx=\d+$)"),
        QRegularExpression(QString(R"(^prev=\(%1,%1,%1\) curr=\(%1,%1,%1\) r3d=%1 op=%1 hard=%1 doMasking=-?\d+ )"
                                   R"(falloff=-?\d+ hasCamera=[01]$)")
                               .arg(n)),
    };
    for (const QString& line : readLines(out.filePath("5")).mid(3) + second.mid(3) + fallback.mid(3)) {
        bool matched = false;
        for (const QRegularExpression& re : formats)
            matched = matched || re.match(line).hasMatch();
        EXPECT_TRUE(matched) << line.toStdString();
    }
}
