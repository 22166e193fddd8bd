/*
 * Compares the byte count in 64 bits, before a caller narrows it, with the largest signed 32-bit
 * value: 2147483647 bytes pass, 2147483648 are refused.
 */
#include "render/GlBufferSize.h"

#include <QtDebug>

#include <limits>

namespace tsln::render {

bool glBufferSizeFits(uint64_t bytes, const char* component, const char* what)
{
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
    if (bytes <= kMax)
        return true;
    qWarning("%s: %s of %llu bytes is larger than the %llu bytes a GL buffer can be given here; not created",
             component, what, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(kMax));
    return false;
}

} // namespace tsln::render
