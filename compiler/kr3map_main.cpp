// Program entry of the map compiler: the model library's hooks, then the core's entry with
// the table of modes.
#include "compiler/bsp/model_hooks.h"
#include "compiler/kr3map_modes.h"

int main(int argc, char **argv)
{
    InstallModelLibraryHooks(); // before any mode can load a model
    return Kr3MapMain(kr3mapModes, argc, argv);
}
