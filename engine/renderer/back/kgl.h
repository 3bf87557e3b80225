// The KGL binding: every GL call of the renderer goes through these pointers, which hold
// either the driver's entry points or the logging wrappers of "gl.log".
#pragma once
#define GL_GLEXT_PROTOTYPES // declarations only, for the pointer types; nothing links to libGL
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdio>

#include "engine/renderer/back/kgl_ext_names.h"
#include "engine/renderer/back/kgl_names.h"

// Index of each GL 1.1 entry point in the binding table.
enum kgl_entry_t
{
#define KGL_INDEX(name) KGL_##name,
    KGL_ENTRY_POINTS(KGL_INDEX)
#undef KGL_INDEX
        KGL_ENTRY_COUNT
};
static_assert(KGL_ENTRY_COUNT == 336, "the GL 1.1 entry points");

// Call pointers of the GL 1.1 entry points (kglAccum for glAccum, ...).
#define KGL_DECLARE(name) extern decltype(&::gl##name) kgl##name;
KGL_ENTRY_POINTS(KGL_DECLARE)
// Extension entry points, null until the extension probe binds them.
KGL_EXTENSION_POINTS(KGL_DECLARE)
#undef KGL_DECLARE

// Loads the OpenGL library (the host's; the name only labels it) and binds the 336 entry
// points; false when the library cannot be loaded.
bool KGL_LoadDriver(const char *name);
// Frees the library and clears every entry point.
void KGL_UnloadDriver();
// Turns the call log on or off by the value of r_logFile and counts it down per frame.
void KGL_SetCallLogging(int frames);
// The same in two halves for a render thread: the countdown of r_logFile on the main thread
// (returns the frames to apply; reports a log that could not be opened), then the switch
// itself on the thread that owns the context.
int KGL_CountDownLogFrames(int frames);
void KGL_ApplyCallLogging(int frames);
bool KGL_IsLogging();
// The driver's own entry point (whatever the call pointer holds now), or null.
void *KGL_DriverEntry(kgl_entry_t entry);
// Name of an entry point with its "gl" prefix.
const char *KGL_EntryName(kgl_entry_t entry);

// The open "gl.log", or null; the GL window writes comments into it.
extern FILE *kgl_logFile;
