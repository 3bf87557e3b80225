// Screen composition: the frame by connection state, the console over it, the recording
// note, the clock and the debug graph.
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/client/cl_cgame.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/client/sound/sound.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/shared/k_string.h"

// Draws a frame from the bottom layer up: the picture for the connection state, the ui if it holds
// the key catcher, the console, then the debug graph. SCR_UpdateScreen drives this, running
// SCR_DrawScreenField once, or twice in stereo, before a single EndFrame. SCR_Startup has to come
// first, because it fills the cvar pointers that drawing reads; until then an update returns at
// once. Graph samples collect in a ring inside scr, independently of whether the graph is shown.
screen_state_t scr;

static cvar_record_t *scr_timegraph;
static cvar_record_t *scr_debuggraph;
static cvar_record_t *scr_graphheight;
static cvar_record_t *scr_graphscale;
static cvar_record_t *scr_graphshift;
static cvar_record_t *scr_drawclock;

// SCR_Startup stores what Cvar_Get returns through the first field of each row, so a new setting
// needs a static pointer above and a row here.
static const struct
{
    cvar_record_t **record;
    const char *name;
    const char *value;
    unsigned flags;
} scr_cvars[] = {
    {&scr_timegraph, "timegraph", "0", CVAR_CHEAT},      {&scr_debuggraph, "debuggraph", "0", CVAR_CHEAT},
    {&scr_graphheight, "graphheight", "32", CVAR_CHEAT}, {&scr_graphscale, "graphscale", "1", CVAR_CHEAT},
    {&scr_graphshift, "graphshift", "0", CVAR_CHEAT},    {&scr_drawclock, "cl_drawclock", "0", CVAR_ARCHIVE},
};

void SCR_Startup()
{
    for (const auto &entry : scr_cvars)
        *entry.record = Cvar_Get(entry.name, entry.value, entry.flags);
    // Set last, so SCR_UpdateScreen cannot pass its test while the cvar pointers are still
    // unfilled.
    scr.initialised = true;
}

void SCR_AddGraphSample(float value, int color)
{
    // The mask wraps the running count into the ring and overwrites the oldest sample. It works
    // only while SCR_GRAPH_SAMPLES is a power of two.
    scr.graph[scr.graphCount & (SCR_GRAPH_SAMPLES - 1)] = {value, color};
    scr.graphCount++;
}

void SCR_DebugGraph(float value, int color)
{
    SCR_AddGraphSample(value, color);
}

// Over the bottom graphheight pixels: a black band, then one white bar per column, the
// newest sample on the right.
static void SCR_DrawDebugGraph()
{
    int width = cls.glconfig.vidWidth;
    int bottom = cls.glconfig.vidHeight;
    int height = scr_graphheight->integer;
    // Besides hiding the graph, this keeps zero out of the division and the remainder below.
    if (height < 1)
        return;
    cls.re.SetColor(scr_colours[0]);
    cls.re.DrawStretchPic(0, (float)(bottom - height), (float)width, (float)height, 0, 0, 0, 0,
                          cls.whiteShader);
    cls.re.SetColor(nullptr);
    for (int a = 0; a < width; a++)
    {
        // Steps back from the newest sample as the columns go left. On a screen wider than the
        // ring the mask makes the samples repeat.
        const screen_graph_sample_t &sample = scr.graph[(scr.graphCount - 1 - a) & (SCR_GRAPH_SAMPLES - 1)];
        float v = sample.value * scr_graphscale->value + scr_graphshift->value;
        // Lifts a negative value by whole band heights so the remainder cannot be negative: at
        // height 32, -40 has quotient -1, gains 64 and gives a bar of 24. Values above the band
        // wrap as well, 70 becoming 6.
        if (v < 0)
            v += (1 - (int)(v / height)) * height;
        int h = (int)v % height;
        cls.re.DrawStretchPic((float)(width - 1 - a), (float)(bottom - h), 1, (float)h, 0, 0, 0, 0,
                              cls.whiteShader);
    }
}

static const float scr_white[4] = {1, 1, 1, 1};

// A line of text centred on the virtual screen's middle at size 8 per character.
static void SCR_DrawCentredNote(const char *text, float size, int y)
{
    // Four is half of an 8-unit character, so the clock's eight characters start at 288 and end at
    // 352.
    int x = 320 - 4 * (int)strlen(text);
    SCR_DrawShadowedString(x, y, size, text, scr_white, true);
}

static void SCR_DrawRecordingNote()
{
    if (!clc.demorecording || clc.spDemoRecording)
        return;
    char text[128];
    // Without a file handle the size counts as zero. The note shows whole kilobytes, so 5000 bytes
    // appear as 4k.
    int bytes = clc.demofile ? FS_HandlePosition(clc.demofile) : 0;
    Com_sprintf(text, sizeof(text), "RECORDING %s: %ik", clc.demoName, bytes / 1024);
    SCR_DrawCentredNote(text, 7, 1);
}

static void SCR_DrawClock()
{
    if (!scr_drawclock->integer)
        return;
    wall_clock_t now;
    Com_WallClock(&now);
    char text[16];
    Com_sprintf(text, sizeof(text), "%02i:%02i:%02i", now.hours, now.minutes, now.seconds);
    SCR_DrawCentredNote(text, 8, 11);
}

// ---- What each connection state draws ----

static void SCR_DrawDisconnected()
{
    // Repeated for each frame drawn by this function, so a sound started in between is stopped at
    // the next one. A fullscreen ui bypasses the drawer, and this call with it.
    S_StopAllSoundsEntry();
    CL_UIMainMenu(1);
}

static void SCR_DrawConnecting()
{
    CL_UIRefresh(cls.realtime);
    CL_UIDrawConnectScreen(0);
}

// The state drawers take no arguments, so SCR_DrawScreenField leaves the field number here for
// those that draw the cgame.
static int scr_stereoFrame; // the field being drawn

static void SCR_DrawLoading()
{
    // The cgame's frame goes first so that the ui's connect screen lies over it.
    CL_DrawCGameFrame(scr_stereoFrame);
    CL_UIRefresh(cls.realtime);
    CL_UIDrawConnectScreen(1);
}

static void SCR_DrawActive()
{
    CL_DrawCGameFrame(scr_stereoFrame);
    SCR_DrawRecordingNote();
    SCR_DrawClock();
}

// Indexed by connection state; null for states that never draw.
static void (*const scr_stateDrawers[])() = {
    nullptr,                     // 0
    SCR_DrawDisconnected,        // 1 disconnected
    nullptr,                     // 2
    SCR_DrawConnecting,          // 3 connecting
    SCR_DrawConnecting,          // 4 challenging
    SCR_DrawConnecting,          // 5 connected
    SCR_DrawLoading,             // 6 loading
    SCR_DrawLoading,             // 7 primed
    SCR_DrawActive,              // 8 active
    SCR_DrawFullScreenCinematic, // 9 cinematic
};
constexpr int SCR_STATE_COUNT = (int)(sizeof(scr_stateDrawers) / sizeof(scr_stateDrawers[0]));

void SCR_DrawScreenField(int stereoFrame)
{
    scr_stereoFrame = stereoFrame;
    cls.re.BeginFrame(stereoFrame);
    int state = cls.state;
    // Cross-multiplied to compare aspect ratios without division: 1920 x 1080 gives 691200 <
    // 921600 and is wide, while 1024 x 768 gives equal products and is not. Wide screens are
    // blacked out first outside the active and cinematic states.
    bool wide = cls.glconfig.vidHeight * SCREEN_WIDTH < cls.glconfig.vidWidth * SCREEN_HEIGHT;
    if (state != CLS_ACTIVE && state != CLS_CINEMATIC && wide)
    {
        cls.re.SetColor(scr_colours[0]);
        cls.re.DrawStretchPic(0, 0, (float)cls.glconfig.vidWidth, (float)cls.glconfig.vidHeight, 0, 0, 0, 0,
                              cls.whiteShader);
        cls.re.SetColor(nullptr);
    }
    // The frame has already begun at this point; leaving early still lets SCR_UpdateScreen reach
    // EndFrame.
    if (!CL_UIRunning())
    {
        Com_PrintDeveloperMessage("draw screen without UI loaded\n");
        return;
    }
    if (!CL_UIIsFullscreen())
    {
        // The range is tested before the table is indexed. States with a null entry, 0 and 2, are
        // fatal too, but a fullscreen ui skips the whole test.
        if (state < 0 || state >= SCR_STATE_COUNT || !scr_stateDrawers[state])
            Com_RaiseError(ERR_FATAL, "SCR_DrawScreenField: bad cls.state");
        scr_stateDrawers[state]();
    }
    if (Key_GetCatcher() & KEYCATCH_UI)
        CL_UIRefresh(cls.realtime);
    Con_Render();
    if (scr_debuggraph->integer || scr_timegraph->integer || Cvar_IntValue("cl_debugMove"))
        SCR_DrawDebugGraph();
}

void SCR_UpdateScreen()
{
    if (!scr.initialised || !cls.re.BeginFrame)
        return;
    if (++scr.updateDepth > 2)
        Com_RaiseError(ERR_FATAL, "SCR_UpdateScreen: recursively called");
    scr.updateDepth = 1;
    if (cls.glconfig.stereoEnabled)
    {
        SCR_DrawScreenField(1);
        SCR_DrawScreenField(2);
    }
    else
        SCR_DrawScreenField(0);
    // The timing pointers are passed only when com_speeds exists and is on; otherwise the renderer
    // gets nulls.
    if (com_speeds && com_speeds->integer)
        cls.re.EndFrame(&com_frontEndMsec, &com_backEndMsec);
    else
        cls.re.EndFrame(nullptr, nullptr);
    scr.updateDepth = 0;
}
