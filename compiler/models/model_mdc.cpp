// MDC module: the compressed variant of MD3, base frames with per-frame byte displacements and table normals.
#include <cmath>
#include <cstring>

#include "compiler/models/md3_family.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Loads frames that are either stored in full or as small displacements from a full base frame.
// The shared Md3CanLoad and Md3Load are steered by mdcFormat. CheckFrames looks up which base and
// compressed frame stand for the asked one and stores them in the md3_frame_t, where ReadVertex
// finds them. Displaced vertices take their normals from a computed table, which LoadMdc has to
// fill before the load starts.
constexpr int MDC_SURFACE_SIZE = 124;
constexpr int MDC_MIN_SIZE = 224;
constexpr int MDC_VERSION = 2;
constexpr float MDC_XYZ_SCALE = 1.0f / 64;
constexpr float MDC_DELTA_SCALE = 0.05f;
constexpr int MDC_NORMALS = 256;

// The compressed-normal table, rings of constant latitude: 32 at the equator, then seven southern and seven
// northern rings of 32 - 4m longitudes at 11.25 degrees times m. Values rounded to six places.
static double compressedNormals[MDC_NORMALS][3];
static bool compressedNormalsMade;

// Also turns tiny remainders into clean values, such as the cosine of 90 degrees, which is not
// exactly 0 in floating point.
static double RoundSix(double value)
{
    return round(value * 1e6) / 1e6;
}

// Writes one ring from *entry on and moves it forward, so the order of the calls fixes the table's
// numbering. In the equator ring of 32, k = 8 is 90 degrees and gives (0, 1, 0).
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
    // The rings fill the table exactly: 32 at the equator, then 28 + 24 + 20 + 16 + 12 + 8 + 4 =
    // 112 on each side, 256 in all. The southern rings start at entry 32 and the northern ones at
    // 144.
    int entry = 0;
    AddRingNormals(&entry, 0, 32);
    for (int m = 1; m <= 7; m++)
        AddRingNormals(&entry, -11.25 * m, 32 - 4 * m);
    for (int m = 1; m <= 7; m++)
        AddRingNormals(&entry, 11.25 * m, 32 - 4 * m);
    compressedNormalsMade = true;
}

// Surface words after ident and name.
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

// The frame tables pick a base frame and a compressed one (or none) for the model frame.
static const char *CheckFrames(const unsigned char *s, long long rest, int numFrames, md3_frame_t *frame)
{
    int compFrames = Md3SurfaceWord(s, MDCS_COMP_FRAMES), baseFrames = Md3SurfaceWord(s, MDCS_BASE_FRAMES);
    int vertexes = Md3SurfaceWord(s, MDCS_VERTEXES);
    // A surface may have no compressed frames, but it needs at least one base frame.
    if (compFrames < 0 || baseFrames < 1)
        return "surface counts";
    // The frame tables hold one 16-bit number per model frame, hence numFrames. The compressed
    // table is checked only when there are compressed frames, because it is not read otherwise.
    if (!VemoSpanFits(rest, Md3SurfaceWord(s, MDCS_OFS_BASE), static_cast<long long>(baseFrames) * vertexes,
                      8) ||
        !VemoSpanFits(rest, Md3SurfaceWord(s, MDCS_OFS_BASE_TABLE), numFrames, 2) ||
        (compFrames > 0 && !VemoSpanFits(rest, Md3SurfaceWord(s, MDCS_OFS_COMP_TABLE), numFrames, 2)) ||
        !VemoSpanFits(rest, Md3SurfaceWord(s, MDCS_OFS_COMP), static_cast<long long>(compFrames) * vertexes,
                      4))
        return "surface offsets";
    // Reading the tables is allowed only after the span checks above.
    frame->base = VemoReadS16(s + Md3SurfaceWord(s, MDCS_OFS_BASE_TABLE) + 2 * frame->frame);
    frame->compressed =
        compFrames > 0 ? VemoReadS16(s + Md3SurfaceWord(s, MDCS_OFS_COMP_TABLE) + 2 * frame->frame) : -1;
    // A negative compressed number is valid and means that the base frame is used alone, so just
    // its upper end is tested.
    if (frame->base < 0 || frame->base >= baseFrames || frame->compressed >= compFrames)
        return "frame tables";
    return nullptr;
}

static void ReadVertex(const unsigned char *s, const md3_frame_t *frame, int vertex, vec3_t position,
                       vec3_t normal)
{
    int vertexes = Md3SurfaceWord(s, MDCS_VERTEXES);
    const unsigned char *v = s + Md3SurfaceWord(s, MDCS_OFS_BASE) + 8LL * (frame->base * vertexes + vertex);
    for (int k = 0; k < 3; k++)
        position[k] = VemoReadS16(v + 2 * k) * MDC_XYZ_SCALE;
    if (frame->compressed < 0)
    {
        VemoDecodePackedNormal(VemoReadU16(v + 6), normal);
        return;
    }
    // A compressed vertex takes 4 bytes: three displacements and a normal number.
    const unsigned char *delta =
        s + Md3SurfaceWord(s, MDCS_OFS_COMP) + 4LL * (frame->compressed * vertexes + vertex);
    // Byte 127 means no movement: 147 adds 20 * 0.05 = 1.0, and the whole range runs from -6.35 to
    // 6.4.
    for (int k = 0; k < 3; k++)
        position[k] += (delta[k] - 127) * MDC_DELTA_SCALE;
    // The number is an unsigned byte, so it cannot leave the 256 entries. It replaces the base
    // frame's normal.
    const double *n = compressedNormals[delta[3]];
    VemoVec3Set(normal, static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
}

// Filled by position like any plain struct, so the order has to match md3_format_t.
static const md3_format_t mdcFormat = {
    "MDC",
    "XMDC",
    MDC_VERSION,
    MDC_MIN_SIZE,
    0,
    104,
    MDC_SURFACE_SIZE,
    MDCS_VERTEXES,
    MDCS_TRIANGLES,
    MDCS_OFS_TRIANGLES,
    MDCS_OFS_SHADERS,
    MDCS_OFS_ST,
    MDCS_OFS_END,
    CheckFrames,
    ReadVertex,
};

static int CanLoadMdc(const char *, const unsigned char *buffer, int size)
{
    return Md3CanLoad(&mdcFormat, buffer, size);
}

static vemo_model_t *LoadMdc(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    // ReadVertex uses the table without asking whether it was made; repeated calls return at once.
    MakeCompressedNormals();
    return Md3Load(&mdcFormat, fileName, frame, buffer, size);
}

// For tests: entry of the compressed-normal table.
const double *VemoMdcNormal(int entry)
{
    MakeCompressedNormals();
    // A number outside 0 to 255 answers null.
    return entry >= 0 && entry < MDC_NORMALS ? compressedNormals[entry] : nullptr;
}

const vemo_module_t vemoModuleMdc = {
    "1.3", "BRN MDC", "", "", {"mdc", nullptr, nullptr, nullptr}, CanLoadMdc, LoadMdc,
};
