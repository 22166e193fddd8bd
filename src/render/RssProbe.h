/*
 * Prints the process's resident memory and its change since the previous print to stderr, but only
 * while TSLN_RSS_PROBE is set in the environment; the figure is the VmRSS line of
 * /proc/self/status.
 */
#pragma once
#include <cstdio>
#include <cstring>
#include <cstdlib>
namespace tsln::render {
inline long rssProbeKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}
inline void rssProbe(const char* what, long a = 0, long b = 0)
{
    if (!std::getenv("TSLN_RSS_PROBE")) return;
    /* Starts at 0, so the first print shows the whole resident size as growth. */
    static long last = 0;
    const long now = rssProbeKb();
    std::fprintf(stderr, "[rss] %8.1f MB %+8.1f MB  %s %ld %ld\n", now / 1024.0, (now - last) / 1024.0, what, a, b);
    last = now;
}
}
