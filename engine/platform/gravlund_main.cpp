// The engine program's entry: everything happens in the library's Sys_Main.
#include "engine/platform/sys_public.h"

int main(int argc, char **argv)
{
    return Sys_Main(argc, argv, nullptr);
}
