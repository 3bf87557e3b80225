// Game profiles: per-game directories, limits, lighting defaults, compiled-map layout and surface parameters.
#pragma once
#include <cstdint>

// One "surfaceparm" keyword: flag words to set and to clear (the game's own content and
// surface bits, and the compiler's own compile bits).
struct surface_parm_t
{
    const char *name;
    uint32_t contentFlags, contentFlagsClear;
    uint32_t surfaceFlags, surfaceFlagsClear;
    uint32_t compileFlags, compileFlagsClear;
};

constexpr int MAX_SURFACE_PARMS = 128;     // rows of one profile's table
constexpr int MAX_CUST_SURFACE_PARMS = 64; // rows of the custom parameter file

// Compile flag bits (steer the compiler only).
enum : uint32_t
{
    C_SOLID = 0x00000001,
    C_TRANSLUCENT = 0x00000002,
    C_STRUCTURAL = 0x00000004,
    C_HINT = 0x00000008,
    C_NODRAW = 0x00000010,
    C_LIGHTGRID = 0x00000020,
    C_ALPHASHADOW = 0x00000040,
    C_LIGHTFILTER = 0x00000080,
    C_VERTEXLIT = 0x00000100,
    C_LIQUID = 0x00000200,
    C_FOG = 0x00000400,
    C_SKY = 0x00000800,
    C_ORIGIN = 0x00001000,
    C_AREAPORTAL = 0x00002000,
    C_ANTIPORTAL = 0x00004000,
    C_SKIP = 0x00008000,
    C_NOMARKS = 0x00010000,
    C_DETAIL = 0x08000000,
};

struct game_profile_t
{
    const char *name;                   // the "-game" name
    const char *baseDir;                // the game's content directory, always the last game path
    const char *userDir;                // per-user directory name (not read)
    const char *pathWord;               // searched for in the command-line paths to find a base path
    const char *shaderDir;              // folder of the shader scripts and "shaderlist.txt"
    int vertexLimitA;                   // not read
    int maxSurfaceVerts;                // BSP stage default
    int maxSurfaceIndexes;              // BSP stage default
    int emitFlares;                     // BSP stage default
    const char *flareShader;            // default flare shader
    int linearLight;                    // light stage default
    int lightmapSize;                   // edge of one lightmap in luxels
    float lightmapGamma;                // light stage default
    float floatB;                       // 1.0 in every row (not read)
    float lightmapCompensate;           // light stage default
    const char *magic;                  // compiled-map magic
    int version;                        // compiled-map version
    int reserved;                       // 0 in every row (not read)
    void (*load)(const char *path);     // compiled-map reader, or null
    void (*write)(const char *path);    // compiled-map writer, or null
    const surface_parm_t *surfaceParms; // ends at the first row with a null name
};

// The nine profiles, ended by a row whose name is null.
extern const game_profile_t gameProfiles[];
// The current profile; starts at row 0.
extern const game_profile_t *game;

// Custom surface parameters read from the custom parameter file (filled by the shader stage;
// names are owned copies).
extern surface_parm_t custSurfaceParms[MAX_CUST_SURFACE_PARMS];
extern int numCustSurfaceParms;

// The row named (case-insensitively), or null for an unknown, empty or missing name.
// Names of unsupported games print "Unsupported game profile." and end the program with code 1.
const game_profile_t *GetGameProfile(const char *name);
// Rows of a profile's surface parameter table.
int CountSurfaceParms(const game_profile_t *profile);
// Applies the first matching row of the current profile's table, else of the custom table:
// value = (value & ~clear) | set for each word that is not null; returns 1, or 0 with nothing changed.
int LookupSurfaceParm(const char *name, int *contentFlags, int *surfaceFlags, int *compileFlags);
