// The program's restart with malloc on huge pages: when it restarts, with what, and that the
// restarted process keeps its arguments and the user's other tunables (tsln_huge_page_probe).
#include "app/HugePageMalloc.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(HugePageMallocTest, RestartsOnlyWhereHugePagesAreOnRequestAndNotChosenAlready)
{
    struct Case {
        const char* tunables;
        const char* modes;
        const char* restartWith; // null: no restart
    };
    const Case cases[] = {
        {nullptr, "always [madvise] never\n", "glibc.malloc.hugetlb=1"},
        {"", "always [madvise] never", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "always [madvise] never", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        // The user's choice stands, and a restarted process does not restart again.
        {"glibc.malloc.hugetlb=0", "always [madvise] never", nullptr},
        {"glibc.malloc.hugetlb=1", "always [madvise] never", nullptr},
        // Huge pages everywhere already, never, or a mode file that cannot be read.
        {nullptr, "[always] madvise never", nullptr},
        {nullptr, "always madvise [never]", nullptr},
        {nullptr, "", nullptr},
        {nullptr, "madvise", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> restart = tsln::hugePageTunables(c.tunables, c.modes);
        SCOPED_TRACE(std::string(c.tunables ? c.tunables : "(unset)") + " / " + c.modes);
        ASSERT_EQ(restart.has_value(), c.restartWith != nullptr);
        if (c.restartWith) {
            EXPECT_EQ(*restart, c.restartWith);
        }
    }
}

TEST(HugePageMallocTest, TheRestartedProcessKeepsItsArgumentsAndTheOtherTunables)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto modeFile = [&](const char* name, const QByteArray& modes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(modes);
        return path;
    };
    const QString onRequest = modeFile("madvise", "always [madvise] never\n");
    const QString always = modeFile("always", "[always] madvise never\n");

    struct Case {
        QString modes;
        const char* tunables; // null: unset
        const char* preload;  // null: unset
        QByteArray printed;   // the child's tunables and argument count
    };
    const Case cases[] = {
        {onRequest, nullptr, nullptr, "glibc.malloc.hugetlb=1|3"},
        {onRequest, "glibc.malloc.arena_max=2", nullptr, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1|3"},
        {onRequest, "glibc.malloc.hugetlb=0", nullptr, "glibc.malloc.hugetlb=0|3"},
        {always, nullptr, nullptr, "(unset)|3"},
        {dir.filePath(QStringLiteral("missing")), nullptr, nullptr, "(unset)|3"},
        // A preloaded tool watching the process keeps it.
        {onRequest, nullptr, "/nonexistent/tsln-preload.so", "(unset)|3"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        env.remove(QStringLiteral("LD_PRELOAD"));
        if (c.tunables)
            env.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(c.tunables));
        if (c.preload)
            env.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(c.preload));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(TSLN_HUGE_PAGE_PROBE), {c.modes, QStringLiteral("an argument")});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(child.readAllStandardOutput(), c.printed) << c.modes.toStdString() << " / "
                                                            << (c.tunables ? c.tunables : "(unset)");
    }
}

} // namespace
