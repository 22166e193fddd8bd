#pragma once

#include <QThreadPool>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tsln::test {

// For the mains of tests under X, after the tests and before the application object goes. Closing
// the display unloads the GL driver, and the memory its globals still point to would then be reported
// as leaked: in a sanitizer build the leak check runs here instead, while the driver is loaded (the
// check at exit is then skipped). Elsewhere it only waits for Qt's global thread pool.
//
// The global pool's workers (Qt's own image conversions and scaling among their users) idle for half
// a minute after their last job and then end: one that ends while the leak check stops the world
// can crash the checker's tracer. The pool is waited for and its threads ended first, as the
// application object would do when it goes.
inline void checkLeaksWhileTheGlDriverIsLoaded()
{
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->waitForDone();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

} // namespace tsln::test
