// MDC module: the compressed variant of MD3, base frames with per-frame byte displacements and table normals.
#include <cmath>
#include <cstring>

#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

constexpr int MDC_SURFACE_SIZE = 124;
constexpr int MDC_MIN_SIZE = 224;
constexpr int MDC_VERSION = 2;
constexpr float MDC_XYZ_SCALE = 1.0f / 64;
constexpr float MDC_DELTA_SCALE = 0.05f;
constexpr int MDC_NORMALS = 256;

static int CanLoadMdc(const char *, const unsigned char *buffer, int size)
{
    if (!buffer || size < MDC_MIN_SIZE)
        return VEMO_TOO_SMALL;
    if (memcmp(buffer, "XMDC", 4))
        return VEMO_WRONG_IDENT;
    if (VemoReadS32(buffer + 4) != MDC_VERSION)
        return VEMO_WRONG_VERSION;
    return VEMO_CAN_LOAD;
}

// The compressed-normal table, rings of constant latitude: 32 at the equator, then seven southern and seven
// northern rings of 32 - 4m longitudes at 11.25 degrees times m. Values rounded to six places.
static double compressedNormals[MDC_NORMALS][3];
static bool compressedNormalsMade;

static double RoundSix(double value)
{
    return round(value * 1e6) / 1e6;
}

static void AddRingNormals(int *entry, double latitude, int count)
{
    const double degree = M_PI / 180;
    for (int k = 0; k < count; k++)
    {
        double longitude = k * 360.0 / count;
        double *n = compressedNormals[(*entry)++];
        n[0] = RoundSix(cos(latitude * degree) * cos(longitude * degree));
        n[1] = RoundSix(cos(latitude * degree) * sin(longitude * degree));
        n[2] = RoundSix(sin(latitude * degree));
    }
}

static void MakeCompressedNormals()
{
    if (compressedNormalsMade)
        return;
    int entry = 0;
    AddRingNormals(&entry, 0, 32);
    for (int m = 1; m <= 7; m++)
        AddRingNormals(&entry, -11.25 * m, 32 - 4 * m);
    for (int m = 1; m <= 7; m++)
        AddRingNormals(&entry, 11.25 * m, 32 - 4 * m);
    compressedNormalsMade = true;
}

enum
{
    MDCS_FLAGS,
    MDCS_COMP_FRAMES,
    MDCS_BASE_FRAMES,
    MDCS_SHADERS,
    MDCS_VERTEXES,
    MDCS_TRIANGLES,
    MDCS_OFS_TRIANGLES,
    MDCS_OFS_SHADERS,
    MDCS_OFS_ST,
    MDCS_OFS_BASE,
    MDCS_OFS_COMP,
    MDCS_OFS_BASE_TABLE,
    MDCS_OFS_COMP_TABLE,
    MDCS_OFS_END,
};

static int32_t SurfaceField(const unsigned char *surface, int field)
{
    return VemoReadS32(surface + 68 + 4 * field);
}

struct mdc_frame_choice_t
{
    int base;       // base frame of the requested model frame
    int compressed; // its compressed frame, -1 for none
};

static const char *CheckSurface(const unsigned char *buffer, int size, int start, int numFrames, int frame,
                                mdc_frame_choice_t *choice)
{
    if (!VemoSpanFits(size, start, 1, MDC_SURFACE_SIZE))
        return "surface header";
    const unsigned char *s = buffer + start;
    int compFrames = SurfaceField(s, MDCS_COMP_FRAMES), baseFrames = SurfaceField(s, MDCS_BASE_FRAMES);
    int vertexes = SurfaceField(s, MDCS_VERTEXES), triangles = SurfaceField(s, MDCS_TRIANGLES);
    if (compFrames < 0 || baseFrames < 1 || vertexes < 0 || triangles < 0)
        return "surface counts";
    long long rest = size - start;
    if (!VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_TRIANGLES), triangles, 12) ||
        !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_SHADERS), 1, 68) ||
        !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_ST), vertexes, 8) ||
        !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_BASE), static_cast<long long>(baseFrames) * vertexes,
                      8) ||
        !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_BASE_TABLE), numFrames, 2) ||
        (compFrames > 0 && !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_COMP_TABLE), numFrames, 2)) ||
        !VemoSpanFits(rest, SurfaceField(s, MDCS_OFS_COMP), static_cast<long long>(compFrames) * vertexes, 4))
        return "surface offsets";
    choice->base = VemoReadS16(s + SurfaceField(s, MDCS_OFS_BASE_TABLE) + 2 * frame);
    choice->compressed =
        compFrames > 0 ? VemoReadS16(s + SurfaceField(s, MDCS_OFS_COMP_TABLE) + 2 * frame) : -1;
    if (choice->base < 0 || choice->base >= baseFrames || choice->compressed >= compFrames)
        return "frame tables";
    const unsigned char *tris = s + SurfaceField(s, MDCS_OFS_TRIANGLES);
    for (int i = 0; i < 3 * triangles; i++)
    {
        int32_t index = VemoReadS32(tris + 4 * i);
        if (index < 0 || index >= vertexes)
            return "triangle vertex index";
    }
    return nullptr;
}

static bool ReadSurface(vemo_model_t *model, const unsigned char *s, const mdc_frame_choice_t &choice)
{
    char name[65] = {};
    memcpy(name, s + 4, 64);
    vemo_surface_t *surface = VemoStartSurface(model, name);
    if (!surface)
        return false;
    char shaderName[65] = {};
    memcpy(shaderName, s + SurfaceField(s, MDCS_OFS_SHADERS), 64);
    if (!VemoStartShader(model, surface, shaderName, 64))
        return false;
    int vertexes = SurfaceField(s, MDCS_VERTEXES), triangles = SurfaceField(s, MDCS_TRIANGLES);
    // Sized once: the counts are known, so the arrays need not grow step by step.
    if (vertexes > 0 && !VemoSurfaceResize(surface, vertexes, 1, 1, 3 * triangles, 0))
        return false;
    const unsigned char *tris = s + SurfaceField(s, MDCS_OFS_TRIANGLES);
    for (int i = 0; i < 3 * triangles; i++)
        VemoSurfaceSetIndex(surface, i, VemoReadS32(tris + 4 * i));
    const unsigned char *st = s + SurfaceField(s, MDCS_OFS_ST);
    const unsigned char *base = s + SurfaceField(s, MDCS_OFS_BASE) + 8LL * choice.base * vertexes;
    const unsigned char *comp = s + SurfaceField(s, MDCS_OFS_COMP) + 4LL * choice.compressed * vertexes;
    for (int j = 0; j < vertexes; j++)
    {
        const unsigned char *v = base + 8 * j;
        vec3_t position, normal;
        for (int k = 0; k < 3; k++)
            position[k] = VemoReadS16(v + 2 * k) * MDC_XYZ_SCALE;
        if (choice.compressed >= 0)
        {
            const unsigned char *delta = comp + 4 * j;
            for (int k = 0; k < 3; k++)
                position[k] += (delta[k] - 127) * MDC_DELTA_SCALE;
            const double *n = compressedNormals[delta[3]];
            VemoVec3Set(normal, static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
        }
        else
            VemoDecodePackedNormal(VemoReadU16(v + 6), normal);
        vec2_t texCoord = {VemoReadFloat(st + 8 * j), VemoReadFloat(st + 8 * j + 4)};
        VemoSurfaceSetVertex(surface, j, position, normal, texCoord, vemoWhite);
    }
    return true;
}

static vemo_model_t *LoadMdc(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    if (CanLoadMdc(fileName, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    int numFrames = VemoReadS32(buffer + 76);
    if (numFrames <= 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "MDC with 0 frames");
        return nullptr;
    }
    if (frame < 0 || frame >= numFrames)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid or out-of-range MDC frame specified");
        return nullptr;
    }
    MakeCompressedNormals();
    vemo_model_t *model = VemoStartModel(fileName, frame, numFrames);
    if (!model)
        return nullptr;
    int numSurfaces = VemoReadS32(buffer + 84);
    long long start = VemoReadS32(buffer + 104);
    if (numSurfaces < 0)
        return VemoRefuseDamaged(model, "MDC", fileName, "surface count");
    for (int i = 0; i < numSurfaces; i++)
    {
        if (start > size)
            return VemoRefuseDamaged(model, "MDC", fileName, "surface offset");
        mdc_frame_choice_t choice;
        const char *problem = CheckSurface(buffer, size, static_cast<int>(start), numFrames, frame, &choice);
        if (problem)
            return VemoRefuseDamaged(model, "MDC", fileName, problem);
        if (!ReadSurface(model, buffer + start, choice))
        {
            VemoFreeModel(model);
            return nullptr;
        }
        int end = SurfaceField(buffer + start, MDCS_OFS_END);
        if (end <= 0 && i + 1 < numSurfaces)
            return VemoRefuseDamaged(model, "MDC", fileName, "surface end offset");
        start += end;
    }
    return model;
}

// For tests: entry of the compressed-normal table.
const double *VemoMdcNormal(int entry)
{
    MakeCompressedNormals();
    return entry >= 0 && entry < MDC_NORMALS ? compressedNormals[entry] : nullptr;
}

const vemo_module_t vemoModuleMdc = {
    "1.3", "BRN MDC", "", "", {"mdc", nullptr, nullptr, nullptr}, CanLoadMdc, LoadMdc,
};
