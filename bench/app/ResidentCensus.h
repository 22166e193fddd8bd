#pragma once

// Where a process's resident bytes are, from /proc/self/smaps: the C heap's main arena, the other
// anonymous mappings (malloc's mapped chunks and thread arenas, a software driver's storage),
// shared memory (the X server's images), stacks and each mapped file (code and data of libraries).
#include <QByteArray>
#include <QFile>
#include <QList>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace tsln::bench {

struct ResidentGroup
{
    int mappings = 0;
    uint64_t resident = 0;
    uint64_t hugePages = 0;
};

using ResidentCensus = std::map<std::string, ResidentGroup>;

// Anonymous mappings are sorted by size, since malloc maps each large chunk on its own.
inline std::string residentGroupName(const QByteArray& path, uint64_t size)
{
    if (path == "[heap]")
        return "heap (main arena)";
    if (path.startsWith("[stack"))
        return "stacks";
    if (path.isEmpty()) {
        if (size >= (uint64_t(64) << 20))
            return "anonymous, 64 MiB or more";
        if (size >= (uint64_t(1) << 20))
            return "anonymous, 1 to 64 MiB";
        return "anonymous, under 1 MiB";
    }
    if (path.startsWith("/dev/shm") || path.startsWith("/SYSV") || path.startsWith("/memfd"))
        return "shared memory";
    if (path.startsWith("["))
        return std::string(path.constData());
    if (path.contains(".so"))
        return "libraries";
    return "other files";
}

inline ResidentCensus takeResidentCensus()
{
    ResidentCensus census;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return census;
    ResidentGroup* current = nullptr;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A mapping's first line starts with its address range; the lines of its figures with "Key:".
        const QByteArray first = line.left(line.indexOf(' '));
        const bool header = !first.endsWith(':');
        if (header) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> range = fields.value(0).split('-');
            const uint64_t size = range.value(1).toULongLong(nullptr, 16) - range.value(0).toULongLong(nullptr, 16);
            QByteArray path;
            for (int i = 5; i < fields.size(); ++i)
                path += (i > 5 ? " " : "") + fields[i];
            current = &census[residentGroupName(path, size)];
            ++current->mappings;
            continue;
        }
        if (!current)
            continue;
        const auto kib = [&](const char* key) {
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toULongLong() * 1024;
        };
        if (line.startsWith("Rss:"))
            current->resident += kib("Rss:");
        else if (line.startsWith("AnonHugePages:"))
            current->hugePages += kib("AnonHugePages:");
    }
    return census;
}

inline void printResidentCensus(const ResidentCensus& census)
{
    uint64_t total = 0;
    for (const auto& [name, group] : census) {
        if (group.resident == 0)
            continue;
        std::printf("    %-28s x%-5d %12llu bytes (in huge pages %llu)\n", name.c_str(), group.mappings,
                    (unsigned long long)group.resident, (unsigned long long)group.hugePages);
        total += group.resident;
    }
    std::printf("    all mappings %llu bytes\n", (unsigned long long)total);
}

// The C heap: bytes in use, bytes free but kept in the arenas, and bytes in mapped chunks.
inline void printHeapSummary()
{
    const struct mallinfo2 info = mallinfo2();
    std::printf("    C heap: in use in arenas %.3e, free in arenas %.3e (releasable at the top %.3e), mapped chunks "
                "%.3e (x%zu)\n",
                double(info.uordblks), double(info.fordblks), double(info.keepcost), double(info.hblkhd),
                size_t(info.hblks));
}

} // namespace tsln::bench
