// Key bindings: the entry points the core calls.
#pragma once

// Writes "unbindall" and one "bind" line per bound key to an open file-system handle.
void Key_SaveBindings(int fileHandle);
// A key event (down 1 pressed, 0 released) at an event time.
void Key_HandleEvent(int key, int down, unsigned time);
// Registers the key-binding commands.
void Key_RegisterCommands();

// ---- Stand-ins until the client's key layer lands (keys_stub.cpp) ----
// Key-catcher bits of the client; bit 1 is the console.
constexpr int KEYCATCH_CONSOLE = 1;
int Key_GetCatcher();
void Key_SetCatcher(int catcher);
// Releases every held key (up-commands and up-events to the game modules).
void Key_ReleaseAll();
// How often Key_ReleaseAll ran (the stand-in's record for tests).
int Key_ReleaseAllCount();
