// Key bindings: the entry points the core calls.
#pragma once

// Writes "unbindall" and one "bind" line per bound key to an open file-system handle.
void Key_SaveBindings(int fileHandle);
// A key event (down 1 pressed, 0 released) at an event time.
void Key_HandleEvent(int key, int down, unsigned time);
// Registers the key-binding commands.
void Key_RegisterCommands();
