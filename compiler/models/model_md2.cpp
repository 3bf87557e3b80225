// MD2 module: the older vertex-animated models, one frame with vertices split by texture coordinate.
#include "compiler/models/md2_mesh.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Describes a file with a flat header of 32-bit words to the shared mesh builder. LoadMd2 repeats
// the CanLoadMd2 check, copies counts and sizes with HeaderWord, and lets Part turn each stored
// offset into a pointer and a byte limit. Md2BuildModel then makes the model from that
// description, whose pointers refer into the caller's buffer.
constexpr int MD2_MIN_SIZE = 136;
constexpr int MD2_VERSION = 8;

static int CanLoadMd2(const char *, const unsigned char *buffer, int size)
{
    return VemoCheckMagic(buffer, size, MD2_MIN_SIZE, "XMD2", MD2_VERSION);
}

// Header words after magic and version, in file order.
enum
{
    // Words 0 and 1 hold the magic and version, so the numbering starts at 2; MD2H_FRAMES comes
    // out as word 10, at byte 40.
    MD2H_SKIN_WIDTH = 2,
    MD2H_SKIN_HEIGHT,
    MD2H_FRAME_SIZE,
    MD2H_SKINS,
    MD2H_VERTEXES,
    MD2H_TEXCOORDS,
    MD2H_TRIANGLES,
    // Not read by this loader, but it keeps the words after it at their right numbers.
    MD2H_GL_COMMANDS,
    MD2H_FRAMES,
    MD2H_OFS_SKINS,
    MD2H_OFS_TEXCOORDS,
    MD2H_OFS_TRIANGLES,
    MD2H_OFS_FRAMES,
};

// Does no bounds check of its own, so the header must have been checked first.
static int32_t HeaderWord(const unsigned char *buffer, int word)
{
    return VemoReadS32(buffer + 4 * word);
}

// Points a mesh part at its offset; an offset outside the file leaves no bytes for it.
static const unsigned char *Part(const unsigned char *buffer, int size, int word, long long *bytes)
{
    // What is left of the file is a limit and not the part's true length: offset 200 in 1000 bytes
    // gives 800. An offset equal to the size gives 0, which stays distinct from the -1 of a bad
    // offset.
    int32_t offset = HeaderWord(buffer, word);
    if (offset < 0 || offset > size)
    {
        *bytes = -1;
        return buffer;
    }
    *bytes = size - offset;
    return buffer + offset;
}

static vemo_model_t *LoadMd2(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    if (CanLoadMd2(fileName, buffer, size) != VEMO_CAN_LOAD)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "%s is not an MD2 File!", fileName ? fileName : "");
        return nullptr;
    }
    md2_mesh_t mesh = {};
    mesh.format = "MD2";
    mesh.numFrames = HeaderWord(buffer, MD2H_FRAMES);
    mesh.skinWidth = HeaderWord(buffer, MD2H_SKIN_WIDTH);
    mesh.skinHeight = HeaderWord(buffer, MD2H_SKIN_HEIGHT);
    mesh.frameSize = HeaderWord(buffer, MD2H_FRAME_SIZE);
    mesh.numSkins = HeaderWord(buffer, MD2H_SKINS);
    mesh.numVertexes = HeaderWord(buffer, MD2H_VERTEXES);
    mesh.numTexCoords = HeaderWord(buffer, MD2H_TEXCOORDS);
    mesh.numTriangles = HeaderWord(buffer, MD2H_TRIANGLES);
    mesh.skins = Part(buffer, size, MD2H_OFS_SKINS, &mesh.skinsSize);
    mesh.texCoords = Part(buffer, size, MD2H_OFS_TEXCOORDS, &mesh.texCoordsSize);
    mesh.triangles = Part(buffer, size, MD2H_OFS_TRIANGLES, &mesh.trianglesSize);
    mesh.frames = Part(buffer, size, MD2H_OFS_FRAMES, &mesh.framesSize);
    return Md2BuildModel(&mesh, fileName, frame);
}

const vemo_module_t vemoModuleMd2 = {
    "0.875", "Kravo 2 MD2", "", "", {"md2", nullptr, nullptr, nullptr}, CanLoadMd2, LoadMd2,
};
