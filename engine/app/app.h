// The program above the server and the client: start-up, the frame, the quit, and the
// answers to what the core asks of it (engine/core/app_calls.h).
#pragma once

// Fills the tables through which the core, the platform and the sound library call up (done
// by Com_Startup; tests that drive them without a start-up call it themselves).
void App_BindCore();
// The platform's table of the program (start-up, frame, quit) for Sys_SetProgram.
struct sys_program_t;
const sys_program_t *App_Program();

// Once from the platform entry; any error inside is fatal ("Error during initialization").
void Com_Startup(const char *commandLine);
// One engine frame: events, command buffer, server frame, client frame.
void Com_RunFrame();
// Frame msec handed to the server and the client for a raw frame time.
int Com_AdjustFrameMsec(int msec);
// Handler of "quit" and the orderly exit; never returns.
[[noreturn]] void Com_ShutdownAndQuit();

// Called with the name of each start-up step before it runs (tests of the order).
typedef void (*com_startup_observer_t)(const char *step);
extern com_startup_observer_t com_startupObserver;
