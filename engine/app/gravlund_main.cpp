// The engine program's entry: the platform's Sys_Main runs this program's start-up and frames.
#include "engine/app/app.h"
#include "engine/platform/sys_public.h"

int main(int argc, char **argv)
{
    Sys_SetProgram(App_Program());
    return Sys_Main(argc, argv, nullptr);
}
