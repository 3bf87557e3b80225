// Server: the entry points the core calls (start-up, frame, packets, shutdown, module commands).
#pragma once

// The game module's console command (module call 9); 1 when it took the line.
int SV_GameConsoleCommand();
// Stops the game module (hunk clear).
void SV_StopGameProgram();

struct msg_t;
struct net_address_t;
// Server start-up at engine start (cvars and commands).
void SV_Initialize();
// One server frame of msec milliseconds.
void SV_RunFrame(int msec);
// Shuts a running server down, sending the text to its clients.
void SV_ShutdownWithMessage(const char *finalMessage);
// Every UDP packet that reaches the server.
void SV_PacketEvent(net_address_t from, msg_t *message);
// The bot library's debug polygons through the renderer's callback (colour, count, points).
void SV_Bot_DrawDebugPolygons(void (*drawPoly)(int color, int numPoints, float *points), int value);
struct botlib_interface_t;
// The bound bot library (null when none is bound); the client modules' script calls use it.
botlib_interface_t *SV_BotLibInterface();

// ---- What the server asks of the client in the same process, a table the program fills ----

// Empty slots: no client, nothing to tell. The client lets go of the server (showMainMenu 1
// brings up the main menu); at a level start it is told the map loads, then stops its modules.
struct server_local_client_calls_t
{
    void (*DropConnection)(int showMainMenu);
    void (*PrepareLocalMapLoad)();
    void (*ShutdownSubsystems)();
};
extern server_local_client_calls_t sv_localClient;
