// Entity table: key/value pairs, typed key reads, and the entity lump text parse and rebuild.
#include "compiler/core/entities.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/tokenizer.h"

map_entity_t entities[MAX_MAP_ENTITIES];
int numEntities;
int numBSPEntities;

// Entities the BSP stage consumes; they never reach the compiled map.
static const char *const consumedClassnames[] = {"misc_model", "_decal", "_skybox"};

void StripTrailing(char *text)
{
    size_t len = strlen(text);
    while (len > 0 && (unsigned char)text[len - 1] <= 32)
        text[--len] = '\0';
}

void ReleaseEntityPairs(map_entity_t *entity)
{
    for (epair_t *e = entity->epairs, *next; e; e = next)
    {
        next = e->next;
        free(e->key);
        free(e->value);
        free(e);
    }
    entity->epairs = nullptr;
}

void ClearEntities()
{
    for (int i = 0; i < numEntities; i++)
        ReleaseEntityPairs(&entities[i]);
    memset(entities, 0, sizeof(entities[0]) * (size_t)numEntities);
    numEntities = 0;
}

epair_t *ParseEPair()
{
    if (strlen(token) >= MAX_KEY - 1)
        FatalError("ParseEPair: token too long");
    // Both tokens are read before anything is allocated: a fatal value holds no memory.
    char key[MAX_KEY];
    snprintf(key, sizeof(key), "%s", token);
    ReadToken(false);
    if (strlen(token) >= MAX_VALUE - 1)
        FatalError("ParseEpar: token too long");
    epair_t *e = (epair_t *)safe_malloc(sizeof(epair_t));
    e->next = nullptr;
    e->key = CopyString(key);
    e->value = CopyString(token);
    StripTrailing(e->key);
    StripTrailing(e->value);
    return e;
}

// Parses one "{ ... }" block from the tokenizer; 0 at the end of the text.
static int ParseEntity()
{
    if (!ReadToken(true))
        return 0;
    if (strcmp(token, "{"))
        FatalError("ParseEntity: { not found");
    if (numEntities == MAX_MAP_ENTITIES)
        FatalError("numEntities == MAX_MAP_ENTITIES");
    map_entity_t *entity = &entities[numEntities++];
    memset(entity, 0, sizeof(*entity));
    for (;;)
    {
        if (!ReadToken(true))
            FatalError("ParseEntity: EOF without closing brace");
        if (!StrCaseCompare(token, "}"))
            break;
        epair_t *e = ParseEPair();
        e->next = entity->epairs;
        entity->epairs = e;
    }
    return 1;
}

void ParseEntityText()
{
    ClearEntities();
    // The stored length counts the terminating zero, which is no text.
    int length = bspEntDataSize > 0 ? (int)strnlen(bspEntData, (size_t)bspEntDataSize) : 0;
    ParseFromMemoryBuffer(bspEntData, length);
    while (ParseEntity())
        ;
    numBSPEntities = numEntities;
}

// Copies a key or value for the rebuilt text: trailing white space stripped, and cut (with a
// warning) to what the entity parser accepts, so every rebuilt text parses again.
static std::string RebuildField(const char *text, size_t limit, const char *what, int entityNum)
{
    std::string s(text);
    if (s.size() > limit)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: BuildEntityText: %s of entity %d cut to %zu characters\n", what,
                    entityNum, limit);
        s.resize(limit);
    }
    while (!s.empty() && (unsigned char)s.back() <= 32)
        s.pop_back();
    return s;
}

void BuildEntityText()
{
    size_t used = 0;
    bspEntData[0] = '\0';
    for (int i = 0; i < numBSPEntities && i < numEntities; i++)
    {
        const map_entity_t *entity = &entities[i];
        if (!entity->epairs)
            continue;
        const char *classname = EntityKeyValue(entity, "classname");
        bool consumed = false;
        for (const char *c : consumedClassnames)
            consumed = consumed || !StrCaseCompare(classname, c);
        if (consumed)
            continue;

        std::string text = "{\n";
        for (const epair_t *e = entity->epairs; e; e = e->next)
        {
            text += '"';
            text += RebuildField(e->key, MAX_KEY - 2, "key", i);
            text += "\" \"";
            text += RebuildField(e->value, MAX_VALUE - 2, "value", i);
            text += "\"\n";
        }
        text += "}\n";
        if (used + text.size() + 1 > (size_t)MAX_MAP_ENTSTRING)
            FatalError("Entity text too long");
        memcpy(bspEntData + used, text.c_str(), text.size() + 1);
        used += text.size();
    }
    bspEntDataSize = (int)used + 1;
}

const char *EntityKeyValue(const map_entity_t *entity, const char *key)
{
    if (!entity || !key)
        return "";
    for (const epair_t *e = entity->epairs; e; e = e->next)
        if (!StrCaseCompare(e->key, key))
            return e->value;
    return "";
}

// Numbers are read in the "C" locale whatever the process locale is.
static locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

// One number at *text (leading white space skipped); false when none is there. NaN and
// infinity read as 0.
static bool ReadNumber(const char **text, double *out)
{
    char *end;
    double v = strtod_l(*text, &end, CLocale());
    if (end == *text)
        return false;
    *text = end;
    *out = std::isfinite(v) ? v : 0.0;
    return true;
}

int EntityKeyInt(const map_entity_t *entity, const char *key)
{
    return (int)strtol(EntityKeyValue(entity, key), nullptr, 10);
}

vec_t EntityKeyFloat(const map_entity_t *entity, const char *key)
{
    const char *text = EntityKeyValue(entity, key);
    double v = 0.0;
    ReadNumber(&text, &v);
    return (vec_t)v;
}

void EntityKeyVector(const map_entity_t *entity, const char *key, vec3_t out)
{
    const char *text = EntityKeyValue(entity, key);
    double v[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3 && ReadNumber(&text, &v[i]); i++)
        ;
    for (int i = 0; i < 3; i++)
        out[i] = (vec_t)v[i];
}

void SetEntityKey(map_entity_t *entity, const char *key, const char *value)
{
    for (epair_t *e = entity->epairs; e; e = e->next)
    {
        if (!StrCaseCompare(e->key, key))
        {
            free(e->value);
            e->value = CopyString(value);
            return;
        }
    }
    epair_t *e = (epair_t *)safe_malloc(sizeof(epair_t));
    e->key = CopyString(key);
    e->value = CopyString(value);
    e->next = entity->epairs;
    entity->epairs = e;
}

map_entity_t *FindEntityByTargetname(const char *name)
{
    for (int i = 0; i < numEntities; i++)
        if (!strcmp(EntityKeyValue(&entities[i], "targetname"), name))
            return &entities[i];
    return nullptr;
}

// The first non-empty value of the two keys on the entity, then on the fallback; null when none.
static const char *ShadowValue(const map_entity_t *entity, const map_entity_t *fallback, const char *longKey,
                               const char *shortKey)
{
    for (const map_entity_t *e : {entity, fallback})
    {
        for (const char *key : {longKey, shortKey})
        {
            const char *v = EntityKeyValue(e, key);
            if (v[0])
                return v;
        }
    }
    return nullptr;
}

void ReadShadowKeys(const map_entity_t *entity, const map_entity_t *fallback, int *castOut, int *receiveOut)
{
    if (castOut)
        if (const char *v = ShadowValue(entity, fallback, "_castShadows", "_cs"))
            *castOut = atoi(v);
    if (receiveOut)
        if (const char *v = ShadowValue(entity, fallback, "_receiveShadows", "_rs"))
            *receiveOut = atoi(v);
}
