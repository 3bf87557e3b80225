// Stand-in for the key bindings until their issue replaces this file (see keys.h).
#include "engine/client/keys.h"

void Key_SaveBindings(int) {}
void Key_HandleEvent(int, int, unsigned) {}
void Key_RegisterCommands() {}

// Stand-ins for the key layer's catcher bits and release; the stand-in only records.
static int key_catcher;
static int key_releaseAllCount;

int Key_GetCatcher()
{
    return key_catcher;
}

void Key_SetCatcher(int catcher)
{
    key_catcher = catcher;
}

void Key_ReleaseAll()
{
    key_releaseAllCount++;
}

int Key_ReleaseAllCount()
{
    return key_releaseAllCount;
}
