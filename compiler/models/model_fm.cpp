// FM module: the MD2 mesh held in five named, versioned chunks.
#include <cstring>

#include "compiler/models/md2_mesh.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Reads a mesh that is stored as five chunks in a fixed order, each a 40-byte head followed by its
// data. WalkChunks does the checking for both entry points: CanLoadFm runs it silently as a probe,
// and LoadFm runs it again with messages on and collects where each chunk's data lies. LoadFm then
// copies the header words and the four other chunks into an md2_mesh_t and leaves the model
// building to Md2BuildModel. The chunk pointers refer into the caller's buffer, so it must outlive
// the load.
constexpr int FM_CHUNK_HEAD = 40; // name[32], version, data size
constexpr int FM_CHUNKS = 5;

struct fm_chunk_rule_t
{
    const char *name;
    int version;
    const char *identMessage;
    const char *versionMessage;
};

static const fm_chunk_rule_t fmChunks[FM_CHUNKS] = {
    {"header", 2, "FM Header Ident incorrect\n", "FM Header Version incorrect\n"},
    {"skin", 1, "FM Skin Ident incorrect\n", "FM Skin Version incorrect\n"},
    {"st coord", 1, "FM ST Ident incorrect\n", "FM ST Version incorrect\n"},
    {"tris", 1, "FM Tri Ident incorrect\n", "FM Tri Version incorrect\n"},
    {"frames", 1, "FM Frame Ident incorrect\n", "FM Frame Version incorrect\n"},
};

struct fm_chunk_t
{
    const unsigned char *data;
    long long size;
};

// Walks the five chunk heads; answers a can-load code and, with chunks, where each chunk's data lies.
static int WalkChunks(const unsigned char *buffer, int size, fm_chunk_t *chunks, bool printReason)
{
    // Held in 64 bits so that adding a head and a 32-bit data size cannot wrap before the sum is
    // checked.
    long long position = 0;
    for (int i = 0; i < FM_CHUNKS; i++)
    {
        if (!VemoSpanFits(size, position, 1, FM_CHUNK_HEAD))
            return VEMO_TOO_SMALL;
        const unsigned char *head = buffer + position;
        // The comparison includes the terminating zero, so a longer name that merely starts with
        // "skin" is refused.
        if (strncmp(reinterpret_cast<const char *>(head), fmChunks[i].name, 32))
        {
            if (printReason)
                VemoPrintf(VEMO_PRINT_WARNING, "%s", fmChunks[i].identMessage);
            return VEMO_WRONG_IDENT;
        }
        if (VemoReadS32(head + 32) != fmChunks[i].version)
        {
            if (printReason)
                VemoPrintf(VEMO_PRINT_WARNING, "%s", fmChunks[i].versionMessage);
            return VEMO_WRONG_VERSION;
        }
        int32_t dataSize = VemoReadS32(head + 36);
        position += FM_CHUNK_HEAD;
        // The size is signed in the file, and a negative one would move the walk backwards. With
        // 36 data bytes in the first chunk, the data spans 40 to 75 and the next head starts at
        // 76.
        if (dataSize < 0 || !VemoSpanFits(size, position, dataSize, 1))
            return VEMO_TOO_SMALL;
        if (chunks)
            chunks[i] = {buffer + position, dataSize};
        position += dataSize;
    }
    return VEMO_CAN_LOAD;
}

static int CanLoadFm(const char *, const unsigned char *buffer, int size)
{
    if (!buffer)
        return VEMO_TOO_SMALL;
    return WalkChunks(buffer, size, nullptr, false);
}

static vemo_model_t *LoadFm(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    fm_chunk_t chunks[FM_CHUNKS];
    if (!buffer || WalkChunks(buffer, size, chunks, true) != VEMO_CAN_LOAD)
        return nullptr;
    // The last word read below starts at byte 32, so 36 bytes are the least that hold it.
    if (chunks[0].size < 36)
        return VemoRefuseDamaged(nullptr, "FM", fileName, "header chunk");
    const unsigned char *h = chunks[0].data;
    md2_mesh_t mesh = {};
    mesh.format = "FM";
    mesh.numFrames = VemoReadS32(h + 32);
    mesh.skinWidth = VemoReadS32(h);
    mesh.skinHeight = VemoReadS32(h + 4);
    mesh.frameSize = VemoReadS32(h + 8);
    mesh.numSkins = VemoReadS32(h + 12);
    mesh.numVertexes = VemoReadS32(h + 16);
    mesh.numTexCoords = VemoReadS32(h + 20);
    mesh.numTriangles = VemoReadS32(h + 24);
    mesh.skins = chunks[1].data;
    mesh.skinsSize = chunks[1].size;
    mesh.texCoords = chunks[2].data;
    mesh.texCoordsSize = chunks[2].size;
    mesh.triangles = chunks[3].data;
    mesh.trianglesSize = chunks[3].size;
    mesh.frames = chunks[4].data;
    mesh.framesSize = chunks[4].size;
    return Md2BuildModel(&mesh, fileName, frame);
}

const vemo_module_t vemoModuleFm = {
    "0.85", "Morvane 2 FM", "", "", {"fm", nullptr, nullptr, nullptr}, CanLoadFm, LoadFm,
};
