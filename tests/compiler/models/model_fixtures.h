// Test fixtures of the model library: byte builders for every format (a two-triangle quad with known
// coordinates, two frames where the format has frames, a named material) and an in-memory file hook.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/models/vemo.h"

typedef std::vector<unsigned char> Bytes;

// Appends numbers in either byte order; chunks are opened and closed with their length patched in.
struct ByteWriter
{
    Bytes bytes;
    bool bigEndian = false;

    void U8(unsigned value);
    void U16(unsigned value);
    void U32(uint32_t value);
    void F32(float value);
    void Text(const std::string &text, size_t fieldSize); // NUL-padded to fieldSize
    void Raw(const std::string &text);                    // the characters, then one NUL
    size_t Size() const
    {
        return bytes.size();
    }
    void PatchU32(size_t at, uint32_t value);
};

// The quad: corners (0,0,0) (64,0,0) (64,64,0) (0,64,0), triangles 0-1-2 and 0-2-3, coordinates (0,0) (1,0)
// (1,1) (0,1); frame 1 lies 32 units higher.
extern const float quadPositions[4][3];
extern const float quadTexCoords[4][2];
extern const int quadTriangles[2][3];
constexpr float QUAD_FRAME_RISE = 32;

Bytes Md3Quad(int numFrames = 2, int version = 15);
// Two model frames over one base frame: frame 0 the base alone, frame 1 with compressed deltas
// (137, 127, 117) on every vertex and table normal 1.
Bytes MdcQuad();
// The triangles' texture-coordinate indexes are given per corner (the quad's own indexes by default).
Bytes Md2Quad(const std::vector<std::array<int, 6>> &triangles = {});
Bytes FmQuad(const char *secondChunk = "skin", int headerVersion = 2);
// Group 0 holds the quad with material 0 ("metal"); extra groups (flag 2 when skipped) come first.
Bytes Ms3dQuad(int skippedGroupsBefore = 0, int version = 4, int extraGroupsAfter = 0);
// Object "quad" with material "Wood" (diffuse 10, 20, 30; map "wood.tga"), face material "Wood Dark".
Bytes ThreeDsQuad(int version = 3);
std::string AseQuad();
std::string ObjQuad();
// A TGA of type 2 (32 bits): pixel (x, y) from the top has red 10 * (x + y) and the given alpha.
Bytes TerrainTga(int width, int height, unsigned char alpha, bool topLeftOrigin = false,
                 bool runLength = false);
// LWO2 with one layer, the quad's points as LightWave (x, y, z) = (x, z, y) of the quad, two triangles of
// surface "quad_surf" and a TXUV map; quads instead of triangles when asked.
Bytes Lwo2Quad(bool quads = false, bool withColor = true);

// An in-memory file system behind the load-file hook, with counts of loads and releases.
struct MemoryFiles
{
    std::map<std::string, Bytes> files;
    int loads = 0, frees = 0;
    std::vector<std::string> messages; // "level: text"
};
extern MemoryFiles memoryFiles;
// Resets the files and counts and installs the hooks (runtime allocator, memory loader, message capture).
void InstallMemoryFiles();
void PutFile(const std::string &name, const Bytes &bytes);
void PutFile(const std::string &name, const std::string &text);
bool HasMessage(const std::string &part);

// Loads a model from bytes through the module list as VemoLoadModel does.
vemo_model_t *LoadFromBytes(const std::string &name, const Bytes &bytes, int frame = 0);
// All triangles of a model as position triples, each sorted and the list sorted (for comparing readers).
typedef std::array<std::array<float, 3>, 3> Triangle;
std::vector<Triangle> ModelTriangles(const vemo_model_t *model);
int ModelTriangleCount(const vemo_model_t *model);
