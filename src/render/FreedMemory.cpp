/*
 * Trims the C heap through glibc's malloc_trim and counts each request, including those on
 * platforms where nothing is trimmed.
 */
#include "render/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

namespace tsln::render {

namespace {
std::atomic<unsigned long long> g_returns{0};
}

void returnFreedMemory()
{
    ++g_returns;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

unsigned long long freedMemoryReturns()
{
    return g_returns.load();
}

} // namespace tsln::render
