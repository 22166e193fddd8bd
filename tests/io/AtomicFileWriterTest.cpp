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
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFileWriterTest, TheTargetChangesOnlyAtCommit)
{
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        const QString target = path("file.bin");
        QFile::remove(target);
        if (existed) {
            ASSERT_TRUE(writeFileBytes(target, "old"));
        }

        AtomicFileWriter writer(target);
        QString reason;
        ASSERT_TRUE(writer.open(reason)) << reason.toStdString();
        ASSERT_EQ(writer.device().write(QByteArray(40000, 'n')), 40000); // past the write buffer
        ASSERT_TRUE(writer.device().seek(0));
        ASSERT_EQ(writer.device().write("NEW", 3), 3);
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

} // namespace
