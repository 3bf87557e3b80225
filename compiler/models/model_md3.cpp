// MD3 module: one frame of the game family's vertex-animated models, one surface and shader per file surface.
#include <cmath>

#include "compiler/models/md3_family.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Supplies what is particular to this format and leaves the walk through the file to the shared
// Md3CanLoad and Md3Load. The md3Format record carries the layout numbers and two callbacks:
// CheckFrames, which proves that the asked frame lies inside the surface, and ReadVertex, which
// decodes one vertex of it. ReadVertex does no checks, so CheckFrames has to pass first. The
// normal decoder and the damage report are not static and serve other model modules too.
constexpr float MD3_XYZ_SCALE = 1.0f / 64;
constexpr double MD3_ANGLE_STEP = 0.02454369260617026; // 2 pi / 256

// The low byte is the angle from the z axis and the high byte the turn around it. 0x0000 gives (0,
// 0, 1), 0x0040 gives (1, 0, 0) and 0x4040 gives (0, 1, 0).
void VemoDecodePackedNormal(uint16_t packed, vec3_t normal)
{
    double a = (packed & 255) * MD3_ANGLE_STEP;
    double b = (packed >> 8) * MD3_ANGLE_STEP;
    normal[0] = static_cast<float>(cos(b) * sin(a));
    normal[1] = static_cast<float>(sin(b) * sin(a));
    normal[2] = static_cast<float>(cos(a));
}

// Always answers null, so a loader can report, release its model and leave in one return
// statement.
vemo_model_t *VemoRefuseDamaged(vemo_model_t *model, const char *format, const char *fileName,
                                const char *what)
{
    VemoPrintf(VEMO_PRINT_ERROR, "%s file %s is damaged (%s)", format, fileName ? fileName : "", what);
    VemoFreeModel(model);
    return nullptr;
}

// Surface words after ident and name.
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

// Every frame of the surface is stored: it must hold the asked one.
static const char *CheckFrames(const unsigned char *s, long long rest, int, md3_frame_t *frame)
{
    int frames = Md3SurfaceWord(s, MD3S_FRAMES), vertexes = Md3SurfaceWord(s, MD3S_VERTEXES);
    if (frames <= frame->frame)
        return "surface frame count";
    // A vertex takes 8 bytes: three 16-bit coordinates and the packed normal. The product is
    // widened first because two large counts could overflow an int.
    if (!VemoSpanFits(rest, Md3SurfaceWord(s, MD3S_OFS_XYZ), static_cast<long long>(frames) * vertexes, 8))
        return "surface offsets";
    return nullptr;
}

static void ReadVertex(const unsigned char *s, const md3_frame_t *frame, int vertex, vec3_t position,
                       vec3_t normal)
{
    // Frames are stored whole, one after another: with 10 vertexes, vertex 3 of frame 2 is record
    // 23, 184 bytes past the start.
    long long at =
        Md3SurfaceWord(s, MD3S_OFS_XYZ) + 8LL * (frame->frame * Md3SurfaceWord(s, MD3S_VERTEXES) + vertex);
    const unsigned char *v = s + at;
    for (int k = 0; k < 3; k++)
        position[k] = VemoReadS16(v + 2 * k) * MD3_XYZ_SCALE;
    VemoDecodePackedNormal(VemoReadU16(v + 6), normal);
}

// The values are matched to md3_format_t by position, so their order must follow that struct.
static const md3_format_t md3Format = {
    "MD3",
    "XMD3",
    15,
    216,
    1,
    100,
    108,
    MD3S_VERTEXES,
    MD3S_TRIANGLES,
    MD3S_OFS_TRIANGLES,
    MD3S_OFS_SHADERS,
    MD3S_OFS_ST,
    MD3S_OFS_END,
    CheckFrames,
    ReadVertex,
};

static int CanLoadMd3(const char *, const unsigned char *buffer, int size)
{
    return Md3CanLoad(&md3Format, buffer, size);
}

static vemo_model_t *LoadMd3(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    return Md3Load(&md3Format, fileName, frame, buffer, size);
}

const vemo_module_t vemoModuleMd3 = {
    "1.3", "Kravo 3", "", "", {"md3", nullptr, nullptr, nullptr}, CanLoadMd3, LoadMd3,
};
