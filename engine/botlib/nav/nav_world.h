// Navigation world life cycle: set-up, map load, the per-frame step and shutdown.
#pragma once

int AAS_SetupWorld();
// 0 or a load error code; a null name changes nothing.
int AAS_LoadNavMap(const char *mapname);
int AAS_RunNavFrame(float time);
void AAS_ShutdownWorld();
int AAS_WorldIsInitialized();
int AAS_WorldIsLoaded();
float AAS_WorldTime();
// Prints at the fatal level; it stops nothing.
void AAS_FatalMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
