// Program entry of the map compiler: the core's entry with the table of modes and the model
// library's hooks.
#include "compiler/bsp/model_hooks.h"
#include "compiler/kr3map_modes.h"

int main(int argc, char **argv)
{
    return Kr3MapMain(kr3mapModes, InstallModelLibraryHooks, argc, argv);
}
