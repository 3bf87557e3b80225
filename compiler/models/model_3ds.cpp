// 3DS module: objects of the editor chunk become surfaces, its materials shaders.
#include <cstring>

#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Walks the nested chunks of a 3DS file and fills a model as it meets them. Control goes from
// Load3ds through ReadMain to ReadChunks, which calls itself for chunks that hold others and hands
// lists, names and colours to small readers. These share one reader_3ds_t: an object chunk sets
// the current surface and a material chunk the current shader, and later chunks write to whichever
// was set last. Vertex lists must come before the faces that name them, since the face indexes are
// checked against the last vertex count. Any reader that returns false makes the whole load fail.
constexpr int CHUNK_HEAD = 6;
constexpr int MAX_CHUNK_DEPTH = 16; // the format nests five deep; more is a damaged or hostile file
constexpr int MAX_3DS_NAME = 255;

// The usual nesting is main > editor > object > mesh > vertexes, faces and texcoords, with the
// face material inside faces, and editor > material > name, diffuse and texture map > map file.
// ReadChunks does not enforce this: it acts on an id at whatever level it turns up.
enum
{
    CHUNK_MAIN = 0x4D4D,
    CHUNK_VERSION = 0x0002,
    CHUNK_COLOR_FLOAT = 0x0010,
    CHUNK_COLOR_BYTE = 0x0011,
    CHUNK_COLOR_BYTE_GAMMA = 0x0012,
    CHUNK_COLOR_FLOAT_GAMMA = 0x0013,
    CHUNK_EDITOR = 0x3D3D,
    CHUNK_OBJECT = 0x4000,
    CHUNK_MESH = 0x4100,
    CHUNK_VERTEXES = 0x4110,
    CHUNK_FACES = 0x4120,
    CHUNK_FACE_MATERIAL = 0x4130,
    CHUNK_TEXCOORDS = 0x4140,
    CHUNK_MATERIAL = 0xAFFF,
    CHUNK_MATERIAL_NAME = 0xA000,
    CHUNK_DIFFUSE = 0xA020,
    CHUNK_TEXTURE_MAP = 0xA200,
    CHUNK_MAP_FILE = 0xA300,
};

// The buffer is borrowed from the caller. surface and shader start null and stay set after their
// chunk ends, so the readers test them before use.
struct reader_3ds_t
{
    const unsigned char *buffer;
    int size;
    vemo_model_t *model;
    vemo_surface_t *surface; // set by each object chunk
    vemo_shader_t *shader;   // set by each material chunk
    int numVertexes;         // of the current object's vertex list
};

// The size is tested against the head first, so that the length at byte 2 and the id at byte 0 can
// be read. A file longer than its main chunk passes; the bytes after it are not read.
static int CanLoad3ds(const char *, const unsigned char *buffer, int size)
{
    if (!buffer || size < CHUNK_HEAD || size < VemoReadS32(buffer + 2))
        return VEMO_TOO_SMALL;
    return VemoReadU16(buffer) == CHUNK_MAIN ? VEMO_CAN_LOAD : VEMO_WRONG_IDENT;
}

// A NUL-terminated text inside [position, end), at most 255 characters; false when it runs on.
static bool ReadText(const reader_3ds_t *r, int *position, int end, char text[MAX_3DS_NAME + 1])
{
    int length = 0;
    while (*position + length < end && r->buffer[*position + length])
        length++;
    // Reaching end means no NUL was found. On failure position stays put; on success it moves past
    // the NUL, so "wall" at 100 leaves it at 105, where an object's inner chunks begin.
    if (*position + length >= end || length > MAX_3DS_NAME)
        return false;
    memcpy(text, r->buffer + *position, static_cast<size_t>(length));
    text[length] = 0;
    *position += length + 1;
    return true;
}

// A uint16 count and that many records of recordSize inside [position, end); -1 when they do not fit.
static int CountedList(const reader_3ds_t *r, int position, int end, int recordSize)
{
    // An empty list gives 0, which is valid and distinct from -1. The largest count, 65535, times
    // 12 bytes is 786420, so the callers' offsets stay well inside int.
    if (end - position < 2)
        return -1;
    int count = VemoReadU16(r->buffer + position);
    return VemoSpanFits(end, position + 2, count, recordSize) ? count : -1;
}

// A chunk head at position inside [.., end): at least its own 6 bytes and ending inside end.
static bool ReadChunkHead(const reader_3ds_t *r, int position, int end, int *id, int32_t *length)
{
    if (end - position < CHUNK_HEAD)
        return false;
    *id = VemoReadU16(r->buffer + position);
    *length = VemoReadS32(r->buffer + position + 2);
    // The lower bound makes the callers' loops advance; a length of 0 would keep them on the same
    // chunk forever. The upper bound compares with end - position because position + length could
    // overflow for a huge length.
    return *length >= CHUNK_HEAD && *length <= end - position;
}

static bool ReadVertexes(reader_3ds_t *r, int position, int end)
{
    int count = CountedList(r, position, end, 12);
    if (count < 0)
        return false;
    // Set even when no surface is open. ReadFaces relies on it, so a face list with entries that
    // comes before its vertex list is refused.
    r->numVertexes = count;
    for (int i = 0; i < count && r->surface; i++)
    {
        const unsigned char *v = r->buffer + position + 2 + 12 * i;
        vec3_t xyz = {VemoReadFloat(v), VemoReadFloat(v + 4), VemoReadFloat(v + 8)};
        VemoSurfaceSetPosition(r->surface, i, xyz);
        VemoSurfaceSetColor(r->surface, 0, i, vemoWhite);
    }
    return true;
}

static bool ReadChunks(reader_3ds_t *r, int position, int end, int depth);

static bool ReadFaces(reader_3ds_t *r, int position, int end, int depth)
{
    int count = CountedList(r, position, end, 8);
    if (count < 0)
        return false;
    // A face is four 16-bit words, of which the first three are indexes. Words 10, 11, 12 become
    // the triangle 10, 12, 11, which turns its winding around; the fourth word is skipped.
    static const int order[3] = {0, 2, 1}; // stored a, c, b
    for (int i = 0; i < count && r->surface; i++)
    {
        const unsigned char *face = r->buffer + position + 2 + 8 * i;
        for (int k = 0; k < 3; k++)
        {
            int index = VemoReadU16(face + 2 * order[k]);
            if (index >= r->numVertexes)
                return false;
            VemoSurfaceSetIndex(r->surface, 3 * i + k, index);
        }
    }
    // Chunks such as the face material follow the list inside the same chunk. With 2 faces they
    // begin 18 bytes after the count; when nothing follows, position equals end and ReadChunks
    // succeeds at once.
    return ReadChunks(r, position + 2 + 8 * count, end, depth + 1);
}

static bool ReadFaceMaterial(reader_3ds_t *r, int position, int end)
{
    char name[MAX_3DS_NAME + 1];
    if (!ReadText(r, &position, end, name))
        return false;
    // Material names are cut in the same way when they are read, so both sides of the lookup
    // agree. The shader goes to the whole surface; the face list after the name is not read. A
    // missing shader only warns.
    VemoCutAtSpace(name);
    vemo_shader_t *shader = VemoFindShader(r->model, name, 1);
    if (shader && r->surface)
        VemoSurfaceSetShader(r->surface, shader);
    else
        VemoPrintf(VEMO_PRINT_WARNING, "3DS mesh is missing shader name");
    return true;
}

static bool ReadTexCoords(reader_3ds_t *r, int position, int end)
{
    int count = CountedList(r, position, end, 8);
    if (count < 0)
        return false;
    for (int i = 0; i < count && r->surface; i++)
    {
        const unsigned char *uv = r->buffer + position + 2 + 8 * i;
        // The vertical coordinate is negated: 0.25 becomes -0.25, which on a repeating texture is
        // the same row as 0.75.
        vec2_t st = {VemoReadFloat(uv), -VemoReadFloat(uv + 4)};
        VemoSurfaceSetTexCoord(r->surface, 0, i, st);
    }
    return true;
}

// The diffuse colour lies in a colour chunk nested inside; the first one found gives R, G, B, alpha 255.
static bool ReadDiffuse(reader_3ds_t *r, int position, int end)
{
    // Fewer than six bytes left over end the search without an error, and a diffuse chunk with no
    // usable colour leaves the shader as it was.
    while (end - position >= CHUNK_HEAD)
    {
        int id;
        int32_t length;
        if (!ReadChunkHead(r, position, end, &id, &length))
            return false;
        const unsigned char *data = r->buffer + position + CHUNK_HEAD;
        uint8_t color[4] = {0, 0, 0, 255};
        // The length is tested along with the id, so a colour chunk too short for its three
        // components is skipped like an unknown one.
        if ((id == CHUNK_COLOR_BYTE || id == CHUNK_COLOR_BYTE_GAMMA) && length >= CHUNK_HEAD + 3)
            memcpy(color, data, 3);
        else if ((id == CHUNK_COLOR_FLOAT || id == CHUNK_COLOR_FLOAT_GAMMA) && length >= CHUNK_HEAD + 12)
            for (int i = 0; i < 3; i++)
                color[i] = VemoFloatToByte(VemoReadFloat(data + 4 * i) * 255.0);
        else
        {
            position += length;
            continue;
        }
        if (r->shader)
            VemoShaderSetDiffuse(r->shader, color);
        return true;
    }
    return true;
}

// The chunks of one level, from position up to end; every chunk must be at least its head and end inside.
static bool ReadChunks(reader_3ds_t *r, int position, int end, int depth)
{
    // ReadMain starts at depth 1, so at most 16 levels run at once. Each holds a 256-byte text on
    // the stack, about 4 KB in all.
    if (depth > MAX_CHUNK_DEPTH)
        return false;
    while (position < end)
    {
        int id;
        int32_t length;
        if (!ReadChunkHead(r, position, end, &id, &length))
            return false;
        int data = position + CHUNK_HEAD, chunkEnd = position + length;
        bool ok = true;
        char text[MAX_3DS_NAME + 1];
        switch (id)
        {
        case CHUNK_OBJECT:
            ok = ReadText(r, &data, chunkEnd, text);
            if (ok)
            {
                r->surface = VemoStartSurface(r->model, text);
                // Without this reset, the new object's faces could be checked against the previous
                // object's vertex count.
                r->numVertexes = 0;
                ok = r->surface && ReadChunks(r, data, chunkEnd, depth + 1);
            }
            break;
        case CHUNK_MESH:
        case CHUNK_TEXTURE_MAP:
            ok = ReadChunks(r, data, chunkEnd, depth + 1);
            break;
        case CHUNK_VERTEXES:
            ok = ReadVertexes(r, data, chunkEnd);
            break;
        case CHUNK_FACES:
            ok = ReadFaces(r, data, chunkEnd, depth);
            break;
        case CHUNK_FACE_MATERIAL:
            ok = ReadFaceMaterial(r, data, chunkEnd);
            break;
        case CHUNK_TEXCOORDS:
            ok = ReadTexCoords(r, data, chunkEnd);
            break;
        case CHUNK_MATERIAL:
            r->shader = VemoCreateShader(r->model);
            ok = r->shader && ReadChunks(r, data, chunkEnd, depth + 1);
            break;
        case CHUNK_MATERIAL_NAME:
        case CHUNK_MAP_FILE:
            ok = ReadText(r, &data, chunkEnd, text);
            // The name is cut at a space to match the face material lookup, while the map path is
            // kept whole.
            if (ok && r->shader && id == CHUNK_MATERIAL_NAME)
            {
                VemoCutAtSpace(text);
                VemoShaderSetName(r->shader, text);
            }
            else if (ok && r->shader)
                VemoShaderSetMapName(r->shader, text);
            break;
        case CHUNK_DIFFUSE:
            ok = ReadDiffuse(r, data, chunkEnd);
            break;
        default:
            break;
        }
        if (!ok)
            return false;
        // The next chunk is found from the length in the head, not from how far a reader got, so
        // unread data at a chunk's end and unknown ids are passed over.
        position = chunkEnd;
    }
    return true;
}

// Main level: the version and the editor chunk; everything else is skipped.
static bool ReadMain(reader_3ds_t *r, int end)
{
    int position = CHUNK_HEAD;
    while (position < end)
    {
        int id;
        int32_t length;
        if (!ReadChunkHead(r, position, end, &id, &length))
            return false;
        // The length is tested before the version word is read. Version 4 gives a warning and
        // loading goes on.
        if (id == CHUNK_VERSION && length >= CHUNK_HEAD + 2 &&
            VemoReadU16(r->buffer + position + CHUNK_HEAD) == 4)
            VemoPrintf(VEMO_PRINT_WARNING, "3DS version is 4. Model might load incorrectly.");
        else if (id == CHUNK_EDITOR && !ReadChunks(r, position + CHUNK_HEAD, position + length, 1))
            return false;
        position += length;
    }
    return true;
}

static vemo_model_t *Load3ds(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    if (CanLoad3ds(fileName, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    reader_3ds_t r = {buffer, size, VemoStartModel(fileName, frame, 1), nullptr, nullptr, 0};
    if (!r.model)
        return nullptr;
    int32_t mainLength = VemoReadS32(buffer + 2);
    // CanLoad3ds has already shown that the length does not exceed size, but a length below 6,
    // even a negative one, passes there and is refused here.
    if (mainLength < CHUNK_HEAD || !ReadMain(&r, mainLength))
        return VemoRefuseDamaged(r.model, "3DS", fileName, "chunks");
    return r.model;
}

const vemo_module_t vemoModule3ds = {
    "0.86-b", "3DS binary", "", "", {"3ds", nullptr, nullptr, nullptr}, CanLoad3ds, Load3ds,
};
