// Terrain module: a keyword file naming a heightmap, a colour map and a shader becomes a grid mesh.
#include <cstring>
#include <strings.h>

#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

constexpr int TGA_HEADER = 18;
constexpr int MAX_TERRAIN_SIDE = 1024; // pixels per side; the mesh keeps six indexes and a vertex per pixel
constexpr int CELL_ALPHA = 128;        // heightmap alpha from which a cell gets triangles

struct terrain_image_t
{
    int width, height;
    unsigned char *rgba; // rows from the top down
};

// The published TGA format: types 2 and 10 (24 or 32 bits) and 3 (8-bit grey); every read is bounded.
static bool DecodeTga(const unsigned char *buffer, int size, terrain_image_t *image)
{
    *image = {};
    if (!buffer || size < TGA_HEADER)
        return false;
    int type = buffer[2], bits = buffer[16];
    int width = VemoReadU16(buffer + 12), height = VemoReadU16(buffer + 14);
    if (type != 2 && type != 3 && type != 10)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
        return false;
    }
    if (buffer[1] != 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Indexed color TGA images not supported\n");
        return false;
    }
    if (type != 3 && bits != 24 && bits != 32)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Only 32 or 24 bit TGA images supported (not indexed color)\n");
        return false;
    }
    if (type == 3 && bits != 8)
        return false;
    if (width == 0 || height == 0 || width > MAX_TERRAIN_SIDE || height > MAX_TERRAIN_SIDE)
        return false;
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    int bytes = type == 3 ? 1 : bits / 8;
    long long position = TGA_HEADER + buffer[0];
    unsigned char *out = static_cast<unsigned char *>(VemoAllocArray(pixels, 4));
    if (!out)
        return false;
    // Pixels arrive bottom row first; a run may cross row ends but never the end of the image.
    auto store = [&](size_t n, const unsigned char *p)
    {
        size_t row = height - 1 - n / width, column = n % width;
        unsigned char *o = out + 4 * (row * width + column);
        if (bytes == 1)
            VemoColorSet(o, p[0], p[0], p[0], 255);
        else
            VemoColorSet(o, p[2], p[1], p[0], bytes == 4 ? p[3] : 255);
    };
    size_t n = 0;
    while (n < pixels)
    {
        int count = 1;
        bool run = false;
        if (type == 10)
        {
            if (position >= size)
                break;
            int packet = buffer[position++];
            count = (packet & 0x7F) + 1;
            run = packet & 0x80;
        }
        else
            count = static_cast<int>(pixels);
        for (int i = 0; i < count && n < pixels; i++)
        {
            if (!VemoSpanFits(size, position, 1, bytes))
                break;
            store(n++, buffer + position);
            if (!run || i == count - 1)
                position += bytes;
        }
        if (n < pixels && !VemoSpanFits(size, position, 1, bytes))
            break;
    }
    if (n < pixels)
    {
        VemoFree(out);
        return false;
    }
    if (buffer[17] & 0x20) // top-left origin: the rows came top first, so swap them back
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < 4 * width; x++)
            {
                unsigned char *a = out + 4 * static_cast<size_t>(y) * width + x;
                unsigned char *b = out + 4 * static_cast<size_t>(height - 1 - y) * width + x;
                unsigned char t = *a;
                *a = *b;
                *b = t;
            }
    image->width = width;
    image->height = height;
    image->rgba = out;
    return true;
}

static bool LoadTerrainImage(const char *path, terrain_image_t *image)
{
    *image = {};
    if (!path[0])
        return false;
    unsigned char *buffer = nullptr;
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
    int a[5] = {v, v + width, v + width + 1, v + 1, v};
    int s = (x + y) & 1; // alternating diagonals
    const int corners[6] = {a[s], a[s + 1], a[s + 2], a[s], a[s + 2], a[s + 3]};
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
    vec3_t origin = {static_cast<float>(-(w / 2)) * keys->scale[0],
                     static_cast<float>(-(h / 2)) * keys->scale[1], -128 * keys->scale[2]};
    static const vec3_t noNormal = {0, 0, 0};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            size_t v = static_cast<size_t>(y) * w + x;
            const unsigned char *pixel = height->rgba + 4 * v;
            vec3_t position = {x * keys->scale[0] + origin[0], y * keys->scale[1] + origin[1],
                               pixel[0] * keys->scale[2] + origin[2]};
            vec2_t st = {static_cast<float>(x), static_cast<float>(y)};
            VemoSurfaceSetVertex(surface, static_cast<int>(v), position, noNormal, st,
                                 color->rgba ? color->rgba + 4 * v : vemoWhite);
        }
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
