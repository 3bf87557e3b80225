// A renderer drawing for real on llvmpipe under the virtual display, for tests that load a
// map of flat-coloured textures and read the pixels back by region.
#pragma once
#include "tests/engine/support/fs_fixture.h"

#include "engine/shared/ref_api.h"
#include "engine/shared/ref_scene.h"

#include <cstdint>
#include <functional>
#include <string>

struct test_bsp_t;

struct rgb_t
{
    int r, g, b;
};

constexpr int REAL_GL_SIZE = 128; // the window's edge in pixels

class RealGLSceneTest : public FsTest
{
  protected:
    // Skips without a display; otherwise starts the file system and the renderer with the
    // settings that keep pixels stable (no picmip, overbrights, compression, render thread or
    // gamma).
    void SetUp() override;
    void TearDown() override;
    // A 16 x 16 TGA of one colour under base/kr3gv4/.
    void PutFlat(const std::string &name, rgb_t colour);
    // Writes the map as maps/test.bsp, registers, loads it and runs `then` before the
    // registration ends. Returns "" or the error with what was printed.
    std::string LoadMap(const test_bsp_t &bsp, const std::function<void()> &then = {});
    // The same for a map already in the file system.
    std::string LoadWorld(const char *gamePath, const std::function<void()> &then = {});
    // Renders the view a few frames and reads the last one's colour into `frame`. Returns ""
    // or the error with what was printed.
    std::string Render(const scene_view_t &view, const std::function<void()> &addToScene = {});
    // Mean colour of the 8 x 8 region of `frame` with its bottom-left corner at (x, y).
    rgb_t Region(int x, int y) const;

    ref_api_t *api = nullptr;
    uint8_t frame[REAL_GL_SIZE * REAL_GL_SIZE * 3] = {};
};

// Each channel within 8 of the wanted one.
void ExpectNearColour(rgb_t got, rgb_t want, const std::string &where);
// Every surface vertex-lit at full light: no lightmap and white vertex colours, so flat
// textures keep their colour on the fixed-function and the GLSL paths alike.
void RealGL_FullVertexLight(test_bsp_t *bsp);
// A view from `origin` down +x (left +y, up +z) filling the window, 90 degrees both ways.
scene_view_t RealGL_ForwardView(const float origin[3]);
// A floor slab of the shader whose top is z = 0, 1024 units wide, vertex-lit at full light
// without light grid (models take the sun). A small box out of sight comes first: the map's one node splits
// on its -x side, and a view above the floor stands in the leaf that holds the surfaces.
test_bsp_t RealGL_FloorMap(const char *shader);
