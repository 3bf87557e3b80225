// The engine's services to the bot library: printing, traces, map queries, memory, files
// and the debug polygons it draws through the renderer's hook.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_math.h"
#include "engine/shared/k_string.h"

// Adapts engine functions to the signatures the bot library calls and hands them over as one table
// filled by SV_FillBotServices. Traces run on the engine's own result type and are then converted;
// bot commands go through the same path as those of network clients. Debug lines and polygons
// share one array, sized by SV_BotSetupDebugPolygons, in which an id is the array index and 0
// means none. Drawing first lets the library refresh its view and then passes the entries in use
// to the renderer's callback.
constexpr int BOT_PRINT_CHARS = 2048;
constexpr int MAX_DEBUG_POLYGON_POINTS = 128;

struct bot_debug_polygon_t
{
    int inUse;
    int color;
    int numPoints;
    vec3_t points[MAX_DEBUG_POLYGON_POINTS];
};

static bot_debug_polygon_t *sv_debugPolygons;
static int sv_maxDebugPolygons;

// The attribute has the compiler check the arguments from the third on against the format in the
// second, as it does for printf.
static void SV_Bot_Print(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void SV_Bot_Print(int type, const char *format, ...)
{
    char text[BOT_PRINT_CHARS];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);

    // Indexed by the print type, so the order must follow the PRT_ values; the null entry at 0
    // fills the place below the first message type.
    static const char *const prefixes[] = {nullptr, "", "^3Warning: ", "^1Error: ", "^1Fatal: "};
    // An exit request from the library drops the level through the error path and is tested first,
    // so it does not reach the range check.
    if (type == PRT_EXIT)
        Com_RaiseError(ERR_DROP, "^1Exit: %s", text);
    if (type >= PRT_MESSAGE && type <= PRT_FATAL)
        Com_PrintMessage("%s%s", prefixes[type], text);
    else
        Com_PrintMessage("unknown print type\n");
}

static void SV_Bot_ConvertTrace(bot_trace_result_t *out, const trace_result_t *trace)
{
    // Clearing first gives a defined zero to whatever fields of the library's result are not
    // copied below.
    memset(out, 0, sizeof(*out));
    out->allSolid = trace->allSolid;
    out->startSolid = trace->startSolid;
    out->fraction = trace->fraction;
    Vec3Copy(trace->endPos, out->endPos);
    Vec3Copy(trace->plane.normal, out->plane.normal);
    out->plane.dist = trace->plane.dist;
    out->plane.type = trace->plane.type;
    out->plane.signbits = trace->plane.signbits;
    out->surface.flags = trace->surfaceFlags;
    out->surface.value = trace->surfaceFlags;
    out->contents = trace->contents;
    out->entityNum = trace->entityNum;
}

static void SV_Bot_TraceBox(bot_trace_result_t *result, const vec3_t start, const vec3_t mins,
                            const vec3_t maxs, const vec3_t end, int passEntity, int contentMask)
{
    trace_result_t trace;
    SV_TraceWorldAndEntities(&trace, start, mins, maxs, end, passEntity, contentMask, false);
    SV_Bot_ConvertTrace(result, &trace);
}

static void SV_Bot_TraceEntity(bot_trace_result_t *result, const vec3_t start, const vec3_t mins,
                               const vec3_t maxs, const vec3_t end, int entityNum, int contentMask)
{
    trace_result_t trace;
    SV_TraceOneEntity(&trace, start, mins, maxs, end, entityNum, contentMask, false);
    SV_Bot_ConvertTrace(result, &trace);
}

static int SV_Bot_PointContents(const vec3_t point)
{
    return SV_ContentsAtPoint(point, -1);
}

static int SV_Bot_PointsInPVS(const vec3_t p1, const vec3_t p2)
{
    return SV_PointsMutuallyVisible(p1, p2);
}

static const char *SV_Bot_MapEntityText()
{
    return CM_GetEntityText();
}

static void SV_Bot_BrushModelBounds(int modelIndex, const vec3_t angles, vec3_t mins, vec3_t maxs,
                                    vec3_t origin)
{
    vec3_t low, high;
    CM_ClipHandleBounds(CM_InlineModel(modelIndex), low, high);
    // A rotated model gets a cube around its origin that holds it at any angle, not a tight box.
    // If the radius is 50, each axis runs from -50 to 50, even where the unrotated model was thin.
    if (angles[0] || angles[1] || angles[2])
    {
        float radius = BoxOuterRadius(low, high);
        for (int i = 0; i < 3; i++)
        {
            low[i] = -radius;
            high[i] = radius;
        }
    }
    if (mins)
        Vec3Copy(low, mins);
    if (maxs)
        Vec3Copy(high, maxs);
    // The origin reported is zero whatever the model; a caller that needs the placed position must
    // add it itself.
    if (origin)
        Vec3Copy(vec3_origin, origin);
}

static void SV_Bot_ClientCommand(int client, const char *command)
{
    if (client < 0 || client >= svs.clientCount)
        return;
    // Passing true means a bot's command is not held back by the flood limit that
    // SV_ReadClientCommand applies to network clients.
    SV_RunClientCommand(&svs.clients[client], command, true);
}

static void *SV_Bot_AllocMemory(int size)
{
    return Z_TagMalloc(size, TAG_BOTLIB);
}

static void SV_Bot_FreeMemory(void *block)
{
    Z_Free(block);
}

static void *SV_Bot_HunkAlloc(int size)
{
    // Hunk memory taken after a mark is released when the hunk is cleared back to that mark, which
    // would pull the block from under the library, so this is an error and not a quiet allocation.
    if (Hunk_HasMarks())
        Com_RaiseError(ERR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    return Hunk_Alloc(size, HUNK_PREF_HIGH);
}

// Only ids the table handed out are used; anything else from the library or the module is ignored.
static bot_debug_polygon_t *SV_DebugPolygon(int id)
{
    // Id 0 is what a failed add returns, so passing it on here does nothing. The highest valid id
    // is one below the table size.
    if (!sv_debugPolygons || id < 1 || id >= sv_maxDebugPolygons)
        return nullptr;
    return &sv_debugPolygons[id];
}

// Takes the first unused entry and copies the points, so the caller's array may go away
// afterwards. Returns 0 when there is no table or it is full. Point counts outside 0 to 128 are
// clamped, which keeps the copy inside the entry.
int SV_Bot_AddDebugPolygon(int color, int numPoints, const vec3_t *points)
{
    if (!sv_debugPolygons)
        return 0;
    for (int id = 1; id < sv_maxDebugPolygons; id++)
    {
        bot_debug_polygon_t *poly = &sv_debugPolygons[id];
        if (poly->inUse)
            continue;
        if (numPoints > MAX_DEBUG_POLYGON_POINTS)
            numPoints = MAX_DEBUG_POLYGON_POINTS;
        if (numPoints < 0)
            numPoints = 0;
        poly->inUse = 1;
        poly->color = color;
        poly->numPoints = numPoints;
        // SV_Bot_AddDebugLine passes a null array with a count of 0, so the copy must be skipped
        // for it.
        if (numPoints)
            memcpy(poly->points, points, sizeof(vec3_t) * numPoints);
        return id;
    }
    return 0;
}

void SV_Bot_RemoveDebugPolygon(int id)
{
    bot_debug_polygon_t *poly = SV_DebugPolygon(id);
    if (poly)
        poly->inUse = 0;
}

// Reserves an entry without points; SV_Bot_ShowDebugLine fills it in later under the returned id.
static int SV_Bot_AddDebugLine()
{
    return SV_Bot_AddDebugPolygon(0, 0, nullptr);
}

// Turns a line into a flat strip four units wide, since the table holds polygons. From (0,0,0) to
// (10,0,0) the side vector is (0,-1,0), and the corners are (0,-2,0), (0,2,0), (10,2,0) and
// (10,-2,0).
static void SV_Bot_ShowDebugLine(int id, const vec3_t start, const vec3_t end, int color)
{
    bot_debug_polygon_t *poly = SV_DebugPolygon(id);
    if (!poly)
        return;
    vec3_t dir, side;
    Vec3Sub(end, start, dir);
    Vec3NormalizeInPlace(dir);
    const vec3_t up = {0, 0, 1};
    // For a nearly vertical line the cross product with up shrinks towards zero and gives no
    // usable side, so the x axis stands in.
    if (fabsf(dir[2]) > 0.99f)
    {
        Vec3Set(side, 1, 0, 0);
    }
    else
    {
        Vec3Cross(dir, up, side);
        Vec3NormalizeInPlace(side);
    }
    poly->inUse = 1;
    poly->color = color;
    poly->numPoints = 4;
    // The corners go around the outline: both at the start, then both at the end in reverse.
    // Swapping the last two would make the strip cross itself.
    Vec3MA(start, 2, side, poly->points[0]);
    Vec3MA(start, -2, side, poly->points[1]);
    Vec3MA(end, -2, side, poly->points[2]);
    Vec3MA(end, 2, side, poly->points[3]);
}

// Replaces the whole table, so ids handed out earlier lose their meaning. A count of zero or less
// leaves no table, and the add, remove and draw functions then do nothing. The cleared memory
// marks the new entries unused.
void SV_BotSetupDebugPolygons(int count)
{
    if (sv_debugPolygons)
        Z_Free(sv_debugPolygons);
    sv_debugPolygons = nullptr;
    sv_maxDebugPolygons = count > 0 ? count : 0;
    if (sv_maxDebugPolygons)
        sv_debugPolygons =
            (bot_debug_polygon_t *)Z_AllocCleared(sizeof(bot_debug_polygon_t) * sv_maxDebugPolygons);
}

// With bot_debug on, the library is told what to show around client 0 before drawing.
static void SV_Bot_UpdateDebugView()
{
    cvar_record_t *debug = Cvar_Get("bot_debug", "0", 0);
    cvar_record_t *reachability = Cvar_Get("bot_reachability", "0", 0);
    cvar_record_t *groundOnly = Cvar_Get("bot_groundonly", "1", 0);
    cvar_record_t *highlightArea = Cvar_Get("bot_highlightarea", "0", 0);
    if (!sv_botsEnabled || !debug->integer || !botlib_export || !svs.clients || !sv.gentities)
        return;
    botlib_export->BotLibAssignVariable("bot_highlightarea", highlightArea->string);
    // The flags are bits: 1 for the attack button of client 0, 2 for reachability and 4 for ground
    // only. With bot_groundonly at its default and the button held, the result is 5.
    int flags = (svs.clients[0].lastUsercmd.buttons & 1) ? 1 : 0;
    if (reachability->integer)
        flags |= 2;
    if (groundOnly->integer)
        flags |= 4;
    game_entity_t *player = SV_EntityAt(0);
    botlib_export->Sys_ReturnNull(flags, nullptr, player->r.currentOrigin, player->r.currentAngles);
}

void SV_Bot_DrawDebugPolygons(void (*drawPoly)(int color, int numPoints, float *points), int)
{
    if (!sv_debugPolygons)
        return;
    // Runs before the loop so that polygons the library adds during this call are drawn in the
    // same pass.
    SV_Bot_UpdateDebugView();
    for (int id = 1; id < sv_maxDebugPolygons; id++)
    {
        bot_debug_polygon_t *poly = &sv_debugPolygons[id];
        // The points are stored as consecutive triples, which is why the callback can take them as
        // a flat array of floats.
        if (poly->inUse)
            drawPoly(poly->color, poly->numPoints, (float *)poly->points);
    }
}

static int SV_Bot_DebugPolygonCreate(int color, int numPoints, const vec3_t *points)
{
    return SV_Bot_AddDebugPolygon(color, numPoints, points);
}

// The initializer goes by position, so its order must match the fields of botlib_services_t. Lines
// and polygons use the same remove function because they live in one table.
void SV_FillBotServices(botlib_services_t *services)
{
    *services = botlib_services_t{
        SV_Bot_Print,
        SV_Bot_TraceBox,
        SV_Bot_TraceEntity,
        SV_Bot_PointContents,
        SV_Bot_PointsInPVS,
        SV_Bot_MapEntityText,
        SV_Bot_BrushModelBounds,
        SV_Bot_ClientCommand,
        SV_Bot_AllocMemory,
        SV_Bot_FreeMemory,
        Z_FreeBytes,
        SV_Bot_HunkAlloc,
        FSH_FOpenFile,
        FS_ReadStreamAware,
        FS_Write,
        FS_CloseHandle,
        FS_Seek,
        SV_Bot_AddDebugLine,
        SV_Bot_RemoveDebugPolygon,
        SV_Bot_ShowDebugLine,
        SV_Bot_DebugPolygonCreate,
        SV_Bot_RemoveDebugPolygon,
    };
}
