// The process-wide log runs in a child process per scenario (tsln_log_probe).
#include "support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tsln::test::fileBytes;
using tsln::test::writeFileBytes;

const QString kLogName = QStringLiteral("nerovia_tessaline.log");

// What one probe process left behind once it ended. The defaults describe a run that never
// finished, so an exit code of 0 has to come from the process itself.
struct ProbeRun
{
    bool crashed = false;
    int exitCode = -1;
    QByteArray output;
    QString logPath; // as the probe reports it, on the first line of its output
    QByteArray errors;
};

// Runs the probe in `workDir` with `tempDir` as its temporary folder.
ProbeRun runProbe(const QStringList& args, const QString& workDir, const QString& tempDir,
                  const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    QProcessEnvironment env = base;
    // Qt and the C library take the temporary folder from TMPDIR on Unix, so the fallback log
    // lands in a folder the test owns and can inspect.
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // An abort in the terminate scenarios is expected, not a sanitizer report.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:detect_leaks=0"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.start(QStringLiteral(TSLN_LOG_PROBE), args);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
    // After a timeout the failure is recorded and the fields below are still filled from whatever
    // state the process is in.
    EXPECT_TRUE(process.waitForFinished(120000));
    ProbeRun run;
    // Qt gives a meaningful exit code only for a normal exit, so scenarios that abort are judged
    // by this flag instead.
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    // Section 0 to 0 is the text before the first newline: an output of "/w/a.log\nmore" gives
    // "/w/a.log".
    run.logPath = QString::fromLocal8Bit(run.output).section(QLatin1Char('\n'), 0, 0);
    run.errors = process.readAllStandardError();
    return run;
}

// The first fallback is a folder per user, named with the effective user id. For user 1000 and the
// temporary folder /t it is /t/nerovia_tessaline-1000/nerovia_tessaline.log.
QString privateTempLog(const QString& tempDir)
{
    return QDir(tempDir).filePath(QStringLiteral("nerovia_tessaline-%1/").arg(geteuid()) + kLogName);
}

// gtest builds a new fixture for each test, so both folders start empty and no log or fallback
// folder carries over from another test. Both are removed again when the fixture is destroyed.
class DiagnosticsLogTest : public ::testing::Test
{
protected:
    QTemporaryDir work;
    QTemporaryDir temp;
    QString workLog() const { return QDir(work.path()).filePath(kLogName); }
};

TEST_F(DiagnosticsLogTest, WritesBannerAndLinesAndEmptiesTheFileAtEachStart)
{
    ProbeRun first = runProbe({QStringLiteral("log"), QStringLiteral("first-run")}, work.path(), temp.path());
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.logPath, workLog());
    EXPECT_TRUE(first.errors.contains("[INF] first-run <&>\n"));
    EXPECT_TRUE(first.errors.contains("[WRN] first-run warn\n"));

    // The same two folders as the first run, so this start meets the log that run left and has to
    // empty it.
    ProbeRun second = runProbe({QStringLiteral("log"), QStringLiteral("second-run")}, work.path(), temp.path());
    ASSERT_EQ(second.exitCode, 0);
    const QList<QByteArray> lines = fileBytes(workLog()).split('\n');
    // A fatal check, since the four lines are indexed right below: the banner, the path line and
    // the two messages.
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("=== nerovia_tessaline log ")) << lines[0].constData();
    EXPECT_EQ(lines[1], "=== log file path: " + workLog().toLocal8Bit() + " ===");
    EXPECT_TRUE(lines[2].endsWith(" [INF] second-run <&>")) << lines[2].constData();
    EXPECT_TRUE(lines[3].endsWith(" [WRN] second-run warn")) << lines[3].constData();
    EXPECT_FALSE(fileBytes(workLog()).contains("first-run"));

    struct stat info = {};
    ASSERT_EQ(stat(QFile::encodeName(workLog()).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the owner may read and write,
    // everybody else gets nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Whatever stands under the log's name, the program never writes through it: it falls back to the
// temporary folder and leaves the planted entry and anything it points at as they were.
TEST_F(DiagnosticsLogTest, EntriesPlantedUnderTheLogNameAreLeftAloneAndTheTemporaryFolderIsUsed)
{
    enum class Plant { Folder, SymbolicLink, DanglingLink, HardLink, OtherUsersFile };
    std::vector<Plant> plants = {Plant::Folder, Plant::SymbolicLink, Plant::DanglingLink, Plant::HardLink};
    // Only root can give a file to another user; root is also who could write into it anyway.
    if (geteuid() == 0)
        plants.push_back(Plant::OtherUsersFile);
    for (Plant plant : plants) {
        SCOPED_TRACE(static_cast<int>(plant));
        // New folders for each plant, in place of the fixture's, so neither the planted entry nor
        // a fallback log of one round can influence the next.
        QTemporaryDir workDir;
        QTemporaryDir tempDir;
        const QString planted = QDir(workDir.path()).filePath(kLogName);
        const QString victim = QDir(workDir.path()).filePath(QStringLiteral("precious.txt"));
        const QByteArray precious = "the user's own words\n";
        switch (plant) {
        case Plant::Folder: ASSERT_TRUE(QDir().mkdir(planted)); break;
        case Plant::SymbolicLink:
            ASSERT_TRUE(writeFileBytes(victim, precious));
            ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
            break;
        case Plant::DanglingLink:
            // The victim is not created here, so the link points at nothing. Opening the log name
            // for creation through the link would bring precious.txt into being, which is what the
            // check after the run looks for.
            ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
            break;
        case Plant::HardLink:
            ASSERT_TRUE(writeFileBytes(victim, precious));
            // Both names now stand for one file, and the planted one looks like a plain file
            // rather than a link. Emptying it at the start would empty precious.txt as well.
            ASSERT_EQ(link(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
            break;
        case Plant::OtherUsersFile:
            ASSERT_TRUE(writeFileBytes(planted, precious));
            // Hands the planted file to an owner other than root, the user this case runs as.
            ASSERT_EQ(chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
            break;
        }

        ProbeRun run = runProbe({QStringLiteral("log"), QStringLiteral("planted")}, workDir.path(), tempDir.path());
        ASSERT_EQ(run.exitCode, 0);
        // Each plant leaves its own trace if it was written through: a target that suddenly
        // exists, a changed planted file, or a changed victim. A folder has no content to compare,
        // so for it only the fallback checks below count.
        if (plant == Plant::DanglingLink) {
            EXPECT_FALSE(QFileInfo::exists(victim));
        } else if (plant == Plant::OtherUsersFile) {
            EXPECT_EQ(fileBytes(planted), precious);
        } else if (plant != Plant::Folder) {
            EXPECT_EQ(fileBytes(victim), precious);
        }

        const QString fallback = privateTempLog(tempDir.path());
        EXPECT_EQ(run.logPath, fallback);
        const QByteArray text = fileBytes(fallback);
        EXPECT_TRUE(text.startsWith("=== nerovia_tessaline log (TEMP fallback) ")) << text.constData();
        // The path line belongs to the log in the working folder; the fallback log is marked by
        // its banner instead.
        EXPECT_FALSE(text.contains("=== log file path:"));
        EXPECT_TRUE(text.contains(" [INF] planted <&>\n"));
    }
}

TEST_F(DiagnosticsLogTest, TemporaryFolderTakenByALinkFallsBackToAUniqueFile)
{
    // A folder under the log's name rules out the working folder, and the link below then takes
    // the place of the per-user folder, so both earlier choices are blocked and a third is needed.
    ASSERT_TRUE(QDir().mkdir(QDir(work.path()).filePath(kLogName)));
    QTemporaryDir elsewhere;
    const QString privateFolder = QDir(temp.path()).filePath(QStringLiteral("nerovia_tessaline-%1").arg(geteuid()));
    ASSERT_EQ(symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(privateFolder).constData()), 0);

    ProbeRun run = runProbe({QStringLiteral("log"), QStringLiteral("unique")}, work.path(), temp.path());
    ASSERT_EQ(run.exitCode, 0);
    // Nothing may be created through the link, so the folder it points at stays empty.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    const QFileInfo log(run.logPath);
    // The last resort lies directly in the temporary folder, not in a subfolder. Its exact name is
    // not known beforehand, so only the prefix is compared and the path is taken from the probe's
    // report.
    EXPECT_EQ(log.absolutePath(), QDir(temp.path()).absolutePath());
    EXPECT_TRUE(log.fileName().startsWith(QStringLiteral("nerovia_tessaline-")));
    EXPECT_TRUE(fileBytes(run.logPath).startsWith("=== nerovia_tessaline log (TEMP fallback) "));
}

TEST_F(DiagnosticsLogTest, TerminateHandlerRecordsTheEndInTheLog)
{
    ProbeRun bare = runProbe({QStringLiteral("terminate")}, work.path(), temp.path());
    EXPECT_TRUE(bare.crashed);
    QByteArray text = fileBytes(workLog());
    // With no exception in flight the marker is the last line of the log. The throw scenario adds
    // one more line with the exception's text.
    EXPECT_TRUE(text.endsWith("\n*** std::terminate() called ***\n")) << text.constData();

    ProbeRun thrown = runProbe({QStringLiteral("throw")}, work.path(), temp.path());
    EXPECT_TRUE(thrown.crashed);
    text = fileBytes(workLog());
    EXPECT_TRUE(text.endsWith("\n*** std::terminate() called ***\n*** std::exception: probe failure ***\n"))
        << text.constData();
    // The record of the end goes to the log file and is not repeated on standard error.
    EXPECT_FALSE(thrown.errors.contains("std::terminate"));
}

TEST_F(DiagnosticsLogTest, PaintDispatchWarningFollowsTheEnvironment)
{
    struct Row
    {
        const char* value; // null: unset
        bool warned;
    };
    // Unset and "0" leave the warning out, while "1" and "yes" both bring it, so the value need
    // not be a number.
    for (const Row& row : {Row{nullptr, false}, Row{"", false}, Row{"0", false}, Row{"1", true}, Row{"yes", true}}) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The environment the tests run in may already set the variable; without this removal the
        // unset row would inherit it.
        env.remove(QStringLiteral("TSLN_DUMP_PAINT_DISPATCH"));
        if (row.value)
            env.insert(QStringLiteral("TSLN_DUMP_PAINT_DISPATCH"), QString::fromUtf8(row.value));
        ProbeRun run = runProbe({QStringLiteral("log"), QStringLiteral("diag")}, work.path(), temp.path(), env);
        ASSERT_EQ(run.exitCode, 0);
        // An exact count works because each start empties the log, so a warning from an earlier
        // row is gone. An armed run must warn once, not twice.
        EXPECT_EQ(fileBytes(workLog()).count("[WRN] DIAG: paint dispatch dumper ARMED"), row.warned ? 1 : 0);
    }
}

TEST_F(DiagnosticsLogTest, TheConsoleShowsMessagesFromItsCreationOnLiterally)
{
    ProbeRun run = runProbe({QStringLiteral("console")}, work.path(), temp.path());
    ASSERT_EQ(run.exitCode, 0) << run.errors.constData();
    // The entity must come back as typed. Read as markup, the bold tags would vanish and &amp;
    // would turn into a single ampersand.
    EXPECT_TRUE(run.output.contains("WRN after the console <b>&amp;</b>")) << run.output.constData();
    EXPECT_FALSE(run.output.contains("before the console"));
    // The file and standard error have both.
    EXPECT_TRUE(fileBytes(workLog()).contains("[INF] before the console"));
    EXPECT_TRUE(run.errors.contains("[INF] before the console"));
}

TEST_F(DiagnosticsLogTest, WorkersLoggingWhileConsolesComeAndGoNeverReachAFreedConsole)
{
    // Success is the process surviving: a fatal signal shows up as a crash, any failure it reports
    // itself as a nonzero exit code. Only the last 4000 bytes of its errors are printed, as the
    // output can be long.
    ProbeRun run = runProbe({QStringLiteral("churn")}, work.path(), temp.path());
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.errors.right(4000).constData();
}

} // namespace
