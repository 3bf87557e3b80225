// Map entity queries: the entity text as key/value lists, engine trace wrappers, debug lines.
#include "engine/botlib/nav/nav_map_entities.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_lexer.h"
#include "engine/shared/k_string.h"

// Turns the map's entity text into linked key/value lists, one per entity, and answers lookups by
// entity number. AAS_LoadMapEntities frees the old lists, copies and lexes the text and fills
// bspworld; a parse error empties it again. The typed getters go through the string getter and
// convert its text. Entity numbers start at 1, so 0 can mean no entity. The other functions pass
// traces and contents queries to the engine and draw debug lines.
struct bsp_epair_t
{
    char *key;
    char *value;
    bsp_epair_t *next;
};

struct bsp_entities_t
{
    int loaded;
    char *entdata;
    int entdatasize;
    // One past the highest entity number: three parsed entities give 4. It is 0 after
    // AAS_FreeMapEntities.
    int numentities;
    bsp_epair_t *epairs[MAX_BSPENTITIES];
};

static bsp_entities_t bspworld;

struct debug_line_pool_t
{
    int lines[MAX_DEBUGLINES];
    bool shown[MAX_DEBUGLINES];
};

static debug_line_pool_t debuglines;

void AAS_EngineTrace(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                     const vec3_t end, int passent, int contentmask)
{
    BotTraceWorld(result, start, mins, maxs, end, passent, contentmask);
}

int AAS_ContentsAtPoint(vec3_t point)
{
    return BotPointContents(point);
}

// Narrows an existing trace, so *trace must be filled first. With 0.6 in *trace, an entity hit at
// 0.4 is copied over it and 1 returned; a hit at 0.6 leaves it alone.
int AAS_EntityBoxTrace(int entnum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                       int contentmask, bot_trace_result_t *trace)
{
    bot_trace_result_t enttrace;
    BotTraceEntity(&enttrace, start, mins, maxs, end, entnum, contentmask);
    if (enttrace.fraction < trace->fraction)
    {
        memcpy(trace, &enttrace, sizeof enttrace);
        return 1;
    }
    return 0;
}

void AAS_ModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin)
{
    BotModelBounds(modelnum, angles, mins, maxs, origin);
}

void AAS_FreeMapEntities()
{
    for (int i = 0; i < MAX_BSPENTITIES; i++)
    {
        for (bsp_epair_t *ep = bspworld.epairs[i], *next; ep; ep = next)
        {
            next = ep->next;
            BotMemFree(ep->key);
            BotMemFree(ep->value);
            BotMemFree(ep);
        }
        bspworld.epairs[i] = nullptr;
    }
    if (bspworld.entdata)
        BotMemFree(bspworld.entdata);
    bspworld.entdata = nullptr;
    bspworld.entdatasize = 0;
    bspworld.numentities = 0;
    bspworld.loaded = 0;
}

static char *CopyText(const char *text)
{
    int length = (int)strlen(text);
    char *copy = (char *)BotMemAlloc(length + 1);
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

// Puts the pair at the head of the entity's list, so a key given twice is answered with its later
// value. The pair is linked even when a text copy failed, which keeps it reachable for
// AAS_FreeMapEntities.
static bool AddPair(int ent, const char *key, const char *value)
{
    bsp_epair_t *ep = (bsp_epair_t *)BotMemAllocCleared(sizeof(bsp_epair_t));
    if (!ep)
        return false;
    ep->key = CopyText(key);
    ep->value = CopyText(value);
    ep->next = bspworld.epairs[ent];
    bspworld.epairs[ent] = ep;
    return ep->key && ep->value;
}

// 1 when the text parsed, 0 after a parse error (the caller frees everything).
static int AAS_ParseMapEntities(lex_script_t *script)
{
    lex_token_t token;
    bspworld.numentities = 1;
    while (Lex_NextToken(script, &token))
    {
        if (strcmp(token.string, "{"))
        {
            Lex_ReportError(script, "invalid %s\n", token.string);
            return 0;
        }
        // Running out of slots is no parse error: the 2047 entities already stored stay usable and
        // the rest of the text is ignored.
        if (bspworld.numentities >= MAX_BSPENTITIES)
        {
            BotPrint(PRT_MESSAGE, "too many entities in BSP file\n");
            return 1;
        }
        int ent = bspworld.numentities++;
        for (;;)
        {
            if (!Lex_NextToken(script, &token))
            {
                Lex_ReportError(script, "missing }\n");
                return 0;
            }
            if (!strcmp(token.string, "}"))
                break;
            if (token.type != TT_STRING)
            {
                Lex_ReportError(script, "invalid %s\n", token.string);
                return 0;
            }
            // The key needs its own copy because reading the value overwrites token.
            char key[MAX_TOKEN];
            K_strncpyz(key, token.string, sizeof key);
            Lex_UnquoteString(key);
            if (!Lex_RequireTokenKind(script, TT_STRING, 0, &token))
                return 0;
            Lex_UnquoteString(token.string);
            if (!AddPair(ent, key, token.string))
                return 0;
        }
    }
    return 1;
}

void AAS_LoadMapEntities()
{
    // The old lists must go first, since AddPair would otherwise prepend the new pairs to them.
    AAS_FreeMapEntities();
    const char *text = BotMapEntityText();
    if (!text)
        text = "";
    bspworld.entdatasize = (int)strlen(text) + 1;
    bspworld.entdata = (char *)BotMemAlloc(bspworld.entdatasize);
    if (!bspworld.entdata)
        return;
    memcpy(bspworld.entdata, text, bspworld.entdatasize);
    lex_script_t *script = Lex_LoadMemory(bspworld.entdata, bspworld.entdatasize - 1, "entdata");
    if (!script)
        return;
    Lex_SetFlags(script, SCFL_NOSTRINGWHITESPACES | SCFL_NOSTRINGESCAPECHARS);
    int ok = AAS_ParseMapEntities(script);
    Lex_Free(script);
    if (!ok)
    {
        AAS_FreeMapEntities();
        return;
    }
    bspworld.loaded = 1;
}

// Walks the entity numbers: 0 gives the first entity and the last one gives 0. A negative ent
// gives 0 too, as does any call while numentities is 0.
int AAS_BspEntityNext(int ent)
{
    return ent + 1 >= 1 && ent + 1 < bspworld.numentities ? ent + 1 : 0;
}

// Empties value before the later checks, so a missing key or a bad entity number leaves an empty
// string and returns 0.
int AAS_BspEntityKeyString(int ent, const char *key, char *value, int size)
{
    if (!value || size < 1) // nothing may be written (a module may pass no buffer)
        return 0;
    value[0] = 0;
    if (!key)
        return 0;
    if (ent < 1 || ent >= bspworld.numentities)
    {
        BotPrint(PRT_MESSAGE, "bsp entity out of range\n");
        return 0;
    }
    for (const bsp_epair_t *ep = bspworld.epairs[ent]; ep; ep = ep->next)
        if (!strcmp(ep->key, key))
        {
            K_strncpyz(value, ep->value, size);
            return 1;
        }
    return 0;
}

int AAS_BspEntityKeyVector(int ent, const char *key, vec3_t v)
{
    char text[128];
    if (!v) // a module may pass no vector
        return 0;
    v[0] = v[1] = v[2] = 0;
    if (!AAS_BspEntityKeyString(ent, key, text, sizeof text))
        return 0;
    double d[3] = {0, 0, 0};
    // Components absent from the text keep their 0: "10 20" gives 10, 20, 0. The result is still
    // 1, as it reports that the key exists, not that it held three numbers.
    sscanf(text, "%lf %lf %lf", &d[0], &d[1], &d[2]);
    for (int i = 0; i < 3; i++)
        v[i] = (float)d[i];
    return 1;
}

// Text that does not start with a number gives 0 with result 1, so the result tells a missing key
// from a zero value.
int AAS_BspEntityKeyFloat(int ent, const char *key, float *value)
{
    char text[128];
    if (!value) // a module may pass no output
        return 0;
    *value = 0;
    if (!AAS_BspEntityKeyString(ent, key, text, sizeof text))
        return 0;
    *value = strtof(text, nullptr);
    return 1;
}

// Reads decimal digits up to the first other character, so "12.7" gives 12.
int AAS_BspEntityKeyInt(int ent, const char *key, int *value)
{
    char text[128];
    if (!value) // a module may pass no output
        return 0;
    *value = 0;
    if (!AAS_BspEntityKeyString(ent, key, text, sizeof text))
        return 0;
    *value = (int)strtol(text, nullptr, 10);
    return 1;
}

// Takes the first slot not yet shown and creates an engine line only if the slot has none. Once
// all 1024 slots are shown the call draws nothing.
void AAS_ShowDebugLine(const vec3_t start, const vec3_t end, int color)
{
    for (int i = 0; i < MAX_DEBUGLINES; i++)
    {
        if (debuglines.shown[i])
            continue;
        if (!debuglines.lines[i])
            debuglines.lines[i] = BotDebugLineCreate();
        debuglines.shown[i] = true;
        BotDebugLineShow(debuglines.lines[i], start, end, color);
        return;
    }
}

void AAS_ShowPermanentLine(const vec3_t start, const vec3_t end, int color)
{
    int line = BotDebugLineCreate();
    BotDebugLineShow(line, start, end, color);
}
