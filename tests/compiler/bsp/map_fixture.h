// Test fixtures of the BSP stage: map source texts (boxes, rooms) and a shader folder with surface parameters.
#pragma once
#include <string>

// Writes text to a file in the working directory (atomically: tests may run side by side).
void WriteTextFile(const char *path, const std::string &text);
// A file name of the running test with the extension (".map"), unique among the program's tests.
std::string TestFileName(const char *extension);
// One old-form axial box brush: six sides, three points each, the shader on every side.
std::string BoxBrush(float x0, float y0, float z0, float x1, float y1, float z1, const char *shader = "test/wall");
// A world entity holding the given brushes and keys.
std::string WorldEntity(const std::string &body);
// Six walls of the given thickness around the hollow (x0..x1, y0..y1, z0..z1).
std::string BoxRoomBrushes(float x0, float y0, float z0, float x1, float y1, float z1, float thickness = 16);
// Writes "fixture_base/scripts" with a shader list and shaders test/wall, test/detail, test/trans,
// test/hint, test/origin, test/areaportal, test/mixed (detail and structural), test/water,
// test/colorvolume; registers the folder and loads the shader scripts.
void LoadFixtureShaders();
// Clears the reader's tables (entities, planes, shaders, search paths) between tests.
void ResetReaderState();
