// Surface extra records: per compiled surface data the light stage needs, and their ".srf" text file.
#include "compiler/core/surface_extra.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/vfs.h"

// Keeps a growing table of per-surface records plus one default record, and moves both to and from
// a text file. New records start as copies of the default, and the accessors fall back to it for
// numbers outside the table. The writer leaves out most values that equal the default, so the
// reader has to meet the default block before the numbered ones. All state is file-level and
// unlocked, and ClearSurfaceExtras returns it to the starting values.
static const surface_extra_t initialDefault = {nullptr, nullptr, -1, 0, 1, 1, 0, 0.0f, {0, 0, 0}};
static surface_extra_t seDefault = initialDefault;
static surface_extra_t *surfaceExtras;
static int numSurfaceExtras, maxSurfaceExtras;

void (*describeSurfaceExtraSource)(const map_draw_surf_t *mds, char *text, size_t size);

// The returned pointer holds until the table next grows, since growing moves every record. With a
// step of 1024, the 1025th call on an empty table invalidates all earlier pointers.
surface_extra_t *AllocSurfaceExtra()
{
    if (numSurfaceExtras >= maxSurfaceExtras)
    {
        maxSurfaceExtras += SURFACE_EXTRA_STEP;
        surface_extra_t *grown =
            (surface_extra_t *)safe_malloc(sizeof(surface_extra_t) * (size_t)maxSurfaceExtras);
        if (surfaceExtras)
            memcpy(grown, surfaceExtras, sizeof(surface_extra_t) * (size_t)numSurfaceExtras);
        free(surfaceExtras);
        surfaceExtras = grown;
    }
    // The copy is taken now, so later changes to the default do not reach existing records.
    surface_extra_t *se = &surfaceExtras[numSurfaceExtras++];
    *se = seDefault;
    return se;
}

void ClearSurfaceExtras()
{
    // The pointer and both counts are reset together: AllocSurfaceExtra takes a non-null pointer
    // as a table to copy and free. Record pointers handed out earlier become invalid.
    free(surfaceExtras);
    surfaceExtras = nullptr;
    numSurfaceExtras = maxSurfaceExtras = 0;
    seDefault = initialDefault;
}

// Affects records allocated afterwards and lookups that fall back to the default; call it before
// the records are made.
void SetDefaultSurfaceSampleSize(int sampleSize)
{
    seDefault.sampleSize = sampleSize;
}

int NumSurfaceExtras()
{
    return numSurfaceExtras;
}

const surface_extra_t *GetSurfaceExtra(int n)
{
    // Callers can pass -1 or ask before any record exists and still get usable values, so the
    // accessors below need no range check of their own.
    if (n < 0 || n >= numSurfaceExtras)
        return &seDefault;
    return &surfaceExtras[n];
}

shader_info_t *SurfaceExtraShader(int n)
{
    return GetSurfaceExtra(n)->si;
}
int SurfaceExtraParent(int n)
{
    return GetSurfaceExtra(n)->parentSurfaceNum;
}
int SurfaceExtraEntity(int n)
{
    return GetSurfaceExtra(n)->entityNum;
}
int SurfaceExtraCastShadows(int n)
{
    return GetSurfaceExtra(n)->castShadows;
}
int SurfaceExtraReceiveShadows(int n)
{
    return GetSurfaceExtra(n)->recvShadows;
}
int SurfaceExtraSampleSize(int n)
{
    return GetSurfaceExtra(n)->sampleSize;
}
float SurfaceExtraLongestCurve(int n)
{
    return GetSurfaceExtra(n)->longestCurve;
}
void SurfaceExtraLightmapAxis(int n, vec3_t out)
{
    Vec3Copy(GetSurfaceExtra(n)->lightmapAxis, out);
}

// The map path with its extension replaced by ".srf".
static void SurfaceExtraPath(const char *mapPath, char *out)
{
    // Four bytes are held back for the suffix: at most MAX_OS_PATH - 5 characters are copied, and
    // with ".srf" and the terminator they exactly fill an out buffer of MAX_OS_PATH.
    snprintf(out, MAX_OS_PATH - 4, "%s", mapPath);
    RemoveExtension(out);
    strcat(out, ".srf");
}

// One block; the default block lists every shadow and size field and never the parent, entity or axis.
static void WriteSurfaceExtraBlock(FILE *file, const surface_extra_t *se, int number)
{
    // The default is recognised by address, not by value, so a numbered record with identical
    // contents still gets its own numbered block.
    const bool isDefault = se == &seDefault;
    if (isDefault)
        fprintf(file, "default");
    else
        fprintf(file, "%d", number);
    char comment[MAX_SURFACE_EXTRA_COMMENT] = "";
    // Records that came from a file have no working surface, and the hook may be unset; the header
    // then carries no comment.
    if (se->mds && describeSurfaceExtraSource)
        describeSurfaceExtraSource(se->mds, comment, sizeof(comment));
    fprintf(file, "%s\n", comment);
    fprintf(file, "{\n");
    if (se->si)
        fprintf(file, "\tshader %s\n", se->si->shader);
    // From here on, values equal to the default are omitted in numbered blocks. With a default
    // sampleSize of 16, a record of 16 writes no line and a record of 8 writes "sampleSize 8".
    if (se->parentSurfaceNum != seDefault.parentSurfaceNum)
        fprintf(file, "\tparent %d\n", se->parentSurfaceNum);
    if (se->entityNum != seDefault.entityNum)
        fprintf(file, "\tentity %d\n", se->entityNum);
    if (isDefault || se->castShadows != seDefault.castShadows)
        fprintf(file, "\tcastShadows %d\n", se->castShadows);
    if (isDefault || se->recvShadows != seDefault.recvShadows)
        fprintf(file, "\treceiveShadows %d\n", se->recvShadows);
    if (isDefault || se->sampleSize != seDefault.sampleSize)
        fprintf(file, "\tsampleSize %d\n", se->sampleSize);
    if (isDefault || se->longestCurve != seDefault.longestCurve)
        fprintf(file, "\tlongestCurve %f\n", se->longestCurve);
    // The comparison has a tolerance, so an axis that differs from the default by a tiny amount is
    // not written and reads back as the default.
    if (!isDefault && !VectorsNearlyEqual(se->lightmapAxis, seDefault.lightmapAxis))
        fprintf(file, "\tlightmapAxis ( %f %f %f )\n", se->lightmapAxis[0], se->lightmapAxis[1],
                se->lightmapAxis[2]);
    fprintf(file, "}\n\n");
}

void WriteSurfaceExtraFile(const char *mapPath)
{
    if (!mapPath || !mapPath[0])
        return;
    char path[MAX_OS_PATH];
    SurfaceExtraPath(mapPath, path);
    InfoPrintf("--- WriteSurfaceExtraFile ---\n");
    InfoPrintf("Writing %s\n", path);
    FILE *file = fopen(path, "w");
    if (!file)
        FatalError("Error opening %s for writing", path);
    // The default goes first because the reader copies it into each record it creates; written
    // later, it would not fill in the omitted values.
    WriteSurfaceExtraBlock(file, &seDefault, -1);
    for (int i = 0; i < numSurfaceExtras; i++)
        WriteSurfaceExtraBlock(file, &surfaceExtras[i], i);
    // The error flag has to be read while the stream is open. The result of fclose counts as well,
    // since it flushes the last buffered data and can fail there.
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        FatalError("Error writing %s", path);
}

// Whole number of the current token the way atoi reads it (leading digits, 0 without).
static int TokenInt()
{
    return (int)strtol(token, nullptr, 10);
}

// The whole-number keys of a surface block and the fields they set.
static const struct
{
    const char *key;
    // A pointer to member lets one branch of the reader store all five keys.
    int surface_extra_t::*field;
} surfaceExtraIntKeys[] = {
    {"parent", &surface_extra_t::parentSurfaceNum}, {"entity", &surface_extra_t::entityNum},
    {"castShadows", &surface_extra_t::castShadows}, {"receiveShadows", &surface_extra_t::recvShadows},
    {"sampleSize", &surface_extra_t::sampleSize},
};

// Null for a key that is not in the table; the reader then tries its remaining keys.
static int surface_extra_t::*SurfaceExtraIntField(const char *key)
{
    for (const auto &k : surfaceExtraIntKeys)
        if (!StrCaseCompare(key, k.key))
            return k.field;
    return nullptr;
}

// Merges the file into the current table: existing records are not cleared, and a block overwrites
// just the fields it names.
void ReadSurfaceExtraFile(const char *mapPath)
{
    if (!mapPath || !mapPath[0])
        return;
    char path[MAX_OS_PATH];
    SurfaceExtraPath(mapPath, path);
    InfoPrintf("Loading %s\n", path);
    // Held where the next read finds it: a fatal error in the middle of the file leaves it
    // behind, and a caller that carries on past the error must not lose it.
    static char *buffer;
    free(buffer);
    buffer = nullptr;
    // Index -1 opens the path as given, without going through the search directories.
    const int size = LoadFileByIndex(path, &buffer, -1);
    // Covers both a failed load (-1) and an empty file (0), which can still have a buffer to
    // release.
    if (size <= 0)
    {
        free(buffer);
        buffer = nullptr;
        LevelPrintf(PRINT_WARNING, "WARNING: Unable to find surface file %s, using defaults.\n", path);
        return;
    }

    // The tokenizer reads this memory in place, so the buffer has to stay allocated until the loop
    // below is done.
    ParseFromMemoryBuffer(buffer, size);
    while (ReadToken(true))
    {
        surface_extra_t *se;
        if (!StrCaseCompare(token, "default"))
            se = &seDefault;
        else
        {
            const int number = TokenInt();
            // Surface numbers name compiled surfaces, which stop below MAX_SURFACE_EXTRA_NUM.
            if (number < 0 || number >= MAX_SURFACE_EXTRA_NUM)
                FatalError("ReadSurfaceExtraFile(): %s, line %d: bogus surface num %d", path, scriptLine,
                           number);
            // Gaps are filled with copies of the default: number 5 in an empty table creates
            // records 0 to 5. The range check above bounds this growth, and the record's address
            // is taken afterwards because growing moves the table.
            while (number >= numSurfaceExtras)
                AllocSurfaceExtra();
            se = &surfaceExtras[number];
        }
        if (!ReadToken(true) || strcmp(token, "{"))
            FatalError("ReadSurfaceExtraFile(): %s, line %d: { not found", path, scriptLine);

        while (ReadToken(true) && strcmp(token, "}"))
        {
            char key[MAXTOKEN];
            // The key is copied out because reading its value overwrites token.
            snprintf(key, sizeof(key), "%s", token);
            if (!StrCaseCompare(key, "shader"))
            {
                ReadToken(false);
                se->si = ShaderInfoForName(token);
            }
            else if (int surface_extra_t::*field = SurfaceExtraIntField(key))
            {
                ReadToken(false);
                se->*field = TokenInt();
            }
            else if (!StrCaseCompare(key, "longestCurve"))
            {
                ReadToken(false);
                se->longestCurve = (float)ParseNumber(token);
            }
            else if (!StrCaseCompare(key, "lightmapAxis"))
                ParseFloatRow(3, se->lightmapAxis);
            // Drops whatever is left on the line, which is also how an unknown key is skipped with
            // its values.
            while (MoreTokensOnLine())
                ReadToken(false);
        }
    }
    // The tokenizer treats this memory as the caller's and does not free it.
    free(buffer);
    buffer = nullptr;
}
