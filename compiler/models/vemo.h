// Model library: models, shaders and surfaces, the hooks, the loader and the helpers the format modules
// share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/vec3.h"

// The library's own message levels; kr3map's print levels number differently and the compiler's
// print hook translates.
enum vemo_print_level_t
{
    VEMO_PRINT_NORMAL = 0,
    VEMO_PRINT_VERBOSE = 1,
    VEMO_PRINT_WARNING = 2,
    VEMO_PRINT_ERROR = 3,
    VEMO_PRINT_FATAL = 4,
};

// Can-load answers shared by every format module.
enum
{
    VEMO_CAN_LOAD = 0,
    VEMO_NO_TELLTALE = 1,   // text formats: nothing of the format found
    VEMO_WRONG_IDENT = 2,   // magic, chunk name or first keyword
    VEMO_WRONG_VERSION = 3, //
    VEMO_TOO_SMALL = 4,     //
    VEMO_NO_MEMORY = 5,     // working memory could not be allocated
};

constexpr int VEMO_SURFACE_TRIANGLES = 1; // the only surface kind modules make and readers accept

constexpr int VEMO_SHADER_STEP = 16;
constexpr int VEMO_SURFACE_STEP = 16;
constexpr int VEMO_VERTEX_STEP = 1024;
constexpr int VEMO_SET_STEP = 8;
constexpr int VEMO_INDEX_STEP = 1024;
constexpr int VEMO_FACE_NORMAL_STEP = 256;
constexpr int VEMO_MAX_RECORDS = 1 << 26; // no count may grow past this (keeps every size in range)

constexpr float VEMO_BOUNDS_CLEAR = 999999.0f;

typedef uint8_t vemo_color_t[4];

struct vemo_model_t;
struct vemo_module_t;

struct vemo_shader_t
{
    vemo_model_t *model; // may be none
    char *name;
    char *mapName; // the texture image the file names
    uint8_t ambient[4];
    uint8_t diffuse[4]; // 255, 255, 255, 1 by default
    uint8_t specular[4];
    float transparency; // 0..1
    float shininess;    // 0..127
};

struct vemo_surface_t
{
    vemo_model_t *model; // may be none
    int32_t kind;
    char *name;
    vemo_shader_t *shader;
    int32_t numVertexes, maxVertexes;
    vec3_t *positions;
    vec3_t *normals;
    int32_t *smoothing;
    int32_t numTexCoordSets, maxTexCoordSets;
    float **texCoords; // per set: s, t per vertex, sized to maxVertexes
    int32_t numColorSets, maxColorSets;
    uint8_t **colors; // per set: R, G, B, A per vertex, sized to maxVertexes
    int32_t numIndexes, maxIndexes;
    int32_t *indexes; // three per triangle
    int32_t numFaceNormals, maxFaceNormals;
    vec3_t *faceNormals;
    int32_t groupKey; // VemoAddTriangle collects triangles of one key and shader here
};

struct vemo_model_t
{
    char *name;
    char *fileName; // the remap file is found from it
    int32_t frame;
    int32_t numFrames;
    vec3_t mins, maxs;
    int32_t numShaders, maxShaders;
    vemo_shader_t **shaders;
    int32_t numSurfaces, maxSurfaces;
    vemo_surface_t **surfaces;
    const vemo_module_t *module;
};

// can-load: 0 accepts; load: a new model or none.
typedef int (*vemo_can_load_t)(const char *fileName, const unsigned char *buffer, int size);
typedef vemo_model_t *(*vemo_load_t)(const char *fileName, int frame, const unsigned char *buffer, int size);

struct vemo_module_t
{
    const char *version;
    const char *displayName;
    const char *author;
    const char *notice;
    const char *extensions[4]; // the first is used
    vemo_can_load_t canLoad;
    vemo_load_t load;
};

// Hooks; each ignores a null routine and keeps the previous one.
typedef void *(*vemo_alloc_hook_t)(size_t size);
typedef void (*vemo_free_hook_t)(void *block);
typedef void (*vemo_load_file_hook_t)(const char *name, unsigned char **buffer,
                                      int *size); // size < 0: failed
typedef void (*vemo_free_file_hook_t)(void *buffer);
typedef void (*vemo_print_hook_t)(vemo_print_level_t level, const char *text);

int VemoLibraryInit();
void VemoHookAlloc(vemo_alloc_hook_t hook);
void VemoHookFree(vemo_free_hook_t hook);
void VemoHookLoadFile(vemo_load_file_hook_t hook);
void VemoHookFreeFile(vemo_free_file_hook_t hook);
void VemoHookPrint(vemo_print_hook_t hook);
// Back to the defaults (runtime allocator, no loader, no sink); for tests.
void VemoResetHooks();

// Records. Every operation tolerates null records and answers none or 0.
vemo_model_t *VemoCreateModel();
void VemoFreeModel(vemo_model_t *model);
vemo_shader_t *VemoCreateShader(vemo_model_t *model);
vemo_surface_t *VemoCreateSurface(vemo_model_t *model);
int VemoSurfaceResize(vemo_surface_t *surface, int numVertexes, int numTexCoordSets, int numColorSets,
                      int numIndexes, int numFaceNormals);
vemo_shader_t *VemoFindShader(vemo_model_t *model, const char *name, int caseSensitive);
// One triangle with three new vertices, into the model's surface of this shader and key (made when missing).
// texCoords[k] and colors[k] hold corner k's sets.
void VemoAddTriangle(vemo_model_t *model, const vec3_t positions[3], const vec3_t normals[3],
                     int numTexCoordSets, const vec2_t *const texCoords[3], int numColorSets,
                     const vemo_color_t *const colors[3], vemo_shader_t *shader, const int32_t smoothing[3],
                     int groupKey);

// Setters: a null record or data, or a negative position, does nothing; the surface grows to fit.
void VemoModelSetName(vemo_model_t *model, const char *name);
void VemoModelSetFileName(vemo_model_t *model, const char *name);
void VemoModelSetFrame(vemo_model_t *model, int frame);
vemo_model_t *VemoModelSetFrameCount(vemo_model_t *model, int numFrames);
void VemoShaderSetName(vemo_shader_t *shader, const char *name);
void VemoShaderSetMapName(vemo_shader_t *shader, const char *name);
void VemoShaderSetAmbient(vemo_shader_t *shader, const uint8_t color[4]);
void VemoShaderSetDiffuse(vemo_shader_t *shader, const uint8_t color[4]);
void VemoShaderSetSpecular(vemo_shader_t *shader, const uint8_t color[4]);
void VemoShaderSetTransparency(vemo_shader_t *shader, float value);
void VemoShaderSetShininess(vemo_shader_t *shader, float value);
vemo_surface_t *VemoSurfaceSetKind(vemo_surface_t *surface, int kind);
void VemoSurfaceSetName(vemo_surface_t *surface, const char *name);
vemo_surface_t *VemoSurfaceSetShader(vemo_surface_t *surface, vemo_shader_t *shader);
void VemoSurfaceSetPosition(vemo_surface_t *surface, int vertex, const vec3_t position);
void VemoSurfaceSetNormal(vemo_surface_t *surface, int vertex, const vec3_t normal);
void VemoSurfaceSetTexCoord(vemo_surface_t *surface, int set, int vertex, const vec2_t st);
void VemoSurfaceSetColor(vemo_surface_t *surface, int set, int vertex, const uint8_t color[4]);
int VemoSurfaceSetIndex(vemo_surface_t *surface, int position, int vertex);
void VemoSurfaceSetSmoothingGroup(vemo_surface_t *surface, int vertex, int32_t smoothing);

// Getters: none, 0 or the empty text for a null record or a position outside 0 .. count - 1. Results
// point into the model and stay valid until the next setter on that surface or the model's release.
const char *VemoNameOf(const vemo_model_t *model);
const char *VemoNameOf(const vemo_shader_t *shader);
const char *VemoModelFileName(const vemo_model_t *model);
const char *VemoShaderMapName(const vemo_shader_t *shader);
int VemoModelFrame(const vemo_model_t *model);
vemo_shader_t *VemoModelShaderAt(const vemo_model_t *model, int position);
int VemoModelSurfaceCount(const vemo_model_t *model);
vemo_surface_t *VemoModelSurfaceAt(const vemo_model_t *model, int position);
int VemoSurfaceKind(const vemo_surface_t *surface);
vemo_shader_t *VemoSurfaceShader(const vemo_surface_t *surface);
int VemoSurfaceVertexCount(const vemo_surface_t *surface);
const float *VemoSurfacePositionAt(const vemo_surface_t *surface, int vertex);
const float *VemoSurfaceNormalAt(const vemo_surface_t *surface, int vertex);
const float *VemoSurfaceTexCoordAt(const vemo_surface_t *surface, int set, int vertex);
const uint8_t *VemoSurfaceColorAt(const vemo_surface_t *surface, int set, int vertex);
int VemoSurfaceIndexCount(const vemo_surface_t *surface);
const int32_t *VemoSurfaceIndexesFrom(const vemo_surface_t *surface, int position);

// Loading.
vemo_model_t *VemoLoadModel(const char *fileName, int frame);
vemo_model_t *VemoTryModule(const vemo_module_t *module, const char *fileName, int frame,
                            const unsigned char *buffer, int size);
// 1 when applied (or the file is empty), 0 when missing or stopped by a syntax error.
int VemoApplyRemapFile(vemo_model_t *model, const char *remapName);
// The module table, ended by an empty entry; the count (10) when asked.
const vemo_module_t *const *VemoModuleList(int *count);

// Memory and files through the hooks.
void *VemoAlloc(size_t size); // zero-filled; none for 0
void *VemoAllocArray(size_t count, size_t size);
char *VemoCopyString(const char *text);
void VemoFree(void *block);
// Grows *block to newSize (zero-filled, first oldSize bytes kept); a smaller size keeps the block.
void *VemoRealloc(void **block, size_t oldSize, size_t newSize);
void VemoLoadFile(const char *name, unsigned char **buffer, int *size);
void VemoFreeFile(void *buffer);
void VemoPrintf(vemo_print_level_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Text helpers, in place on NUL-terminated text.
void VemoCutAtSpace(char *text);
void VemoStripLeadingSpace(char *text);
void VemoStripTrailingSpace(char *text);
int VemoCountChar(const char *text, char c);
const char *VemoFindText(const char *text, const char *sought); // ASCII case ignored
void VemoForwardSlashes(char *text);
const char *VemoFileNameOf(const char *path);
// Replaces the last extension (see the rules in the source); the caller's block must have room.
void VemoSetExtension(char *path, const char *extension);
// A new copy of the name with ".remap" in place of its extension (or appended when it has none).
char *VemoRemapNameOf(const char *fileName);
// A copy of at most maxLength characters of text, its extension removed and backslashes made slashes.
char *VemoShaderNameFrom(const char *text, size_t maxLength);

// Vector helpers.
void VemoClearBounds(vec3_t mins, vec3_t maxs);
void VemoVec2Copy(const vec2_t from, vec2_t to);
// The library's names of common/vec3 routines.
inline void VemoVec3Clear(vec3_t v)
{
    Vec3Clear(v);
}
inline void VemoVec3Set(vec3_t v, float x, float y, float z)
{
    Vec3Set(v, x, y, z);
}
inline void VemoVec3Copy(const vec3_t from, vec3_t to)
{
    Vec3Copy(from, to);
}
// Unit length; answers the length (a zero vector stays and answers 0).
inline float VemoVec3Normalize(vec3_t v)
{
    return Vec3NormalizeInPlace(v);
}
inline void VemoVec3Scale(const vec3_t v, float factor, vec3_t out)
{
    Vec3Scale(v, factor, out);
}
void VemoColorSet(uint8_t color[4], int r, int g, int b, int a);
void VemoColorCopy(const uint8_t from[4], uint8_t to[4]);
// Truncates toward zero and keeps the low 8 bits, without the undefined float-to-unsigned conversion.
uint8_t VemoFloatToByte(double value);

// Whitespace-separated text parser.
constexpr int VEMO_TOKEN_SIZE = 1024; // longer tokens are cut to 1023 characters

struct vemo_parser_t
{
    const char *text;
    int32_t size;
    char *token;
    int32_t tokenLength;
    int32_t tokenCapacity;
    const char *position;
    const char *end;
    int32_t line;
};

vemo_parser_t *VemoParserCreate(const void *buffer, int size);
void VemoParserFree(vemo_parser_t *parser);
int VemoParserReadToken(vemo_parser_t *parser, int allowLineBreaks, int handleQuotes);
const char *VemoParserNextToken(vemo_parser_t *parser);
const char *VemoParserGetToken(vemo_parser_t *parser, int allowLineBreaks);
void VemoParserSkipLine(vemo_parser_t *parser);
int VemoParserSkipBlock(vemo_parser_t *parser);
int VemoParserExpect(vemo_parser_t *parser, int allowLineBreaks, const char *text);
int VemoParserGetInt(vemo_parser_t *parser, int *out);
int VemoParserGetFloat(vemo_parser_t *parser, float *out);
int VemoParserGetVec3(vemo_parser_t *parser, vec3_t out);
int VemoParserGetVec2(vemo_parser_t *parser, vec2_t out);

// Memory stream over a file buffer.
struct vemo_stream_t
{
    const unsigned char *buffer;
    int32_t size;
    const unsigned char *position;
    int32_t flags; // bit 0: a read ran past the end
};

constexpr int VEMO_STREAM_OVERRUN = 1;

vemo_stream_t *VemoStreamCreate(const void *buffer, int size);
void VemoStreamFree(vemo_stream_t *stream);
int VemoStreamRead(vemo_stream_t *stream, void *destination, int count);
int VemoStreamGetByte(vemo_stream_t *stream);
int VemoStreamSeek(vemo_stream_t *stream, int offset, int origin);
int VemoStreamTell(const vemo_stream_t *stream);
