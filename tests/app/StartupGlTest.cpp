// The whole program started as main starts it (tsln_app_startup_probe), on the X display.
#include "support/FileTestUtil.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(StartupGlTest, StartsShowsTheWindowAndQuitsCleanly)
{
    QTemporaryDir work;
    QTemporaryDir settings;
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app")));
    const QString picture = QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app/startup_window.png");
    QFile::remove(picture);

    QProcess process;
    process.setWorkingDirectory(work.path());
    process.start(QStringLiteral(TSLN_STARTUP_PROBE), {settings.path(), picture});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QByteArray errors = process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(process.exitCode(), 0) << errors.constData();
    EXPECT_EQ(process.readAllStandardOutput(), "size 1480 900\n");

    // A first start: the window at its first size, drawn, for a person to look at.
    const QImage shot(picture);
    EXPECT_EQ(shot.size(), QSize(1480, 900));
    // Messages of the run went to the log beside the program's working folder.
    const QByteArray log = tsln::test::fileBytes(QDir(work.path()).filePath(QStringLiteral("nerovia_tessaline.log")));
    EXPECT_TRUE(log.startsWith("=== nerovia_tessaline log ")) << log.constData();
}

} // namespace
