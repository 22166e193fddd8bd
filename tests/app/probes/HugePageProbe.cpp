// Child process of the huge-page restart test: restarts itself as the program does, with the mode
// file named by the test, then prints what it runs with.
#include "app/HugePageMalloc.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    tsln::relaunchWithHugePageMalloc(argv, argv[1]);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%s|%d", tunables ? tunables : "(unset)", argc);
    return 0;
}
