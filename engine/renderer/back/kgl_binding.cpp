// Loading, unloading and the logging switch of the KGL binding.
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/kgl_local.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/platform/sys_gl_public.h"
#include "engine/core/cvar.h"

#include <atomic>
#include <cstring>
#include <ctime>

#define KGL_DEFINE(name) decltype(&::gl##name) kgl##name;
KGL_ENTRY_POINTS(KGL_DEFINE)
KGL_EXTENSION_POINTS(KGL_DEFINE)
#undef KGL_DEFINE

FILE *kgl_logFile;

// One row per entry point: its name, its call pointer, the driver's address.
struct kgl_row_t
{
    const char *name;
    void **call;
    void *driver;
};

#define KGL_ROW(name) {"gl" #name, reinterpret_cast<void **>(&kgl##name), nullptr},
static kgl_row_t kgl_rows[KGL_ENTRY_COUNT] = {KGL_ENTRY_POINTS(KGL_ROW)};
#undef KGL_ROW

static bool kgl_loaded;
static bool kgl_logging;
// Set by the thread that owns the context when "gl.log" could not be made; the main thread
// reports it and turns r_logFile off.
static std::atomic<bool> kgl_logOpenFailed;
static char kgl_failedLogPath[1024];
// The main thread's view of the logging switch, so that the countdown needs no word from
// the render thread.
static bool kgl_loggingWanted;

const char *KGL_EntryName(kgl_entry_t entry)
{
    return kgl_rows[entry].name;
}

void *KGL_DriverEntry(kgl_entry_t entry)
{
    return kgl_rows[entry].driver;
}

// Sets every extension pointer to null.
static void KGL_ClearExtensionPoints()
{
#define KGL_CLEAR(name) kgl##name = nullptr;
    KGL_EXTENSION_POINTS(KGL_CLEAR)
#undef KGL_CLEAR
}

static void KGL_PointCallsAtDriver()
{
    for (kgl_row_t &row : kgl_rows)
        *row.call = row.driver;
}

bool KGL_LoadDriver(const char *name)
{
    const sys_gl_host_t *host = Sys_GLHost();
    re_services.Printf(PRINT_ALL, "...initializing KGL\n");
    re_services.Printf(PRINT_ALL, "...loading the OpenGL library '%s' (%s): ", name, host->name);
    if (!host->loadLibrary())
    {
        re_services.Printf(PRINT_ALL, "failed\n");
        return false;
    }
    re_services.Printf(PRINT_ALL, "succeeded\n");
    kgl_loaded = true;
    for (kgl_row_t &row : kgl_rows)
        row.driver = host->procAddress(row.name);
    KGL_PointCallsAtDriver();
    KGL_ClearExtensionPoints();
    KGL_SetCallLogging(re_services.Cvar_Get("r_logFile", "0", CVAR_CHEAT)->integer);
    return true;
}

void KGL_UnloadDriver()
{
    re_services.Printf(PRINT_ALL, "...shutting down KGL\n");
    if (kgl_loaded)
    {
        re_services.Printf(PRINT_ALL, "...unloading OpenGL DLL\n");
        Sys_GLHost()->unloadLibrary();
    }
    kgl_loaded = false;
    kgl_logging = false;
    kgl_loggingWanted = false;
    for (kgl_row_t &row : kgl_rows)
        row.driver = nullptr;
    KGL_PointCallsAtDriver();
    KGL_ClearExtensionPoints();
}

bool KGL_IsLogging()
{
    return kgl_logging;
}

// Opens "gl.log" under the base path; a log that cannot be made turns logging off.
static bool KGL_OpenLog()
{
    if (kgl_logFile)
        return true;
    char path[1024];
    snprintf(path, sizeof(path), "%s/gl.log", re_services.Cvar_Get("fs_basepath", "", 0)->string);
    kgl_logFile = fopen(path, "w");
    if (!kgl_logFile)
    {
        snprintf(kgl_failedLogPath, sizeof(kgl_failedLogPath), "%s", path);
        kgl_logOpenFailed = true;
        return false;
    }
    time_t now = time(nullptr);
    struct tm local;
    char stamp[64];
    fprintf(kgl_logFile, "%s\n", asctime_r(localtime_r(&now, &local), stamp));
    return true;
}

static void KGL_StopLogging()
{
    kgl_logging = false;
    if (kgl_logFile)
    {
        fprintf(kgl_logFile, "*** CLOSING LOG ***\n");
        fclose(kgl_logFile);
        kgl_logFile = nullptr;
    }
    KGL_PointCallsAtDriver();
}

int KGL_CountDownLogFrames(int frames)
{
    if (kgl_logOpenFailed.exchange(false))
    {
        re_services.Printf(PRINT_WARNING, "WARNING: couldn't open '%s' for the GL log\n", kgl_failedLogPath);
        re_services.Cvar_Set("r_logFile", "0");
        kgl_loggingWanted = false;
        return 0;
    }
    if (!kgl_loggingWanted)
    {
        kgl_loggingWanted = frames != 0 && kgl_loaded;
        return kgl_loggingWanted ? frames : 0;
    }
    if (frames != 0)
    {
        char text[32];
        snprintf(text, sizeof(text), "%d", frames - 1);
        re_services.Cvar_Set("r_logFile", text);
        frames = re_services.Cvar_Get("r_logFile", "0", CVAR_CHEAT)->integer;
    }
    kgl_loggingWanted = frames != 0;
    return frames;
}

void KGL_ApplyCallLogging(int frames)
{
    if (frames == 0)
    {
        if (kgl_logging)
            KGL_StopLogging();
        return;
    }
    if (kgl_logging || !kgl_loaded || !KGL_OpenLog())
        return;
    kgl_logging = true;
    for (int i = 0; i < KGL_ENTRY_COUNT; i++)
        *kgl_rows[i].call = kgl_rows[i].driver ? KGL_LoggingWrapper(static_cast<kgl_entry_t>(i)) : nullptr;
}

void KGL_SetCallLogging(int frames)
{
    KGL_ApplyCallLogging(KGL_CountDownLogFrames(frames));
    if (kgl_logOpenFailed)
        KGL_CountDownLogFrames(0); // reports the failure at once
}
