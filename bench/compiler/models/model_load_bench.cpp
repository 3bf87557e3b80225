// Model loading speed: a 100,000-triangle grid as OBJ text and as MD3, read by the model library and, side
// by side, by an independent reader (Debian's assimp) from the same bytes; counted in triangles per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/models/vemo.h"

#ifdef KR_HAVE_ASSIMP
#include <assimp/cimport.h>
#include <assimp/scene.h>
#endif

// Builds the same grid in memory as OBJ text and as MD3 bytes, then times how fast each reader
// turns those bytes into a model and frees it. Both builders number the vertexes row by row and
// split each quad along the same diagonal, so the formats describe the same triangles. The library
// runs go through one shared loop and the reference runs through another; no file is read, so disk
// speed plays no part.
constexpr int GRID_X = 250, GRID_Y = 200; // quads; two triangles each
constexpr int NUM_TRIANGLES = 2 * GRID_X * GRID_Y;
constexpr int NUM_VERTEXES = (GRID_X + 1) * (GRID_Y + 1);

// Zero-based vertex number, row by row. It holds only while the vertex loops run y outside and x
// inside, with GRID_X + 1 vertexes per row: Corner(0, 1) is 251.
static int Corner(int x, int y)
{
    return y * (GRID_X + 1) + x;
}

static std::string GridObj()
{
    std::string text = "g grid\n";
    char line[96];
    for (int y = 0; y <= GRID_Y; y++)
        for (int x = 0; x <= GRID_X; x++)
        {
            snprintf(line, sizeof(line), "v %d %d %d\n", x, y, (x * y) % 7);
            text += line;
        }
    for (int y = 0; y < GRID_Y; y++)
        for (int x = 0; x < GRID_X; x++)
        {
            // OBJ counts vertexes from 1, hence the + 1 on each corner. The first quad becomes "f
            // 1 2 253" and "f 1 253 252".
            snprintf(line, sizeof(line), "f %d %d %d\nf %d %d %d\n", Corner(x, y) + 1, Corner(x + 1, y) + 1,
                     Corner(x + 1, y + 1) + 1, Corner(x, y) + 1, Corner(x + 1, y + 1) + 1,
                     Corner(x, y + 1) + 1);
            text += line;
        }
    return text;
}

static void Put32(std::vector<unsigned char> *b, int32_t v)
{
    // Low byte first, as MD3 stores its numbers, whatever the host's byte order; the unsigned cast
    // keeps the shifts free of sign bits.
    for (int i = 0; i < 4; i++)
        b->push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}

static void Put16(std::vector<unsigned char> *b, int v)
{
    b->push_back(static_cast<unsigned char>(v));
    b->push_back(static_cast<unsigned char>(v >> 8));
}

static void PutText(std::vector<unsigned char> *b, const char *text, size_t field)
{
    // Fills exactly the field's width, padding with zeros. Text as long as the field gets no
    // terminator, which is what the 4-byte magic needs.
    for (size_t i = 0; i < field; i++)
        b->push_back(i < strlen(text) ? static_cast<unsigned char>(text[i]) : 0);
}

// One frame, one surface; the magic is given so the other reader can be handed its own.
static std::vector<unsigned char> GridMd3(const char *magic)
{
    std::vector<unsigned char> b;
    PutText(&b, magic, 4);
    Put32(&b, 15);
    PutText(&b, "grid", 64);
    // Flags, then the counts of frames, tags, surfaces and skins, then their offsets. The header
    // takes 108 bytes and the single frame 56; with no tags, the surface starts at 164, the same
    // offset as the tags.
    for (int32_t v : {0, 1, 0, 1, 0, 108, 108 + 56, 108 + 56})
        Put32(&b, v);
    size_t endAt = b.size();
    Put32(&b, 0);
    PutText(&b, "", 56);
    size_t surface = b.size();
    // Offsets within a surface count from its own start, and the blocks below must be written in
    // this order and size: 12 bytes per triangle, 68 for the shader (name and index), then 8 per
    // vertex for texture coordinates and 8 for position with normal. ofsShaders comes to 108 +
    // 1,200,000 = 1,200,108.
    int32_t ofsTris = 108, ofsShaders = ofsTris + 12 * NUM_TRIANGLES, ofsSt = ofsShaders + 68;
    int32_t ofsXyz = ofsSt + 8 * NUM_VERTEXES, ofsEnd = ofsXyz + 8 * NUM_VERTEXES;
    PutText(&b, magic, 4);
    PutText(&b, "grid", 64);
    for (int32_t v : {0, 1, 1, NUM_VERTEXES, NUM_TRIANGLES, ofsTris, ofsShaders, ofsSt, ofsXyz, ofsEnd})
        Put32(&b, v);
    for (int y = 0; y < GRID_Y; y++)
        for (int x = 0; x < GRID_X; x++)
            for (int32_t v : {Corner(x, y), Corner(x + 1, y), Corner(x + 1, y + 1), Corner(x, y),
                              Corner(x + 1, y + 1), Corner(x, y + 1)})
                Put32(&b, v);
    PutText(&b, "textures/grid", 64);
    Put32(&b, 0);
    for (int v = 0; v < 2 * NUM_VERTEXES; v++)
        Put32(&b, 0);
    for (int y = 0; y <= GRID_Y; y++)
        for (int x = 0; x <= GRID_X; x++)
        {
            // MD3 positions are 16-bit steps of 1/64 unit, so scaling by 64 gives the OBJ
            // coordinates. The largest, 250 * 64 = 16,000, still fits.
            Put16(&b, x * 64);
            Put16(&b, y * 64);
            Put16(&b, (x * y) % 7 * 64);
            Put16(&b, 0);
        }
    // The file's end offset was left as 0 in the header; 164 + 2,007,392 = 2,007,556 now goes in
    // its place.
    int32_t total = static_cast<int32_t>(surface) + ofsEnd;
    memcpy(&b[endAt], &total, 4);
    return b;
}

static const vemo_module_t *ModuleFor(const char *extension)
{
    // The list ends with a null entry. Only a module's first extension is compared, and null comes
    // back when none matches.
    for (const vemo_module_t *const *m = VemoModuleList(nullptr); *m; m++)
        if (!strcmp((*m)->extensions[0], extension))
            return *m;
    return nullptr;
}

static void LoadWithLibrary(benchmark::State &state, const char *name, const unsigned char *data, size_t size)
{
    const vemo_module_t *module = ModuleFor(strrchr(name, '.') + 1);
    for (auto _ : state)
    {
        vemo_model_t *model = VemoTryModule(module, name, 0, data, static_cast<int>(size));
        // Checking for 300,000 indexes keeps a partial load from passing as a fast one.
        if (!model || VemoSurfaceIndexCount(VemoModelSurfaceAt(model, 0)) != 3 * NUM_TRIANGLES)
            state.SkipWithError("the grid did not load");
        VemoFreeModel(model);
    }
    state.SetItemsProcessed(state.iterations() * NUM_TRIANGLES);
}

static void BM_ObjLibrary(benchmark::State &state)
{
    // Static, because the benchmark function may be called several times: the text is built once,
    // outside the timed loop.
    static const std::string obj = GridObj();
    LoadWithLibrary(state, "grid.obj", reinterpret_cast<const unsigned char *>(obj.data()), obj.size());
}
BENCHMARK(BM_ObjLibrary)->Unit(benchmark::kMillisecond);

static void BM_Md3Library(benchmark::State &state)
{
    static const std::vector<unsigned char> md3 = GridMd3("XMD3");
    LoadWithLibrary(state, "grid.md3", md3.data(), md3.size());
}
BENCHMARK(BM_Md3Library)->Unit(benchmark::kMillisecond);

#ifdef KR_HAVE_ASSIMP
static void LoadWithReference(benchmark::State &state, const char *hint, const void *data, size_t size)
{
    for (auto _ : state)
    {
        const aiScene *scene =
            aiImportFileFromMemory(static_cast<const char *>(data), static_cast<unsigned>(size), 0, hint);
        if (!scene || scene->mNumMeshes < 1)
            state.SkipWithError("the reference reader refused the grid");
        aiReleaseImport(scene);
    }
    state.SetItemsProcessed(state.iterations() * NUM_TRIANGLES);
}

static void BM_ObjReference(benchmark::State &state)
{
    static const std::string obj = GridObj();
    LoadWithReference(state, "obj", obj.data(), obj.size());
}
BENCHMARK(BM_ObjReference)->Unit(benchmark::kMillisecond);

// The reference reader knows MD3 by other magic bytes.
static void BM_Md3Reference(benchmark::State &state)
{
    static const std::vector<unsigned char> md3 = GridMd3("\x49\x44\x50\x33");
    LoadWithReference(state, "md3", md3.data(), md3.size());
}
BENCHMARK(BM_Md3Reference)->Unit(benchmark::kMillisecond);
#endif
