// The generated level of the renderer's frame-rate benchmarks, written as content would be: a
// sealed hall under a sky, a field of detail pillars and curved humps in 50 lightmapped shaders
// and a pool of fog, with its shader script, textures and sky box in a base game folder and
// its map source as text for kr3map. Sized so that the view from the player start (a corner
// of the hall, looking across it; the field starts far enough out to be in view whole) holds
// more than 20,000 triangles: 676 pillars of up to 12 and 144 humps of 128.
#pragma once
#include <cstdio>
#include <string>

#include "tests/common/support/image_fixtures.h"
#include "tests/common/support/map_text.h"

constexpr int GENERATED_SHADERS = 50;          // lightmapped shaders textures/gen/s00 .. s49
constexpr int GENERATED_PILLARS_PER_SIDE = 26; // detail boxes of 12 triangles on a square grid
constexpr float GENERATED_PILLAR_SPACING = 128, GENERATED_PILLAR_SIZE = 32;
constexpr float GENERATED_FIELD_START = 400; // the pillar field's corner, in from the hall's
constexpr float GENERATED_HALL_HEIGHT = 1024;
constexpr int GENERATED_HUMP_EVERY = 2; // a hump in every other gap between pillars, both ways
// A hump's centre control point stands this high over its 80-unit square footprint: the
// renderer's refinement (until each span bows less than 4 units off its chord) then halves
// every span twice, evenly, for 8 cells a side and 128 triangles a hump. (Much taller humps
// refine unevenly.)
constexpr float GENERATED_HUMP_HEIGHT = 160, GENERATED_HUMP_SIZE = 80;
constexpr int GENERATED_HUMP_CELLS = 8; // cells a hump's span is drawn with
constexpr int GENERATED_TEXTURE_SIZE = 64;
constexpr const char *GENERATED_DETAIL_FLAGS = " 134217728 0 0"; // the detail bit of a side's contents

inline float GeneratedLevel_HallSize()
{
    return 2 * GENERATED_FIELD_START + (GENERATED_PILLARS_PER_SIDE - 1) * GENERATED_PILLAR_SPACING +
           GENERATED_PILLAR_SIZE;
}

inline std::string GeneratedLevel_ShaderName(int index)
{
    char name[32];
    snprintf(name, sizeof(name), "gen/s%02d", index);
    return name;
}

// An axial box brush; flags is "" or the contents, surface flags and value of every side.
inline std::string GeneratedLevel_Box(float x0, float y0, float z0, float x1, float y1, float z1,
                                      const std::string &shader, const char *flags = "")
{
    return MapText_BoxBrush(x0, y0, z0, x1, y1, z1, shader, std::string(" 0 0 0 0.5 0.5") + flags);
}

// A 3 x 3 patch standing on the floor over the square (x, y) .. (x + size, y + size), its
// centre control point height over it and the border's on the floor: a hump facing up.
inline std::string GeneratedLevel_Hump(float x, float y, float size, float height, const std::string &shader)
{
    std::string s = "{\npatchDef2\n{\n" + shader + "\n( 3 3 0 0 0 )\n(\n";
    for (int row = 0; row < 3; row++)
    {
        s += "( ";
        for (int column = 0; column < 3; column++)
        {
            char point[128];
            snprintf(point, sizeof(point), "( %g %g %g %g %g ) ", x + row * size / 2, y + column * size / 2,
                     row == 1 && column == 1 ? height : 0.0, row * 0.5, column * 0.5);
            s += point;
        }
        s += ")\n";
    }
    return s + ")\n}\n}\n";
}

// A point light entity.
inline std::string GeneratedLevel_Light(float x, float y, float z, int intensity)
{
    char text[160];
    snprintf(text, sizeof(text), "{\n\"classname\" \"light\"\n\"origin\" \"%g %g %g\"\n\"light\" \"%d\"\n}\n",
             x, y, z, intensity);
    return text;
}

// A flat 24-bit TGA of one colour with a darker checker, so that each shader's texture differs.
inline void GeneratedLevel_PutTexture(const std::string &path, int r, int g, int b)
{
    bytes_t rgba;
    for (int y = 0; y < GENERATED_TEXTURE_SIZE; y++)
        for (int x = 0; x < GENERATED_TEXTURE_SIZE; x++)
        {
            int shade = ((x / 8 + y / 8) & 1) ? 2 : 3;
            rgba.insert(rgba.end(),
                        {(uint8_t)(r * shade / 3), (uint8_t)(g * shade / 3), (uint8_t)(b * shade / 3), 255});
        }
    WriteBytes(path, MakeTGA(GENERATED_TEXTURE_SIZE, GENERATED_TEXTURE_SIZE, rgba, 2, 24, false));
}

// The shader script: the lightmapped shaders (lightmap times texture, as the sample's), the sky
// (a box of six images, no lightmap) and the fog.
inline std::string GeneratedLevel_ShaderScript()
{
    std::string s;
    for (int i = 0; i < GENERATED_SHADERS; i++)
    {
        std::string name = "textures/" + GeneratedLevel_ShaderName(i);
        s += name + "\n{\n\t{\n\t\tmap $lightmap\n\t}\n\t{\n\t\tmap " + name +
             ".tga\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t}\n}\n";
    }
    s += "textures/gen/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n"
         "\tskyparms env/gensky 512 -\n}\n";
    s += "textures/gen/fog\n{\n\tsurfaceparm fog\n\tsurfaceparm trans\n\tsurfaceparm nonsolid\n"
         "\tsurfaceparm nolightmap\n\tfogparms ( 0.5 0.55 0.6 ) 640\n}\n";
    return s;
}

// Writes the level's shader script, shader list, textures and sky box under gameFolder (a
// base game folder, "<base>/kr3gv4") and returns the map source.
inline std::string GeneratedLevel_Write(const std::string &gameFolder)
{
    WriteBytes(gameFolder + "/scripts/shaderlist.txt", {'g', 'e', 'n', '\n'});
    std::string script = GeneratedLevel_ShaderScript();
    WriteBytes(gameFolder + "/scripts/gen.shader", bytes_t(script.begin(), script.end()));
    for (int i = 0; i < GENERATED_SHADERS; i++)
        GeneratedLevel_PutTexture(gameFolder + "/textures/" + GeneratedLevel_ShaderName(i) + ".tga",
                                  80 + (i * 37) % 176, 80 + (i * 71) % 176, 80 + (i * 113) % 176);
    for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"})
        GeneratedLevel_PutTexture(gameFolder + "/env/gensky_" + side + ".tga", 90, 140, 230);

    const float size = GeneratedLevel_HallSize(), height = GENERATED_HALL_HEIGHT, t = 16;
    auto S = GeneratedLevel_ShaderName;
    std::string s = "// Generated hall: pillars, humps, a sky and fog.\n{\n\"classname\" \"worldspawn\"\n";
    s += GeneratedLevel_Box(-t, -t, -t, size + t, size + t, 0, S(0));                   // floor
    s += GeneratedLevel_Box(-t, -t, height, size + t, size + t, height + t, "gen/sky"); // sky
    s += GeneratedLevel_Box(-t, -t, 0, 0, size + t, height, S(1));
    s += GeneratedLevel_Box(size, -t, 0, size + t, size + t, height, S(2));
    s += GeneratedLevel_Box(0, -t, 0, size, 0, height, S(3));
    s += GeneratedLevel_Box(0, size, 0, size, size + t, height, S(4));
    const int n = GENERATED_PILLARS_PER_SIDE;
    for (int i = 0; i < n * n; i++)
    {
        float x = GENERATED_FIELD_START + (float)(i % n) * GENERATED_PILLAR_SPACING;
        float y = GENERATED_FIELD_START + (float)(i / n) * GENERATED_PILLAR_SPACING;
        float h = 64 + (float)((i * 37) % 5) * 64;
        s += GeneratedLevel_Box(x, y, 0, x + GENERATED_PILLAR_SIZE, y + GENERATED_PILLAR_SIZE, h,
                                S(i % GENERATED_SHADERS), GENERATED_DETAIL_FLAGS);
    }
    // humps in the middle of gaps between four pillars
    const float gapCentre = (GENERATED_PILLAR_SPACING + GENERATED_PILLAR_SIZE) / 2;
    int hump = 0;
    for (int gy = GENERATED_HUMP_EVERY / 2; gy < n - 1; gy += GENERATED_HUMP_EVERY)
        for (int gx = GENERATED_HUMP_EVERY / 2; gx < n - 1; gx += GENERATED_HUMP_EVERY)
        {
            float cx = GENERATED_FIELD_START + (float)gx * GENERATED_PILLAR_SPACING + gapCentre;
            float cy = GENERATED_FIELD_START + (float)gy * GENERATED_PILLAR_SPACING + gapCentre;
            s += GeneratedLevel_Hump(cx - GENERATED_HUMP_SIZE / 2, cy - GENERATED_HUMP_SIZE / 2,
                                     GENERATED_HUMP_SIZE, GENERATED_HUMP_HEIGHT,
                                     S(hump++ % GENERATED_SHADERS));
        }
    // a pool of fog over the middle third of the floor
    s += GeneratedLevel_Box(size / 3, size / 3, 0, 2 * size / 3, 2 * size / 3, 96, "gen/fog");
    s += "}\n";
    s += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"32 32 200\"\n\"angle\" \"45\"\n}\n";
    for (float fx : {1 / 6.0f, 0.5f, 5 / 6.0f})
        for (float fy : {1 / 6.0f, 0.5f, 5 / 6.0f})
            s += GeneratedLevel_Light(size * fx, size * fy, 480, 40000);
    return s;
}
