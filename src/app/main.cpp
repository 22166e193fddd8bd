/*
 * Runs the huge-page relaunch step first, then the program itself, returning its exit code.
 */
#include "AppStartup.h"
#include "HugePageMalloc.h"

int main(int argc, char** argv)
{
    tsln::relaunchWithHugePageMalloc(argv);
    return tsln::runTessaline(argc, argv);
}
