// Test support: MD3 and MD4 model files written byte by byte from the formats' field tables,
// with the offsets of their parts so tests can corrupt one field at a time.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct test_md3_tag_t
{
    std::string name;
    std::array<float, 3> origin;
    std::array<std::array<float, 3>, 3> axis;
};

struct test_md3_surface_t
{
    std::string name = "body";
    int numVerts = 3;
    int numTriangles = 1;
    std::vector<std::string> shaders = {"models/test/skin"};
    // When set: every frame's vertex positions and the triangles (counts must agree); else the
    // writer's own pattern.
    std::vector<std::array<float, 3>> xyz;
    std::vector<std::array<int, 3>> triangles;
};

struct test_md3_t
{
    int version = 15;
    int numFrames = 1;
    std::vector<test_md3_surface_t> surfaces = {test_md3_surface_t()};
    std::vector<std::vector<test_md3_tag_t>> tags; // per frame, each frame the same count
    // Frame f's bounds are (-1 - f) to (1 + f) times these.
    std::array<float, 3> halfSize = {8, 8, 16};
};

struct test_md4_surface_t
{
    std::string name = "body";
    std::string shader = "models/test/skin";
    int numVerts = 3;
    int numTriangles = 1;
    int weightsPerVertex = 1;
};

struct test_md4_t
{
    int version = 1;
    int numFrames = 1;
    int numBones = 2;
    std::vector<std::vector<test_md4_surface_t>> lods = {{test_md4_surface_t()}};
};

// Where the parts of a written file start.
struct test_model_layout_t
{
    int ofsFrames = 0;
    int ofsTags = 0;                  // MD3
    std::vector<int> lodOffsets;      // MD4
    std::vector<int> surfaceOffsets;  // in file order
    std::vector<int> triangleOffsets; // absolute, one per surface
};

std::string TestModel_WriteMD3(const test_md3_t &model, test_model_layout_t *layout = nullptr);
std::string TestModel_WriteMD4(const test_md4_t &model, test_model_layout_t *layout = nullptr);

// Overwrites the 32-bit little-endian word at offset.
void TestModel_PutInt(std::string *file, int offset, int32_t value);
int32_t TestModel_GetInt(const std::string &file, int offset);
