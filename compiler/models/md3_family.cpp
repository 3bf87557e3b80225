// MD3 and MDC loading: header and frame checks, the surface walk, and each surface's common parts.
#include <cstring>

#include "compiler/models/md3_family.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

constexpr int MD3_FRAMES_AT = 76;
constexpr int MD3_SURFACES_AT = 84;
constexpr int MD3_SURFACE_NAME = 64;
constexpr int MD3_OFS_FRAMES_AT = 92;
constexpr int MD3_FRAME_SIZE = 56; // bounds, origin, radius and name

int32_t Md3SurfaceWord(const unsigned char *surface, int word)
{
    return VemoReadS32(surface + 4 + MD3_SURFACE_NAME + 4 * word);
}

// Every count, offset and triangle index of one surface against the file; the reason, or none.
static const char *CheckSurface(const md3_format_t *f, const unsigned char *buffer, int size, long long start,
                                int numFrames, md3_frame_t *frame)
{
    if (!VemoSpanFits(size, start, 1, f->surfaceSize))
        return "surface header";
    const unsigned char *s = buffer + start;
    int vertexes = Md3SurfaceWord(s, f->vertexesWord), triangles = Md3SurfaceWord(s, f->trianglesWord);
    if (vertexes < 0 || triangles < 0)
        return "surface counts";
    long long rest = size - start;
    if (!VemoSpanFits(rest, Md3SurfaceWord(s, f->ofsTrianglesWord), triangles, 12) ||
        !VemoSpanFits(rest, Md3SurfaceWord(s, f->ofsShadersWord), 1, MD3_SURFACE_NAME + 4) ||
        !VemoSpanFits(rest, Md3SurfaceWord(s, f->ofsStWord), vertexes, 8))
        return "surface offsets";
    const char *problem = f->check(s, rest, numFrames, frame);
    if (problem)
        return problem;
    const unsigned char *tris = s + Md3SurfaceWord(s, f->ofsTrianglesWord);
    for (int i = 0; i < 3 * triangles; i++)
    {
        int32_t index = VemoReadS32(tris + 4 * i);
        if (index < 0 || index >= vertexes)
            return "triangle vertex index";
    }
    return nullptr;
}

static bool ReadSurface(const md3_format_t *f, vemo_model_t *model, const unsigned char *s,
                        const md3_frame_t *frame)
{
    char name[MD3_SURFACE_NAME + 1] = {};
    memcpy(name, s + 4, MD3_SURFACE_NAME);
    vemo_surface_t *surface = VemoStartSurface(model, name);
    if (!surface)
        return false;
    char shaderName[MD3_SURFACE_NAME + 1] = {};
    memcpy(shaderName, s + Md3SurfaceWord(s, f->ofsShadersWord), MD3_SURFACE_NAME);
    if (!VemoStartShader(model, surface, shaderName, MD3_SURFACE_NAME))
        return false;
    int vertexes = Md3SurfaceWord(s, f->vertexesWord), triangles = Md3SurfaceWord(s, f->trianglesWord);
    // Sized once: the counts are known, so the arrays need not grow step by step.
    if (vertexes > 0 && !VemoSurfaceResize(surface, vertexes, 1, 1, 3 * triangles, 0))
        return false;
    const unsigned char *tris = s + Md3SurfaceWord(s, f->ofsTrianglesWord);
    for (int i = 0; i < 3 * triangles; i++)
        VemoSurfaceSetIndex(surface, i, VemoReadS32(tris + 4 * i));
    const unsigned char *st = s + Md3SurfaceWord(s, f->ofsStWord);
    for (int j = 0; j < vertexes; j++)
    {
        vec3_t position, normal;
        f->vertex(s, frame, j, position, normal);
        vec2_t texCoord = {VemoReadFloat(st + 8 * j), VemoReadFloat(st + 8 * j + 4)};
        VemoSurfaceSetVertex(surface, j, position, normal, texCoord, vemoWhite);
    }
    return true;
}

// Every surface checked for the frame and, given a model, read into it; the reason the file cannot be
// read, "" when reading failed (and said why), or none.
static const char *WalkSurfaces(const md3_format_t *f, const unsigned char *buffer, int size, int frame,
                                int numFrames, vemo_model_t *model)
{
    int numSurfaces = VemoReadS32(buffer + MD3_SURFACES_AT);
    long long start = VemoReadS32(buffer + f->surfaceOffsetAt);
    if (numSurfaces < 0)
        return "surface count";
    for (int i = 0; i < numSurfaces; i++)
    {
        md3_frame_t choice = {frame, 0, -1};
        const char *problem = CheckSurface(f, buffer, size, start, numFrames, &choice);
        if (problem)
            return problem;
        if (model && !ReadSurface(f, model, buffer + start, &choice))
            return "";
        int end = Md3SurfaceWord(buffer + start, f->ofsEndWord);
        if (end <= 0 && i + 1 < numSurfaces) // a surface that does not move on would be read again
            return "surface end offset";
        start += end;
    }
    return nullptr;
}

// A file with another magic but the format's version is the format's when its layout holds: frames
// and surfaces inside the file, every surface's counts, offsets and indexes sound.
static bool LayoutFits(const md3_format_t *f, const unsigned char *buffer, int size)
{
    int numFrames = VemoReadS32(buffer + MD3_FRAMES_AT), numSurfaces = VemoReadS32(buffer + MD3_SURFACES_AT);
    return numFrames > 0 && numSurfaces > 0 &&
           VemoSpanFits(size, VemoReadS32(buffer + MD3_OFS_FRAMES_AT), numFrames, MD3_FRAME_SIZE) &&
           !WalkSurfaces(f, buffer, size, 0, numFrames, nullptr);
}

int Md3CanLoad(const md3_format_t *f, const unsigned char *buffer, int size)
{
    int answer = VemoCheckMagic(buffer, size, f->minSize, f->magic, f->version);
    if (answer == VEMO_WRONG_IDENT && f->readByLayout && VemoReadS32(buffer + 4) == f->version &&
        LayoutFits(f, buffer, size))
        return VEMO_CAN_LOAD;
    return answer;
}

vemo_model_t *Md3Load(const md3_format_t *f, const char *fileName, int frame, const unsigned char *buffer,
                      int size)
{
    if (Md3CanLoad(f, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    int numFrames = VemoReadS32(buffer + MD3_FRAMES_AT);
    if (numFrames <= 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "%s with 0 frames", f->name);
        return nullptr;
    }
    if (frame < 0 || frame >= numFrames)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid or out-of-range %s frame specified", f->name);
        return nullptr;
    }
    if (memcmp(buffer, f->magic, 4))
    {
        char magic[5] = {};
        for (int i = 0; i < 4; i++)
            magic[i] = buffer[i] >= 0x20 && buffer[i] < 0x7F ? (char)buffer[i] : '?';
        VemoPrintf(VEMO_PRINT_WARNING, "%s file %s has magic \"%s\", read by its version and layout", f->name,
                   fileName ? fileName : "", magic);
    }
    vemo_model_t *model = VemoStartModel(fileName, frame, numFrames);
    if (!model)
        return nullptr;
    const char *problem = WalkSurfaces(f, buffer, size, frame, numFrames, model);
    if (problem && *problem)
        return VemoRefuseDamaged(model, f->name, fileName, problem);
    if (problem)
    {
        VemoFreeModel(model);
        return nullptr;
    }
    return model;
}
