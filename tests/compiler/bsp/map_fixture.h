// Test fixtures of the BSP stage: map source texts (boxes, rooms), a shader folder with surface parameters,
// text files and windings.
#pragma once
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/vec3.h"

struct winding_t;

// Writes text to a file in the working directory (atomically: tests may run side by side).
void WriteTextFile(const char *path, const std::string &text);
// The lines of a text file, without their line ends (none when the file cannot be read).
std::vector<std::string> ReadTextLines(const char *path);
// A new winding (AllocWinding) with the points in order.
winding_t *WindingFromPoints(std::initializer_list<std::array<vec_t, 3>> points);
// A file name of the running test with the extension (".map"), unique among the program's tests.
std::string TestFileName(const char *extension);
// One old-form axial box brush: six sides, three points each, the shader on every side.
std::string BoxBrush(float x0, float y0, float z0, float x1, float y1, float z1,
                     const char *shader = "test/wall");
// A world entity holding the given brushes and keys.
std::string WorldEntity(const std::string &body);
// Six walls of the given thickness around the hollow (x0..x1, y0..y1, z0..z1).
std::string BoxRoomBrushes(float x0, float y0, float z0, float x1, float y1, float z1, float thickness = 16);
// A sealed room holding side x side square pillars on a 128-unit grid, their heights varied from 64 to 448
// under a 512 ceiling (the gaps over lower pillars let cells see far over them), with a light in the corner;
// shader on every side. Many portals of mixed shapes for the vis flow.
std::string PillarFieldMap(int side, const char *shader = "test/wall");
// Writes "fixture_base/scripts" with a shader list and shaders test/wall, test/detail, test/trans,
// test/hint, test/origin, test/areaportal, test/mixed (detail and structural), test/water,
// test/colorvolume; registers the folder and loads the shader scripts.
void LoadFixtureShaders();
// Clears the reader's tables (entities, planes, shaders, search paths) between tests.
void ResetReaderState();
