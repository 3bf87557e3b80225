// Entities: key/value lists, the entity table, and the entity lump text they are parsed from and rebuilt
// into.
#pragma once
#include "compiler/core/kmath.h"

constexpr int MAX_MAP_ENTITIES = 4096;
constexpr int MAX_KEY = 32;     // parsed keys hold at most 30 characters
constexpr int MAX_VALUE = 1024; // parsed values hold at most 1022 characters

// One key/value pair; key and value are owned copies (CopyString, released with free).
struct epair_t
{
    epair_t *next;
    char *key;
    char *value;
};

struct map_brush_t;
struct map_patch_t;
struct index_map_t;

// One record of the entity table. The map source reader fills the geometry fields; the
// key/value list is kept with the most recently added pair first.
struct map_entity_t
{
    vec3_t origin;
    map_brush_t *brushes, *lastBrush; // brush list and its tail
    map_brush_t *colorModBrushes;
    map_patch_t *patches;
    int mapEntityNum;           // entity number in the map source
    int firstDrawSurf;          // first working draw surface made for this entity
    int firstBrush, numBrushes; // build data of the BSP stage
    index_map_t *indexMap;
    epair_t *epairs;
};

extern map_entity_t entities[MAX_MAP_ENTITIES];
extern int numEntities;    // records in use
extern int numBSPEntities; // records the entity text is rebuilt from

// Parses the entity lump of the working arrays into the table, replacing its contents.
void ParseEntityText();
// Makes a pair of the current token (the key) and the value that follows on the same line.
epair_t *ParseEPair();
// Rebuilds the entity lump text and its length (terminating zero included) from the table.
void BuildEntityText();
// Frees the entity's key/value list and empties it.
void ReleaseEntityPairs(map_entity_t *entity);
// Releases every pair of every entity and empties the table.
void ClearEntities();

// The value, or "" when the entity is null or has no such key (keys compare case-insensitively).
const char *EntityKeyValue(const map_entity_t *entity, const char *key);
int EntityKeyInt(const map_entity_t *entity, const char *key);
vec_t EntityKeyFloat(const map_entity_t *entity, const char *key);
// Up to three numbers; missing ones are 0.
void EntityKeyVector(const map_entity_t *entity, const char *key, vec3_t out);
// Replaces the first matching pair's value or puts a new pair at the head of the list.
void SetEntityKey(map_entity_t *entity, const char *key, const char *value);
// The first entity whose "targetname" equals name exactly, or null.
map_entity_t *FindEntityByTargetname(const char *name);
// Cast and receive shadow settings from the entity, then the fallback; outputs may be null and
// are left alone when no key has a value.
void ReadShadowKeys(const map_entity_t *entity, const map_entity_t *fallback, int *castOut, int *receiveOut);
// Removes trailing characters of code 32 or less.
void StripTrailing(char *text);
