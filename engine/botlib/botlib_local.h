// Library-wide state of the bot library and its calls into the engine's service table.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "common/vec3.h"
#include "engine/shared/botlib_api.h"

// Error codes of the top-level routines (0 is success).
enum
{
    BLERR_NOERROR = 0,
    BLERR_LIBRARYNOTSETUP = 1,
    BLERR_INVALIDENTITYNUMBER = 2,
    BLERR_NOAASFILE = 3,
    BLERR_CANNOTOPENAASFILE = 4,
    BLERR_WRONGAASFILEID = 5,
    BLERR_WRONGAASFILEVERSION = 6,
    BLERR_CANNOTREADAASLUMP = 7,
    BLERR_CANNOTLOADICHAT = 8,
    BLERR_CANNOTLOADITEMWEIGHTS = 9,
    BLERR_CANNOTLOADITEMCONFIG = 10,
    BLERR_CANNOTLOADWEAPONWEIGHTS = 11,
    BLERR_CANNOTLOADWEAPONCONFIG = 12,
};

struct botlib_globals_t
{
    int setup;
    int maxentities;
    int maxclients;
    int developer;
};
extern botlib_globals_t botlibglobals;

// Milliseconds on a steady clock (offset by the test setter).
int BotLibMilliseconds();
// Test hook: a fixed reading for BotLibMilliseconds (negative returns to the real clock).
void BotLibSetMilliseconds(int msec);

// ---- The engine's services, as the library calls them ----
void BotPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void BotTraceWorld(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                   const vec3_t end, int passent, int contentmask);
void BotTraceEntity(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                    const vec3_t end, int entnum, int contentmask);
int BotPointContents(const vec3_t point);
const char *BotMapEntityText();
void BotModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
void BotClientCommand(int client, const char *command);
void *BotServiceAlloc(int size);
void BotServiceFree(void *block);
int BotServiceAvailable();
void *BotServiceHunkAlloc(int size);
// Length of the file for reading; *handle 0 when it cannot be opened. Mode 0 read, 1 write.
int BotFileOpen(const char *path, int *handle, int mode);
int BotFileRead(void *buffer, int length, int handle);
int BotFileWrite(const void *buffer, int length, int handle);
void BotFileClose(int handle);
// Origin 2 is from the start of the file; 0 on success.
int BotFileSeek(int handle, long offset, int origin);
int BotDebugLineCreate();
void BotDebugLineShow(int line, const vec3_t start, const vec3_t end, int color);
extern botlib_services_t botservices;
