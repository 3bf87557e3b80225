// Lightmap files: 24-bit images, the export and import modes over the lump lightmaps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"
#include "compiler/light/light.h"
#include "compiler/light/light_local.h"

void WriteTGA24(const char *path, const uint8_t *rgb, int width, int height, bool flip)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        FatalError("Unable to open %s for writing", path);
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = static_cast<uint8_t>(width & 0xff);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height & 0xff);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 24;
    std::vector<uint8_t> data(sizeof(header) + static_cast<size_t>(width) * height * 3);
    memcpy(data.data(), header, sizeof(header));
    uint8_t *out = data.data() + sizeof(header);
    for (int y = 0; y < height; y++)
    {
        // the file's first row is the image's bottom row
        const uint8_t *row = rgb + static_cast<size_t>(flip ? height - 1 - y : y) * width * 3;
        for (int x = 0; x < width; x++, out += 3)
        {
            out[0] = row[x * 3 + 2];
            out[1] = row[x * 3 + 1];
            out[2] = row[x * 3];
        }
    }
    bool ok = fwrite(data.data(), 1, data.size(), file) == data.size();
    if (fclose(file) != 0 || !ok)
        FatalError("Error writing %s", path);
}

static void ExportImagePath(int n, char *out, size_t size)
{
    snprintf(out, size, "%s/lightmap_%04d.tga", lightRun.basePath, n);
}

void ExportLightmaps()
{
    LevelPrintf(PRINT_VERBOSE, "--- ExportLightmaps ---\n");
    int L = game->lightmapSize;
    size_t page = static_cast<size_t>(L) * L * 3;
    if (numBSPLightBytes <= 0 || !bspLightBytes)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: No BSP lightmap data\n");
        return;
    }
    MakeDirectory(lightRun.basePath);
    for (size_t n = 0; (n + 1) * page <= static_cast<size_t>(numBSPLightBytes); n++)
    {
        char path[sizeof(lightRun.basePath) + 32];
        ExportImagePath(static_cast<int>(n), path, sizeof(path));
        InfoPrintf("Writing %s\n", path);
        WriteTGA24(path, bspLightBytes + n * page, L, L, false);
    }
}

// The map named by the last argument: base path and compiled map path; false without arguments.
static bool MapPathsFromArguments(int argc, char **argv, const char *usage)
{
    if (argc < 2)
    {
        InfoPrintf("%s", usage);
        return false;
    }
    snprintf(lightRun.basePath, sizeof(lightRun.basePath), "%s", MakeAbsolutePath(argv[argc - 1]));
    RemoveExtension(lightRun.basePath);
    snprintf(lightRun.mapPath, sizeof(lightRun.mapPath), "%s.bsp", lightRun.basePath);
    InfoPrintf("Loading %s\n", lightRun.mapPath);
    LoadBSPFile(lightRun.mapPath);
    return true;
}

int LightExportMode(int argc, char **argv)
{
    if (!MapPathsFromArguments(argc, argv, "Usage: kr3map -export [-v] <mapname>\n"))
        return 0;
    ExportLightmaps();
    return 0;
}

int LightImportMode(int argc, char **argv)
{
    if (!MapPathsFromArguments(argc, argv, "Usage: kr3map -import [-v] <mapname>\n"))
        return 0;
    LevelPrintf(PRINT_VERBOSE, "--- ImportLightmaps ---\n");
    int L = game->lightmapSize;
    size_t page = static_cast<size_t>(L) * L * 3;
    if (numBSPLightBytes <= 0 || !bspLightBytes)
        FatalError("No lightmap data");
    MakeDirectory(lightRun.basePath);
    for (size_t n = 0; (n + 1) * page <= static_cast<size_t>(numBSPLightBytes); n++)
    {
        char path[sizeof(lightRun.basePath) + 32];
        ExportImagePath(static_cast<int>(n), path, sizeof(path));
        InfoPrintf("Loading %s\n", path);
        unsigned char *buffer = nullptr;
        int length = LoadFileByIndex(path, &buffer, -1);
        if (length < 0)
        {
            LevelPrintf(PRINT_WARNING, "WARNING: Unable to load image %s\n", path);
            continue;
        }
        uint8_t *pixels = nullptr;
        int width = 0, height = 0;
        LoadTGA(buffer, static_cast<size_t>(length), path, &pixels, &width, &height);
        free(buffer);
        if (!pixels)
        {
            LevelPrintf(PRINT_WARNING, "WARNING: Unable to load image %s\n", path);
            continue;
        }
        if (width != L || height != L)
        {
            // only an image of the page's size can replace it without reading past the image
            LevelPrintf(PRINT_WARNING, "WARNING: Image %s is not the right size (%d, %d) != (%d, %d)\n", path,
                        width, height, L, L);
            free(pixels);
            continue;
        }
        uint8_t *dest = bspLightBytes + n * page;
        for (int y = 0; y < L; y++)
            for (int x = 0; x < L; x++)
            {
                const uint8_t *texel = pixels + (static_cast<size_t>(y) * L + x) * 4;
                uint8_t *out = dest + (static_cast<size_t>(L - 1 - y) * L + x) * 3;
                out[0] = texel[0];
                out[1] = texel[1];
                out[2] = texel[2];
            }
        free(pixels);
    }
    InfoPrintf("writing %s\n", lightRun.mapPath);
    WriteBSPFile(lightRun.mapPath);
    return 0;
}
