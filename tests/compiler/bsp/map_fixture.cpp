// Test fixtures of the BSP stage: map source texts and a shader folder.
#include "tests/compiler/bsp/map_fixture.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "compiler/core/vfs.h"
#include "compiler/core/winding.h"
#include "tests/common/support/map_text.h"

// The process id in the temporary name keeps programs running side by side apart, and the rename
// puts the finished text in place in one step, so a reader sees either the old file or the new
// one. Failures are not reported: the test that needs the file notices that it is absent or stale.
void WriteTextFile(const char *path, const std::string &text)
{
    // tests of one program may run at once in the same folder: write aside, then rename
    std::string temp = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    rename(temp.c_str(), path);
}

std::vector<std::string> ReadTextLines(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// AllocWinding gets the number of points as capacity and returns a winding with none in use, so
// numpoints serves as the write index while copying. The caller owns the result.
winding_t *WindingFromPoints(std::initializer_list<std::array<vec_t, 3>> points)
{
    winding_t *w = AllocWinding(static_cast<int>(points.size()));
    for (const std::array<vec_t, 3> &p : points)
        Vec3Copy(p.data(), w->p[w->numpoints++]);
    return w;
}

std::string TestFileName(const char *extension)
{
    // There is a current test only while one is running, so this must not be called from static
    // initialisers or from outside a test.
    return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + extension;
}

std::string BoxBrush(float x0, float y0, float z0, float x1, float y1, float z1, const char *shader)
{
    // The tail after the shader is shift 0 0, rotation 0 and scale 1 1.
    return MapText_BoxBrush(x0, y0, z0, x1, y1, z1, shader, " 0 0 0 1 1");
}

std::string WorldEntity(const std::string &body)
{
    // The body is put right before the closing brace and may mix keys and brushes, but each part
    // has to end its own line.
    return "{\n\"classname\" \"worldspawn\"\n" + body + "}\n";
}

std::string BoxRoomBrushes(float x0, float y0, float z0, float x1, float y1, float z1, float t)
{
    // The six brushes touch without overlapping and leave no gap at the corners: floor and ceiling
    // cover the whole outer outline, the x walls run the full outer length in y, and the y walls
    // fit between them.
    std::string s;
    s += BoxBrush(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0); // floor
    s += BoxBrush(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t); // ceiling
    s += BoxBrush(x0 - t, y0 - t, z0, x0, y1 + t, z1);         // -x wall
    s += BoxBrush(x1, y0 - t, z0, x1 + t, y1 + t, z1);         // +x wall
    s += BoxBrush(x0, y0 - t, z0, x1, y0, z1);                 // -y wall
    s += BoxBrush(x0, y1, z0, x1, y1 + t, z1);                 // +y wall
    return s;
}

std::string PillarFieldMap(int side, const char *shader)
{
    const float cell = 128, size = side * cell;
    std::string s;
    s += BoxBrush(-16, -16, -16, size + 16, size + 16, 0, shader);
    s += BoxBrush(-16, -16, 512, size + 16, size + 16, 528, shader);
    s += BoxBrush(-16, -16, 0, 0, size + 16, 512, shader);
    s += BoxBrush(size, -16, 0, size + 16, size + 16, 512, shader);
    s += BoxBrush(0, -16, 0, size, 0, 512, shader);
    s += BoxBrush(0, size, 0, size, size + 16, 512, shader);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
        {
            // A pillar is 48 wide and starts 40 into its 128 cell, so it covers 40..88 and leaves
            // a gap of 80 to the next one.
            const float x0 = x * cell + 40, y0 = y * cell + 40;
            // The remainder runs from 0 to 6, which gives heights from 64 to 448 in steps of 64.
            // Cell (1, 1) has 7 + 13 + 1 = 21, remainder 0, height 64; cell (0, 1) has 13,
            // remainder 6, height 448.
            const float height = 64.0f + (float)((x * 7 + y * 13 + x * y) % 7) * 64.0f;
            s += BoxBrush(x0, y0, 0, x0 + 48, y0 + 48, height, shader);
        }
    // The light stands in the gap before the first pillar, which starts at 40, and above the
    // tallest one but under the ceiling.
    return WorldEntity(s) + "{\n\"classname\" \"light\"\n\"origin\" \"16 16 500\"\n}\n";
}

void LoadFixtureShaders()
{
    // The folders may exist from an earlier test; mkdir then fails, and that is ignored.
    mkdir("fixture_base", 0755);
    mkdir("fixture_base/scripts", 0755);
    WriteTextFile("fixture_base/scripts/shaderlist.txt", "fixture\n");
    WriteTextFile("fixture_base/scripts/fixture.shader",
                  "textures/test/wall\n{\n\tkr3map_textureSize 256 128\n}\n"
                  "textures/test/detail\n{\n\tsurfaceparm detail\n}\n"
                  "textures/test/trans\n{\n\tsurfaceparm trans\n}\n"
                  "textures/test/hint\n{\n\tsurfaceparm hint\n}\n"
                  "textures/test/origin\n{\n\tsurfaceparm origin\n}\n"
                  "textures/test/areaportal\n{\n\tsurfaceparm areaportal\n}\n"
                  "textures/test/mixed\n{\n\tsurfaceparm detail\n\tsurfaceparm structural\n}\n"
                  "textures/test/water\n{\n\tsurfaceparm water\n}\n"
                  "textures/test/colorvolume\n{\n\tkr3map_colorMod volume\n}\n");
    // The scripts have to be on disk and the folder registered before the shader scripts are
    // loaded, since they are found through the search path.
    AddSearchDirectory("fixture_base");
    LoadShaderScripts();
}

void ResetReaderState()
{
    // The geometry has to go while numEntities still tells how many entities there are; after
    // ClearEntities the brushes and patches could no longer be reached.
    for (int i = 0; i < numEntities; i++)
        ReleaseEntityGeometry(&entities[i]);
    ClearEntities();
    ClearMapPlanes();
    ShutdownShaders();
    ShutdownVFS();
}
