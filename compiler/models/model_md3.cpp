// MD3 module: one frame of the game family's vertex-animated models, one surface and shader per file surface.
#include <cmath>
#include <cstring>

#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

constexpr int MD3_HEADER_SIZE = 108;
constexpr int MD3_SURFACE_SIZE = 108;
constexpr int MD3_MIN_SIZE = MD3_HEADER_SIZE + MD3_SURFACE_SIZE; // a header and one surface
constexpr int MD3_VERSION = 15;
constexpr float MD3_XYZ_SCALE = 1.0f / 64;
constexpr double MD3_ANGLE_STEP = 0.02454369260617026; // 2 pi / 256

void VemoDecodePackedNormal(uint16_t packed, vec3_t normal)
{
    double a = (packed & 255) * MD3_ANGLE_STEP;
    double b = (packed >> 8) * MD3_ANGLE_STEP;
    normal[0] = static_cast<float>(cos(b) * sin(a));
    normal[1] = static_cast<float>(sin(b) * sin(a));
    normal[2] = static_cast<float>(cos(a));
}

vemo_model_t *VemoRefuseDamaged(vemo_model_t *model, const char *format, const char *fileName,
                                const char *what)
{
    VemoPrintf(VEMO_PRINT_ERROR, "%s file %s is damaged (%s)", format, fileName ? fileName : "", what);
    VemoFreeModel(model);
    return nullptr;
}

static int CanLoadMd3(const char *, const unsigned char *buffer, int size)
{
    if (!buffer || size < MD3_MIN_SIZE)
        return VEMO_TOO_SMALL;
    if (memcmp(buffer, "XMD3", 4))
        return VEMO_WRONG_IDENT;
    if (VemoReadS32(buffer + 4) != MD3_VERSION)
        return VEMO_WRONG_VERSION;
    return VEMO_CAN_LOAD;
}

// Field numbers of the surface header's int32 words after ident and name.
enum
{
    MD3S_FLAGS,
    MD3S_FRAMES,
    MD3S_SHADERS,
    MD3S_VERTEXES,
    MD3S_TRIANGLES,
    MD3S_OFS_TRIANGLES,
    MD3S_OFS_SHADERS,
    MD3S_OFS_ST,
    MD3S_OFS_XYZ,
    MD3S_OFS_END,
};

static int32_t SurfaceField(const unsigned char *surface, int field)
{
    return VemoReadS32(surface + 68 + 4 * field);
}

// Checks one surface's counts, offsets and triangle indexes; answers the reason it cannot be read, or none.
static const char *CheckSurface(const unsigned char *buffer, int size, int start, int frame)
{
    if (!VemoSpanFits(size, start, 1, MD3_SURFACE_SIZE))
        return "surface header";
    const unsigned char *s = buffer + start;
    int frames = SurfaceField(s, MD3S_FRAMES), vertexes = SurfaceField(s, MD3S_VERTEXES);
    int triangles = SurfaceField(s, MD3S_TRIANGLES);
    if (frames <= frame || vertexes < 0 || triangles < 0)
        return "surface counts";
    long long rest = size - start;
    if (!VemoSpanFits(rest, SurfaceField(s, MD3S_OFS_TRIANGLES), triangles, 12) ||
        !VemoSpanFits(rest, SurfaceField(s, MD3S_OFS_SHADERS), 1, 68) ||
        !VemoSpanFits(rest, SurfaceField(s, MD3S_OFS_ST), vertexes, 8) ||
        !VemoSpanFits(rest, SurfaceField(s, MD3S_OFS_XYZ), static_cast<long long>(frames) * vertexes, 8))
        return "surface offsets";
    const unsigned char *tris = s + SurfaceField(s, MD3S_OFS_TRIANGLES);
    for (int i = 0; i < 3 * triangles; i++)
    {
        int32_t index = VemoReadS32(tris + 4 * i);
        if (index < 0 || index >= vertexes)
            return "triangle vertex index";
    }
    return nullptr;
}

static bool ReadSurface(vemo_model_t *model, const unsigned char *s, int frame)
{
    char name[65] = {};
    memcpy(name, s + 4, 64);
    vemo_surface_t *surface = VemoStartSurface(model, name);
    if (!surface)
        return false;
    char shaderName[65] = {};
    memcpy(shaderName, s + SurfaceField(s, MD3S_OFS_SHADERS), 64);
    if (!VemoStartShader(model, surface, shaderName, 64))
        return false;
    int vertexes = SurfaceField(s, MD3S_VERTEXES), triangles = SurfaceField(s, MD3S_TRIANGLES);
    // Sized once: the counts are known, so the arrays need not grow step by step.
    if (vertexes > 0 && !VemoSurfaceResize(surface, vertexes, 1, 1, 3 * triangles, 0))
        return false;
    const unsigned char *tris = s + SurfaceField(s, MD3S_OFS_TRIANGLES);
    for (int i = 0; i < 3 * triangles; i++)
        VemoSurfaceSetIndex(surface, i, VemoReadS32(tris + 4 * i));
    const unsigned char *st = s + SurfaceField(s, MD3S_OFS_ST);
    const unsigned char *xyz = s + SurfaceField(s, MD3S_OFS_XYZ) + 8LL * frame * vertexes;
    for (int j = 0; j < vertexes; j++)
    {
        const unsigned char *v = xyz + 8 * j;
        vec3_t position, normal;
        for (int k = 0; k < 3; k++)
            position[k] = VemoReadS16(v + 2 * k) * MD3_XYZ_SCALE;
        VemoDecodePackedNormal(VemoReadU16(v + 6), normal);
        vec2_t texCoord = {VemoReadFloat(st + 8 * j), VemoReadFloat(st + 8 * j + 4)};
        VemoSurfaceSetVertex(surface, j, position, normal, texCoord, vemoWhite);
    }
    return true;
}

static vemo_model_t *LoadMd3(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    if (CanLoadMd3(fileName, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    int numFrames = VemoReadS32(buffer + 76);
    if (numFrames <= 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "MD3 with 0 frames");
        return nullptr;
    }
    if (frame < 0 || frame >= numFrames)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid or out-of-range MD3 frame specified");
        return nullptr;
    }
    vemo_model_t *model = VemoStartModel(fileName, frame, numFrames);
    if (!model)
        return nullptr;
    int numSurfaces = VemoReadS32(buffer + 84);
    long long start = VemoReadS32(buffer + 100);
    if (numSurfaces < 0)
        return VemoRefuseDamaged(model, "MD3", fileName, "surface count");
    for (int i = 0; i < numSurfaces; i++)
    {
        if (start > size)
            return VemoRefuseDamaged(model, "MD3", fileName, "surface offset");
        const char *problem = CheckSurface(buffer, size, static_cast<int>(start), frame);
        if (problem)
            return VemoRefuseDamaged(model, "MD3", fileName, problem);
        if (!ReadSurface(model, buffer + start, frame))
        {
            VemoFreeModel(model);
            return nullptr;
        }
        int end = SurfaceField(buffer + start, MD3S_OFS_END);
        if (end <= 0 && i + 1 < numSurfaces) // a surface that does not move on would be read again
            return VemoRefuseDamaged(model, "MD3", fileName, "surface end offset");
        start += end;
    }
    return model;
}

const vemo_module_t vemoModuleMd3 = {
    "1.3", "Kravo 3", "", "", {"md3", nullptr, nullptr, nullptr}, CanLoadMd3, LoadMd3,
};
