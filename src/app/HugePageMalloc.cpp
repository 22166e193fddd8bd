#include "HugePageMalloc.h"

#include <gnu/libc-version.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace tsln {

namespace {

constexpr std::string_view kTunable = "glibc.malloc.hugetlb";

// The mode the kernel runs in is the bracketed word: "always [madvise] never".
std::string_view selectedMode(std::string_view modes)
{
    const size_t open = modes.find('[');
    const size_t close = modes.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return {};
    return modes.substr(open + 1, close - open - 1);
}

// The tunable appeared in glibc 2.35; older versions would ignore it, so a restart gains nothing.
bool libcKnowsTheTunable()
{
    int major = 0;
    int minor = 0;
    if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 35);
}

} // namespace

std::optional<std::string> hugePageTunables(const char* tunables, std::string_view thpMode)
{
    if (selectedMode(thpMode) != "madvise")
        return std::nullopt;
    const std::string_view current = tunables ? std::string_view(tunables) : std::string_view();
    // Whatever the user set, 0 included, stands; it also ends the restart after one round.
    if (current.find(kTunable) != std::string_view::npos)
        return std::nullopt;
    std::string value(current);
    if (!value.empty())
        value += ':';
    value += kTunable;
    value += "=1";
    return value;
}

void relaunchWithHugePageMalloc(char** argv, const char* thpModeFile)
{
    if (!argv || !argv[0] || !libcKnowsTheTunable())
        return;
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && *preload)
        return;
    std::ifstream modeFile(thpModeFile);
    const std::string modes((std::istreambuf_iterator<char>(modeFile)), std::istreambuf_iterator<char>());
    const std::optional<std::string> tunables = hugePageTunables(std::getenv("GLIBC_TUNABLES"), modes);
    if (!tunables)
        return;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::string saved = before ? before : "";
    if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0)
        return;
    execv(self, argv);
    // The program runs on without huge pages rather than not at all, and its children see the
    // environment it was given.
    const int error = errno;
    if (before)
        setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
    std::fprintf(stderr, "Tessaline: restart with huge-page malloc failed: %s\n", std::strerror(error));
}

} // namespace tsln
