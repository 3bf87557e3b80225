// The library's copy of the engine's services and the calls the other files make through it.
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "engine/botlib/botlib_local.h"

// Routes the library's printing, tracing, memory, file and debug-line calls through one table of
// engine functions. The wrappers pass their arguments on and return the engine's result unchanged,
// except for printing, which formats its text first. The table has to be filled before the first
// of these calls, since the wrappers call straight through its pointers. The clock at the end
// stands apart: it reads the standard steady clock, or a fixed value, and needs no engine service.
botlib_services_t botservices; // copied at BotLibGetInterface

void BotPrint(int level, const char *format, ...)
{
    // Text beyond 2047 characters is cut off here, and the terminator always fits.
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not read as a format
    // again.
    botservices.Print(level, "%s", text);
}

void BotTraceWorld(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                   const vec3_t end, int passent, int contentmask)
{
    botservices.Trace(result, start, mins, maxs, end, passent, contentmask);
}

void BotTraceEntity(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                    const vec3_t end, int entnum, int contentmask)
{
    botservices.EntityTrace(result, start, mins, maxs, end, entnum, contentmask);
}

int BotPointContents(const vec3_t point)
{
    return botservices.PointContents(point);
}

const char *BotMapEntityText()
{
    return botservices.BSPEntityData();
}

void BotModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin)
{
    botservices.BSPModelMinsMaxsOrigin(modelnum, angles, mins, maxs, origin);
}

void BotClientCommand(int client, const char *command)
{
    botservices.BotClientCommand(client, command);
}

void *BotServiceAlloc(int size)
{
    return botservices.GetMemory(size);
}

// Takes the address that BotServiceAlloc returned, which lies 16 bytes before the one BotMemAlloc
// gives its callers.
void BotServiceFree(void *block)
{
    botservices.FreeMemory(block);
}

int BotServiceAvailable()
{
    return botservices.AvailableMemory();
}

void *BotServiceHunkAlloc(int size)
{
    return botservices.HunkAlloc(size);
}

int BotFileOpen(const char *path, int *handle, int mode)
{
    return botservices.FS_FOpenFile(path, handle, mode);
}

int BotFileRead(void *buffer, int length, int handle)
{
    return botservices.FS_Read(buffer, length, handle);
}

int BotFileWrite(const void *buffer, int length, int handle)
{
    return botservices.FS_Write(buffer, length, handle);
}

void BotFileClose(int handle)
{
    botservices.FS_FCloseFile(handle);
}

int BotFileSeek(int handle, long offset, int origin)
{
    return botservices.FS_Seek(handle, offset, origin);
}

int BotDebugLineCreate()
{
    return botservices.DebugLineCreate();
}

void BotDebugLineShow(int line, const vec3_t start, const vec3_t end, int color)
{
    botservices.DebugLineShow(line, start, end, color);
}

// ---- Clock ----

static int fixedmilliseconds = -1;

int BotLibMilliseconds()
{
    // Zero is a valid fixed reading, which is why the idle value is -1.
    if (fixedmilliseconds >= 0)
        return fixedmilliseconds;
    using namespace std::chrono;
    // Set on the first call that gets this far, so real readings count from that call and not from
    // program start.
    static const steady_clock::time_point start = steady_clock::now();
    return (int)duration_cast<milliseconds>(steady_clock::now() - start).count();
}

void BotLibSetMilliseconds(int msec)
{
    fixedmilliseconds = msec;
}
