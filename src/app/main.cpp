#include "AppStartup.h"

int main(int argc, char** argv)
{
    return tsln::runTessaline(argc, argv);
}
