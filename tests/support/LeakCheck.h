#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tsln::test {

// For the mains of tests under X, after the tests and before the application object goes. Closing
// the display unloads the GL driver, and the memory its globals still point to would then be reported
// as leaked: in a sanitizer build the leak check runs here instead, while the driver is loaded (the
// check at exit is then skipped). Elsewhere nothing.
inline void checkLeaksWhileTheGlDriverIsLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

} // namespace tsln::test
