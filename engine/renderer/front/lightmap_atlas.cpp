// The lightmap atlases of a map load: the map's 128 x 128 lightmaps packed into "*fatmap", and
// the ".rad" companion's planes into "*radmap0" to "*radmap3".
#include <cstring>

#include "engine/renderer/back/glsl_programs.h"
#include "engine/core/cvar.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/shared/k_string.h"

// Copies three-byte lightmaps into square four-byte atlases and registers them as images.
// R_PackLightmapAtlas must run before R_PackRadAtlases: it sets the atlas size, the tiles per row
// and the lump's lightmap count, which the second reads to place tiles and to find the planes in
// the companion file. R_ProbeRadCompanion only prints whether that file exists.
constexpr int GL_CLAMP_MODE = 0x2900;
constexpr int RAD_PLANE_BYTES_3 = 3 * LIGHTMAP_BYTES; // per lightmap, three planes
constexpr int RAD_PLANE_BYTES_4 = 4 * LIGHTMAP_BYTES; // per lightmap, with the specular plane
constexpr int ATLAS_FILL = 128;                       // every byte outside the tiles

// No mipmaps and no picmip: averaging texels across a tile's border would mix unrelated lightmaps.
static texture_image_t *R_CreateAtlasImage(const char *name, const uint8_t *pixels, int size)
{
    return R_CreateImage(name, pixels, size, size, false, false, GL_CLAMP_MODE, false, false);
}

static int R_AtlasSize()
{
    return r_worldGlobals.atlasSize;
}

// Lightmap n into its tile (column n mod k, row n div k), alpha 255; halve scales red, green, blue by 0.5.
static void R_CopyLightmapTile(uint8_t *atlas, int n, const uint8_t *lightmap, bool halve)
{
    // With 16 tiles a row, lightmap 19 is column 3, row 1, so its corner is at x = 384, y = 128.
    int size = R_AtlasSize(), k = r_worldGlobals.tilesPerRow;
    int x0 = (n % k) * LIGHTMAP_EDGE, y0 = (n / k) * LIGHTMAP_EDGE;
    for (int y = 0; y < LIGHTMAP_EDGE; y++)
    {
        uint8_t *out = atlas + ((size_t)(y0 + y) * size + x0) * 4;
        const uint8_t *in = lightmap + (size_t)y * LIGHTMAP_EDGE * 3;
        for (int x = 0; x < LIGHTMAP_EDGE; x++, out += 4, in += 3)
        {
            for (int c = 0; c < 3; c++)
                out[c] = halve ? (uint8_t)(in[c] * 0.5f) : in[c];
            out[3] = 255;
        }
    }
}

// The caller releases the buffer with R_WorldFreeTemp. Tiles that no lightmap covers keep the fill
// value.
static uint8_t *R_AtlasBuffer()
{
    int size = R_AtlasSize();
    uint8_t *buffer = (uint8_t *)R_WorldTemp((int64_t)size * size, 4);
    memset(buffer, ATLAS_FILL, (size_t)size * size * 4);
    return buffer;
}

static void R_RadCompanionName(const char *mapName, char *out, int size)
{
    char base[1024];
    Com_DropExtension(mapName, base, sizeof(base));
    Com_sprintf(out, size, "%s.rad", base);
}

void R_ProbeRadCompanion(const char *mapName)
{
    if (!R_GLSLPathOn())
        return;
    char name[1100];
    R_RadCompanionName(mapName, name, sizeof(name));
    re_services.Printf(PRINT_DEVELOPER, "Checking for availability of radbumping in %s...", name);
    int exists = re_services.FS_FileExists(name) ? 1 : 0;
    re_services.Printf(PRINT_DEVELOPER, exists ? "yes %i\n" : "no %i\n", exists);
}

void R_PackLightmapAtlas(const uint8_t *data, int length)
{
    // Set before the early returns below, so that R_PackRadAtlases has a layout even when no
    // lightmap atlas is made.
    r_worldGlobals.atlasSize = 2048;
    r_worldGlobals.tilesPerRow = 16;
    r_load.lumpLightmaps = length / LIGHTMAP_BYTES;
    if (length == 0)
        return;
    R_SyncBackEnd();
    int count = length / LIGHTMAP_BYTES;
    if (count >= MAX_LIGHTMAPS)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: number of lightmaps > MAX_LIGHTMAPS\n");
        count = MAX_LIGHTMAPS;
    }
    r_worldLightmapCount = count;
    if ((r_cvars.vertexLight && r_cvars.vertexLight->integer) || gl_config.hardwareType == 4)
        return;
    // 64 lightmaps fill 8 x 8 tiles of 128, which is 1024 a side; the 65th needs the 2048 atlas
    // with its 256 tiles.
    if (count <= 64)
    {
        r_worldGlobals.atlasSize = 1024;
        r_worldGlobals.tilesPerRow = 8;
    }
    uint8_t *buffer = R_AtlasBuffer();
    for (int n = 0; n < count; n++)
        R_CopyLightmapTile(buffer, n, data + (size_t)n * LIGHTMAP_BYTES, false);
    r_worldLightmap = R_CreateAtlasImage("*fatmap", buffer, R_AtlasSize());
    R_WorldFreeTemp(buffer);
}

// The black, fully transparent texel that stands for a missing specular plane.
static void R_CreateBlackRadmap3(uint8_t *buffer)
{
    // Overwrites the first texel of the atlas buffer, so this must follow the last atlas made from
    // it.
    memset(buffer, 0, 4);
    r_worldGlobals.radMaps[3] =
        R_CreateImage("*radmap3", buffer, 1, 1, false, false, GL_CLAMP_MODE, false, false);
}

void R_PackRadAtlases(const char *mapName, const uint8_t *data, int length)
{
    if ((r_cvars.simpleshaders && r_cvars.simpleshaders->integer > 0) || !R_GLSLPathOn())
        return;
    char name[1100];
    R_RadCompanionName(mapName, name, sizeof(name));
    void *file = nullptr;
    int fileLength = re_services.FS_ReadFile(name, &file);
    // Holds the file while the atlases are built, and is cleared after the free so that no stale
    // pointer stays behind.
    r_load.radFile = file;
    if (!file)
        fileLength = -1;

    int count = length > 0 ? length / LIGHTMAP_BYTES : 0;
    count = count > MAX_LIGHTMAPS ? MAX_LIGHTMAPS : count;
    // The planes are laid out by the lump's own lightmap count, also past the atlas's cap.
    int64_t lumpCount = r_load.lumpLightmaps;
    // Four planes are recognised by length alone. For 10 lightmaps of 49152 bytes, four planes are
    // 1966080 bytes and 1966080 / 196608 = 10; three planes are 1474560 bytes, which divide to 7,
    // so planes is 3. A missing file also gives 3.
    int planes = fileLength >= 0 && fileLength / RAD_PLANE_BYTES_4 == lumpCount ? 4 : 3;
    if (planes == 3)
        re_services.Printf(PRINT_DEVELOPER, "No specular available in .RAD file... update your map.\n");

    uint8_t *buffer = R_AtlasBuffer();
    // A companion shorter than its three planes is not read: half-intensity lightmaps stand in.
    if (fileLength <= 0 || (planes == 3 && fileLength < lumpCount * RAD_PLANE_BYTES_3))
    {
        for (int n = 0; n < count; n++)
            R_CopyLightmapTile(buffer, n, data + (size_t)n * LIGHTMAP_BYTES, true);
        texture_image_t *half = R_CreateAtlasImage("*radmap0", buffer, R_AtlasSize());
        for (int p = 0; p < 3; p++)
            r_worldGlobals.radMaps[p] = half;
        R_CreateBlackRadmap3(buffer);
    }
    else
    {
        const uint8_t *rad = (const uint8_t *)file;
        // Every plane rewrites the same tiles, so the buffer needs no new fill in between.
        for (int p = 0; p < planes; p++)
        {
            // Plane p starts lumpCount * p lightmaps into the file. With 300 in the lump, lightmap
            // 5 of plane 1 is number 305; stepping by the capped count would read from the wrong
            // plane.
            for (int m = 0; m < count; m++)
                R_CopyLightmapTile(buffer, m, rad + (size_t)(lumpCount * p + m) * LIGHTMAP_BYTES, false);
            char image[16];
            Com_sprintf(image, sizeof(image), "*radmap%d", p);
            r_worldGlobals.radMaps[p] = R_CreateAtlasImage(image, buffer, R_AtlasSize());
        }
        if (planes == 3)
            R_CreateBlackRadmap3(buffer);
    }
    R_WorldFreeTemp(buffer);
    if (file)
        re_services.FS_FreeFile(file);
    r_load.radFile = nullptr;
}
