/*
 * Checks that a file written through a temporary one appears at its name complete or not at all.
 * The tests open a writer or call a one-step function, end the write by commit, cancel,
 * destruction or a provoked failure, then compare the bytes at the target and the listing of the
 * whole folder. The listing is what reveals a leftover temporary file. Umask and file size limit
 * belong to the process, so each is changed only in a small scope around the write under test.
 */
#include "io/AtomicFileWriter.h"

#include "support/FileTestUtil.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tsln;
using test::fileBytes;
using test::writeFileBytes;

class AtomicFileWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // Hidden files are included so that a temporary file with a leading dot is not missed. QDir
    // sorts by name unless told otherwise, so expected lists are written in that order.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder, which is
    // deleted with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(AtomicFileWriterTest, TheTargetChangesOnlyAtCommit)
{
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        const QString target = path("file.bin");
        // The first pass leaves a committed file at this name; without the removal the second pass
        // would not test a new file.
        QFile::remove(target);
        if (existed) {
            ASSERT_TRUE(writeFileBytes(target, "old"));
        }

        AtomicFileWriter writer(target);
        QString reason;
        ASSERT_TRUE(writer.open(reason)) << reason.toStdString();
        ASSERT_EQ(writer.device().write(QByteArray(40000, 'n')), 40000); // past the write buffer
        // Going back after data has left the buffer proves that earlier bytes can be rewritten:
        // the result is "NEW" followed by 39997 of the 40000 filler bytes.
        ASSERT_TRUE(writer.device().seek(0));
        ASSERT_EQ(writer.device().write("NEW", 3), 3);
        // Existence is checked separately because an empty result from fileBytes alone would not
        // tell a missing target from an empty one.
        EXPECT_EQ(QFile::exists(target), existed);
        EXPECT_EQ(fileBytes(target), existed ? "old" : "");

        ASSERT_TRUE(writer.commit(reason)) << reason.toStdString();
        EXPECT_EQ(fileBytes(target), "NEW" + QByteArray(40000 - 3, 'n'));
        EXPECT_EQ(entries(), QStringList{"file.bin"});
        EXPECT_FALSE(writer.isOpen());
    }
}

// Whatever ends a write other than a commit keeps the old file and removes the temporary one.
TEST_F(AtomicFileWriterTest, AWriteNotCommittedKeepsTheOldFile)
{
    const QString target = path("file.bin");
    struct Row
    {
        const char* name;
        // The pointer is passed by reference so that a row can destroy the writer itself.
        std::function<void(std::unique_ptr<AtomicFileWriter>&)> end;
    };
    const Row rows[] = {
        {"cancel", [](std::unique_ptr<AtomicFileWriter>& w) { w->cancel(); }},
        {"destruction", [](std::unique_ptr<AtomicFileWriter>& w) { w.reset(); }},
        {"commit after cancel",
         [](std::unique_ptr<AtomicFileWriter>& w) {
             w->cancel();
             QString reason;
             EXPECT_FALSE(w->commit(reason));
             EXPECT_EQ(reason, "the file is not open");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFileBytes(target, "old"));
        auto writer = std::make_unique<AtomicFileWriter>(target);
        QString reason;
        ASSERT_TRUE(writer->open(reason));
        writer->device().write(QByteArray(100, 'n'));
        row.end(writer);
        // In the cancel rows the writer is still alive here, so the cleanup must have been done by
        // cancel and not by the destructor.
        EXPECT_EQ(fileBytes(target), "old");
        EXPECT_EQ(entries(), QStringList{"file.bin"});
    }
}

// Places where no temporary file can be made, for root too: each open fails with the device's
// reason and touches nothing.
TEST_F(AtomicFileWriterTest, OpenFailuresGiveTheDevicesReason)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    ASSERT_TRUE(writeFileBytes(path("regular"), "a file"));
    struct Row
    {
        QString target;
        QString reason;
    };
    // Each obstacle lies in the path itself and not in permission bits, which root passes over.
    const Row rows[] = {
        {path("folder"), "Filename refers to a directory"},
        {path("missing/file.bin"), "No such file or directory"},
        {path("regular/file.bin"), "Not a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        QString reason;
        EXPECT_FALSE(writeFileAtomically(row.target, "new", reason));
        EXPECT_EQ(reason.toStdString(), row.reason.toStdString());
        EXPECT_EQ(entries(), (QStringList{"folder", "regular"}));
        EXPECT_EQ(fileBytes(path("regular")), "a file");
    }
}

// A file written for the user gets the mode a new file gets under the user's umask; a file it
// replaces keeps its own mode, whatever the umask.
TEST_F(AtomicFileWriterTest, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirMode)
{
    struct Writer
    {
        const char* name;
        // Wraps the two functions, whose results differ in type, into one yes or no.
        std::function<bool(const QString&)> write;
        bool replaces;
    };
    const std::vector<Writer> writers = {
        {"writeFileAtomically",
         [](const QString& target) {
             QString reason;
             return writeFileAtomically(target, "new", reason);
         },
         true},
        {"writeNewFileAtomically",
         [](const QString& target) {
             QString reason;
             return writeNewFileAtomically(target, "new", reason) == NewFileWrite::Written;
         },
         false},
    };
    struct Row
    {
        mode_t umask;
        int oldMode; // -1: no file there before
        int expected;
    };
    // A new file gets 0666 with the umask bits removed: 022 gives 0644, 077 gives 0600, 002 gives
    // 0664. In the replacing rows the old mode differs from that result, so 0664 under 077 must
    // not be narrowed, nor 0600 under 002 widened.
    const Row rows[] = {
        {022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {022, 0640, 0640}, {077, 0664, 0664}, {002, 0600, 0600},
    };
    for (const Writer& writer : writers) {
        for (const Row& row : rows) {
            // A writer that refuses an existing file has no replaced mode to check, so it runs
            // only the three rows without an old file.
            if (row.oldMode >= 0 && !writer.replaces)
                continue;
            SCOPED_TRACE(QStringLiteral("%1, umask %2, old mode %3")
                             .arg(writer.name)
                             .arg(int(row.umask), 3, 8, QLatin1Char('0'))
                             .arg(row.oldMode, 0, 8)
                             .toStdString());
            const QString target = path("file.bin");
            QFile::remove(target);
            if (row.oldMode >= 0) {
                ASSERT_TRUE(writeFileBytes(target, "old"));
                // Set by chmod because the mode given at creation is subject to the umask, while
                // chmod applies the exact bits.
                ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(row.oldMode)), 0);
            }
            {
                // The mask is held for the write alone, so the setup above and the checks below do
                // not run under it.
                test::UmaskScope mask(row.umask);
                ASSERT_TRUE(writer.write(target));
            }
            EXPECT_EQ(fileBytes(target), "new");
            EXPECT_EQ(test::fileMode(target), row.expected) << "as octal: " << std::oct << test::fileMode(target);
            EXPECT_EQ(entries(), QStringList{"file.bin"});
        }
    }
}

// A new file never replaces one: a file at the name is kept, and a failed write leaves nothing.
TEST_F(AtomicFileWriterTest, ANewFileNeverReplacesOneAndAFailedOneLeavesNothing)
{
    ASSERT_TRUE(writeFileBytes(path("theirs.bin"), "theirs"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    const QByteArray big(64 * 1024, 'b'); // past any write buffer
    struct Row
    {
        const char* what;
        QString target;
        rlim_t sizeLimit; // 0: none
        NewFileWrite result;
        QString reason;
    };
    // A name already taken is its own result with an empty reason, for a folder as for a file;
    // only Failed carries the system's text. The full disk is imitated by a limit of 1000 bytes
    // against a 65536-byte write, hence "File too large".
    const Row rows[] = {
        {"a file at the name", path("theirs.bin"), 0, NewFileWrite::Exists, QString()},
        {"a folder at the name", path("folder"), 0, NewFileWrite::Exists, QString()},
        {"a missing folder", path("missing/file.bin"), 0, NewFileWrite::Failed, "No such file or directory"},
        {"a full disk", path("full.bin"), 1000, NewFileWrite::Failed, "File too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QString reason;
        NewFileWrite result = NewFileWrite::Written;
        if (row.sizeLimit > 0) {
            // The limit applies to the whole process, so it lives only in this branch and is gone
            // before the checks.
            test::FileSizeLimit limit(row.sizeLimit);
            ASSERT_TRUE(limit.active());
            result = writeNewFileAtomically(row.target, big, reason);
        } else {
            result = writeNewFileAtomically(row.target, big, reason);
        }
        EXPECT_EQ(int(result), int(row.result));
        EXPECT_EQ(reason, row.reason);
        EXPECT_EQ(fileBytes(path("theirs.bin")), "theirs");
        EXPECT_EQ(entries(), (QStringList{"folder", "theirs.bin"}));
    }
    QString reason;
    // The same bytes go through once no limit is set, which shows that size alone did not cause
    // the failure above.
    ASSERT_EQ(int(writeNewFileAtomically(path("mine.bin"), big, reason)), int(NewFileWrite::Written));
    EXPECT_EQ(fileBytes(path("mine.bin")), big);
    EXPECT_EQ(entries(), (QStringList{"folder", "mine.bin", "theirs.bin"}));
}

} // namespace
