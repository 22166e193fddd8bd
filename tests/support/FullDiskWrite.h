#pragma once

#include "support/FileTestUtil.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace tsln::test {

// What a writer reported: its success flag and its message (its error text, or the warnings it
// logged when it has none).
struct WriteOutcome
{
    bool ok = false;
    QString message;
};

// Runs `write` in a forked child whose writes into any file past `limitBytes` fail with an error,
// as on a full disk, for root too (SIGXFSZ is ignored, so the write returns "File too large"
// instead of ending the child). The limit never reaches this process, its other threads or its
// log. nullopt when the child did not finish normally.
inline std::optional<WriteOutcome> writeInChildWithFileSizeLimit(rlim_t limitBytes,
                                                                 const std::function<WriteOutcome()>& write)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        limit.rlim_cur = limitBytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        const WriteOutcome outcome = write();
        QByteArray report(1, outcome.ok ? '1' : '0');
        report += outcome.message.toUtf8();
        const char* data = report.constData();
        qsizetype left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(3);
            data += n;
            left -= n;
        }
        close(fds[1]);
        _exit(0); // no destructors, atexit handlers or leak checks of the parent's state
    }
    close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.isEmpty())
        return std::nullopt;
    return WriteOutcome{report[0] == '1', QString::fromUtf8(report.mid(1))};
}

// The device's reason for a write past the file-size limit.
inline const QString kFileTooLarge = QStringLiteral("File too large");

// The size of a file the table's writers make: below the device's 16 KiB write buffer (whose last
// flush is where Qt 6.4 lost the error) or well above it.
enum class WriteSize { Small, Large };

// The side of a noise image (which no encoder shrinks) whose file lands on the asked side of
// 16 KiB for the image and archive writers.
inline int noiseSide(WriteSize size)
{
    return size == WriteSize::Small ? 16 : 128;
}

inline const char* writeSizeName(WriteSize size)
{
    return size == WriteSize::Small ? "below 16 KiB" : "above 16 KiB";
}

// One writer of a user's file in a full-disk table.
struct FullDiskWriter
{
    const char* name;
    // The files the writer replaces, relative to the folder; the first one is written first.
    QStringList files;
    // Writes them into the folder, at about the size asked for.
    std::function<WriteOutcome(const QString& folder, WriteSize size)> write;
    // The message expected when the first file cannot be written for `reason`; `path` is its
    // absolute path.
    std::function<QString(const QString& path, const QString& reason)> failureMessage;
};

// The whole check of one writer at one size. The writer first runs freely in a fresh folder,
// which must work and gives the size of its first file (asserted to be on the asked side of
// 16 KiB). Then, in a folder where every file already holds old bytes, it runs in a child whose
// file-size limit is about half that size: it must report failure with the device's reason, keep every
// old file byte for byte and leave nothing else in the folder.
inline void expectFullDiskKeepsTheOldFiles(const FullDiskWriter& writer, WriteSize size)
{
    SCOPED_TRACE(writer.name);
    SCOPED_TRACE(writeSizeName(size));
    constexpr qint64 kWriteBuffer = 16 * 1024;

    qint64 written = 0;
    {
        QTemporaryDir free;
        ASSERT_TRUE(free.isValid());
        const WriteOutcome outcome = writer.write(free.path(), size);
        ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
        written = QFileInfo(QDir(free.path()).filePath(writer.files.front())).size();
    }
    if (size == WriteSize::Small)
        ASSERT_LT(written, kWriteBuffer);
    else
        ASSERT_GT(written, 2 * kWriteBuffer);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    std::vector<QByteArray> old;
    for (const QString& file : writer.files) {
        old.push_back("the previous " + file.toUtf8() + ", which must survive\n");
        ASSERT_TRUE(writeFileBytes(folder.filePath(file), old.back()));
    }
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Off every buffer boundary, so that some write is cut short part way.
    const std::optional<WriteOutcome> outcome =
        writeInChildWithFileSizeLimit(rlim_t(written / 2 + 7), [&] { return writer.write(dir.path(), size); });
    ASSERT_TRUE(outcome.has_value()) << "the writer did not come back";
    EXPECT_FALSE(outcome->ok) << "a write that did not reach the disk was reported as written";
    EXPECT_EQ(outcome->message.toStdString(),
              writer.failureMessage(folder.filePath(writer.files.front()), kFileTooLarge).toStdString());
    for (std::size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(fileBytes(folder.filePath(writer.files[qsizetype(i)])), old[i]) << writer.files[qsizetype(i)].toStdString();
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
        << "no temporary file is left";
}

// Every writer of the table at both sizes.
inline void expectFullDiskKeepsTheOldFiles(const std::vector<FullDiskWriter>& writers)
{
    for (const FullDiskWriter& writer : writers) {
        for (const WriteSize size : {WriteSize::Small, WriteSize::Large})
            expectFullDiskKeepsTheOldFiles(writer, size);
    }
}

} // namespace tsln::test
