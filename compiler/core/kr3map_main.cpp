// Program entry of the map compiler.
#include "compiler/core/modes.h"

int main(int argc, char **argv)
{
    return Kr3MapMain(argc, argv);
}
