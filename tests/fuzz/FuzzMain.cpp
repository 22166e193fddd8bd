// What libFuzzer calls once before the first input, for every target: the Qt application.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tsln::fuzz::startApplication();
    return 0;
}
