// What the core asks of the program above it. The core never calls a server or client
// function itself: the program's top library (engine/app) fills this table before start-up,
// and an empty slot does nothing, so the core also runs alone.
#pragma once
#include "engine/shared/net_address.h"

struct msg_t;

struct app_calls_t
{
    // The event loop's dispatch of each event type (Com_EventLoop).
    void (*KeyEvent)(int key, int down, unsigned time);
    void (*CharEvent)(int character);
    void (*MouseMoveEvent)(int dx, int dy);
    void (*JoystickEvent)(int axis, int value);
    void (*ClientPacket)(net_address_t from, msg_t *message);
    void (*ServerPacket)(net_address_t from, msg_t *message);
    // A command line no command or cvar took (Cmd_RunLine): the modules', else the server's.
    void (*ForwardCommandLine)(const char *text);
    // The recovery point of a non-fatal error: the server shut down with message (none when
    // empty), the client let go of the server and the level.
    void (*RecoverFromError)(const char *serverMessage);
    // A fatal error's shutdowns of the client and the server, before the process ends.
    void (*ShutdownForFatalError)(const char *serverMessage);
    // Hunk_Clear: the game modules and the cinematics that hold hunk memory stop first.
    void (*StopHunkUsers)();
    // Every print's text for the client's console (not on a dedicated server).
    void (*ConsoleText)(const char *text);
    // The key names for completion, and the key bindings written into the config file.
    void (*ForEachKeyName)(void (*callback)(const char *name));
    void (*WriteKeyBindings)(int fileHandle);
    // Silences the sound output before slow file operations.
    void (*SilenceSound)();
    // The bot library's debug polygons (r_debugSurface other than 1).
    void (*DrawBotDebugPolygons)(void (*drawPoly)(int color, int numPoints, float *points), int mode);
};

extern app_calls_t com_app;
