// Client: the entry points the core calls (start-up, frame, packets, input, module commands).
#pragma once

// The cgame module's console command (module call 2); 1 when it took the line.
int CL_CGameConsoleCommand();
// The ui module's console command (module call 8); 1 when it took the line.
int CL_UIConsoleCommand();
// The command dispatcher's last resort: sends the line to the server when connected.
void CL_PassCommandToServer(const char *line);
// Stops the cgame module (hunk clear).
void CL_StopCGame();
// Stops the ui module (hunk clear).
void CL_StopUI();
// The client's frame counter (cls.framecount), which the program hands the sound system.
int CL_FrameCount();

struct msg_t;
struct net_address_t;
// Client start-up, frame and shutdown.
void CL_Initialize();
// Set by test programs of the server alone before start-up: the client then never starts,
// as in a dedicated server, while the server keeps its listen-server settings.
extern int cl_startDisabled;
void CL_RunFrame(int msec);
void CL_Shutdown();
// Disconnects from the server (showMainMenu: 1 brings up the main menu).
void CL_DropConnection(int showMainMenu);
// Stops the client modules, clears the hunk and restarts what the client needs.
void CL_ClearHunkAndRestart();
// Level start on the local server: the client is told a map is loading (drops a remote
// connection, shows the loading screen) and then stops its modules.
void CL_PrepareLocalMapLoad();
void CL_ShutdownSubsystems();
// Starts the renderer, sound and ui when the client runs.
void CL_EnsureModulesStarted();
// A packet for the client side.
void CL_HandlePacket(net_address_t from, msg_t *message);
// Input events from the event loop.
void CL_TypedCharEvent(int character);
void CL_MouseMoveEvent(int dx, int dy);
void CL_JoystickEvent(int axis, int value);

// ---- What the client asks of the server in the same process, a table the program fills ----

struct botlib_interface_t;
// Empty slots: no local server, nothing runs or shuts down and no bot library is bound. One
// frame of the local server, its shutdown with a final text to its clients, and its bound bot
// library (null when none) for the modules' script calls.
struct client_local_server_calls_t
{
    void (*RunFrame)(int msec);
    void (*ShutdownWithMessage)(const char *finalMessage);
    botlib_interface_t *(*BotLibInterface)();
};
extern client_local_server_calls_t cl_localServer;
