#include "render/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tsln::render {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tsln::render
