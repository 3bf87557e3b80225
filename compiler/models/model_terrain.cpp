// Terrain module: a keyword file naming a heightmap, a colour map and a shader becomes a grid mesh.
#include <cstring>
#include <strings.h>

#include "common/image_tga.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Builds one surface from a heightmap, with one vertex per pixel and up to two triangles per cell
// between four pixels. LoadTerrain checks the leading keyword, sets the default scale, lets
// ReadKeys overwrite it and fill in the paths, then decodes the images and passes them to
// BuildTerrain. The heightmap is required, while the colour map is optional and dropped when its
// size differs. LoadTerrain owns both pixel blocks and frees them once the mesh is built.
constexpr int MAX_TERRAIN_SIDE = 1024; // pixels per side; the mesh keeps six indexes and a vertex per pixel
constexpr int CELL_ALPHA = 128;        // heightmap alpha from which a cell gets triangles

struct terrain_image_t
{
    int width, height;
    unsigned char *rgba; // rows from the top down
};

// The published TGA format through the shared decoder: types 2 and 10 (24 or 32 bits) and 3 (8-bit
// grey), in the model library's memory, with its messages.
static bool DecodeTga(const unsigned char *buffer, int size, terrain_image_t *image)
{
    *image = {};
    // The size test also covers the read of buffer[2], the image type, further down.
    if (!buffer || size < TGA_HEADER_SIZE)
        return false;
    // The decoder allocates through VemoAlloc, which is why the pixels are released with VemoFree
    // here and in LoadTerrain.
    const tga_options_t options = {{VemoAlloc, VemoFree, MAX_TERRAIN_SIDE, MAX_TERRAIN_SIDE, INT64_MAX},
                                   true};
    tga_image_t decoded;
    tga_fault_t fault = TGA_Decode(buffer, (size_t)size, options, &decoded);
    if (fault == TGA_TYPE)
        VemoPrintf(VEMO_PRINT_ERROR, "Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    else if (fault == TGA_COLOR_MAP)
        VemoPrintf(VEMO_PRINT_ERROR, "Indexed color TGA images not supported\n");
    else if (fault == TGA_DEPTH)
        VemoPrintf(VEMO_PRINT_ERROR, "Only 32 or 24 bit TGA images supported (not indexed color)\n");
    if (fault != TGA_OK)
        return false;
    if (buffer[2] == 3 && decoded.bits != 8) // a heightmap is 8-bit grey or colour
    {
        // The image has not taken over the pixels yet, so they must be released here; the caller
        // sees only an empty image.
        VemoFree(decoded.pixels);
        return false;
    }
    image->width = decoded.width;
    image->height = decoded.height;
    image->rgba = decoded.pixels;
    return true;
}

static bool LoadTerrainImage(const char *path, terrain_image_t *image)
{
    *image = {};
    // A key that was not given leaves an empty path, which fails without a message; the caller
    // decides whether that matters.
    if (!path[0])
        return false;
    unsigned char *buffer = nullptr;
    // Starts negative, so a load that never sets the size counts as failed.
    int size = -1;
    VemoLoadFile(path, &buffer, &size);
    bool ok = size > 0 && DecodeTga(buffer, size, image);
    VemoFreeFile(buffer);
    return ok;
}

static int CanLoadTerrain(const char *, const unsigned char *buffer, int size)
{
    vemo_parser_t *parser = VemoParserCreate(buffer, size);
    if (!parser)
        return VEMO_NO_MEMORY;
    const char *token = VemoParserNextToken(parser);
    int answer = token && !strcasecmp(token, "vemoterrain") ? VEMO_CAN_LOAD : VEMO_WRONG_IDENT;
    VemoParserFree(parser);
    return answer;
}

struct terrain_keys_t
{
    char shader[VEMO_TOKEN_SIZE];
    char heightmap[VEMO_TOKEN_SIZE];
    char colormap[VEMO_TOKEN_SIZE];
    vec3_t scale;
};

// Expects the leading keyword to have been read already. Keys that do not appear keep what the
// caller put in the structure.
static void ReadKeys(vemo_parser_t *parser, terrain_keys_t *keys)
{
    struct key_row_t
    {
        const char *word;
        char *value;
    };
    const key_row_t rows[] = {
        {"shader", keys->shader}, {"heightmap", keys->heightmap}, {"colormap", keys->colormap}};
    const char *token;
    while ((token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        if (!strcasecmp(token, "scale"))
        {
            // Parsed into a local first, so that an incomplete scale line leaves the previous
            // scale whole.
            vec3_t scale;
            if (VemoParserGetVec3(parser, scale))
                VemoVec3Copy(scale, keys->scale);
        }
        for (const key_row_t &row : rows)
            if (!strcasecmp(token, row.word))
            {
                const char *value = VemoParserGetToken(parser, 0);
                if (value && *value)
                    strcpy(row.value, value);
            }
        VemoParserSkipLine(parser);
    }
}

static void SetCellTriangles(vemo_surface_t *surface, int x, int y, int width)
{
    int v = y * width + x;
    // The cell's corners in order around it, with the first repeated so that a start at 1 can
    // still reach a[s + 3].
    int a[5] = {v, v + width, v + width + 1, v + 1, v};
    // With width 4, cell (1, 0) has v = 1, a = {1, 5, 6, 2, 1} and s = 1, giving triangles 5, 6, 2
    // and 5, 2, 1. An even cell starts at a[0] and is split along the other diagonal.
    int s = (x + y) & 1; // alternating diagonals
    const int corners[6] = {a[s], a[s + 1], a[s + 2], a[s], a[s + 2], a[s + 3]};
    // The index position follows from the cell's first vertex, not from a running count, so cells
    // left out do not shift the others; their six positions are simply not written here.
    for (int k = 0; k < 6; k++)
        VemoSurfaceSetIndex(surface, 6 * v + k, corners[k]);
}

static vemo_model_t *BuildTerrain(const char *fileName, int frame, const terrain_keys_t *keys,
                                  const terrain_image_t *height, const terrain_image_t *color)
{
    vemo_model_t *model = VemoStartModel(fileName, frame, 1);
    if (!model)
        return nullptr;
    vemo_surface_t *surface = VemoStartSurface(model, "vemoterrain");
    if (!surface || !VemoStartShader(model, surface, keys->shader, VEMO_TOKEN_SIZE))
    {
        VemoFreeModel(model);
        return nullptr;
    }
    int w = height->width, h = height->height;
    // Centres the grid on the origin and puts grey 128 at height 0. At the default scale a 257
    // pixel wide map starts at x = -128 * 512 = -65536, and heights run from -4096 for grey 0 to
    // 255 * 32 - 4096 = 4064.
    vec3_t origin = {static_cast<float>(-(w / 2)) * keys->scale[0],
                     static_cast<float>(-(h / 2)) * keys->scale[1], -128 * keys->scale[2]};
    static const vec3_t noNormal = {0, 0, 0};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            size_t v = static_cast<size_t>(y) * w + x;
            const unsigned char *pixel = height->rgba + 4 * v;
            // Height comes from the first channel alone; the fourth is used below to decide which
            // cells exist.
            vec3_t position = {x * keys->scale[0] + origin[0], y * keys->scale[1] + origin[1],
                               pixel[0] * keys->scale[2] + origin[2]};
            vec2_t st = {static_cast<float>(x), static_cast<float>(y)};
            // The colour is fetched with the heightmap's pixel number, which is valid only because
            // LoadTerrain has dropped a colour map of another size.
            VemoSurfaceSetVertex(surface, static_cast<int>(v), position, noNormal, st,
                                 color->rgba ? color->rgba + 4 * v : vemoWhite);
        }
    // The last row and column start no cell, as they have no neighbour beyond them. The alpha of a
    // cell's first pixel decides for the whole cell: 128 draws it, 127 leaves a hole, and the
    // vertices are kept either way.
    for (int y = 0; y < h - 1; y++)
        for (int x = 0; x < w - 1; x++)
            if (height->rgba[4 * (static_cast<size_t>(y) * w + x) + 3] >= CELL_ALPHA)
                SetCellTriangles(surface, x, y, w);
    return model;
}

static vemo_model_t *LoadTerrain(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    vemo_parser_t *parser = VemoParserCreate(buffer, size);
    const char *token = parser ? VemoParserNextToken(parser) : nullptr;
    if (!token || strcasecmp(token, "vemoterrain"))
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid VemoTerrain model");
        VemoParserFree(parser);
        return nullptr;
    }
    terrain_keys_t keys = {};
    VemoVec3Set(keys.scale, 512, 512, 32);
    ReadKeys(parser, &keys);
    VemoParserFree(parser);
    terrain_image_t height, color;
    // A side under 2 pixels has no cell to draw. The release below works for every cause of
    // failure because LoadTerrainImage clears the image before anything else, so the pointer is
    // either null or owned.
    if (!LoadTerrainImage(keys.heightmap, &height) || height.width < 2 || height.height < 2)
    {
        VemoFree(height.rgba);
        VemoPrintf(VEMO_PRINT_ERROR, "VemoTerrain model with invalid heightmap");
        return nullptr;
    }
    if (LoadTerrainImage(keys.colormap, &color) &&
        (color.width != height.width || color.height != height.height))
    {
        VemoPrintf(VEMO_PRINT_WARNING, "VemoTerrain colormap/heightmap size mismatch");
        VemoFree(color.rgba);
        // Clearing the image makes BuildTerrain fall back to white and keeps the release at the
        // end from freeing the same block twice.
        color = {};
    }
    vemo_model_t *model = BuildTerrain(fileName, frame, &keys, &height, &color);
    VemoFree(height.rgba);
    VemoFree(color.rgba);
    return model;
}

const vemo_module_t vemoModuleTerrain = {
    "1.3", "VemoTerrain", "", "", {"vemoterrain", nullptr, nullptr, nullptr}, CanLoadTerrain, LoadTerrain,
};
