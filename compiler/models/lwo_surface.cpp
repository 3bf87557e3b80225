// LightWave reader surfaces: the LWO2 and LWOB surface chunks and their parameters.
#include <cmath>
#include <cstring>

#include "compiler/models/lwo_reader.h"
#include "compiler/models/lwob_texture.h"

constexpr float LWO_DEFAULT_COLOR = 200.0f / 255; // exactly, so it converts back to byte 200

// Fields not set here keep what VemoAlloc gave them. LwoFreeSurface walks the counts and pointers
// among them, so they must start at zero. Both chunk readers pass a null name and hand over the
// string they have read, which saves a copy.
lwo_surface_t *LwoNewSurface(const char *name)
{
    lwo_surface_t *surface = static_cast<lwo_surface_t *>(VemoAlloc(sizeof(lwo_surface_t)));
    if (!surface)
        return nullptr;
    VemoVec3Set(surface->color, LWO_DEFAULT_COLOR, LWO_DEFAULT_COLOR, LWO_DEFAULT_COLOR);
    surface->diffuse = 1.0f;
    surface->glossiness = 0.4f;
    surface->bump = 1.0f;
    surface->sidedness = 1;
    surface->refractionIndex = 1.0f;
    surface->name = name ? VemoCopyString(name) : nullptr;
    return surface;
}

static void FreePlugins(lwo_plugin_t *list, int count)
{
    for (int i = 0; i < count; i++)
    {
        VemoFree(list[i].ordinal);
        VemoFree(list[i].name);
    }
    VemoFree(list);
}

// Accepts null. Each texture is freed before the array of pointers that leads to it.
void LwoFreeSurface(lwo_surface_t *surface)
{
    if (!surface)
        return;
    VemoFree(surface->name);
    VemoFree(surface->sourceName);
    for (int c = 0; c < LWO_NUM_CHANNELS; c++)
    {
        for (int i = 0; i < surface->numTextures[c]; i++)
            LwoFreeTexture(surface->textures[c][i]);
        VemoFree(surface->textures[c]);
    }
    FreePlugins(surface->shaders, surface->numShaders);
    VemoFree(surface);
}

// LWO2 sub-chunks holding one float (and an envelope index, read and dropped).
struct lwo_float_param_t
{
    uint32_t id;
    // A pointer to member, so one loop can store into whichever field the matching row names.
    float lwo_surface_t::*field;
};

// A further plain float parameter needs only a row here. The table is searched after the
// identifiers that ReadSurface2Param handles itself, so a row for one of those would never be
// reached.
static const lwo_float_param_t lwo2FloatParams[] = {
    {LwoId('D', 'I', 'F', 'F'), &lwo_surface_t::diffuse},
    {LwoId('L', 'U', 'M', 'I'), &lwo_surface_t::luminosity},
    {LwoId('S', 'P', 'E', 'C'), &lwo_surface_t::specularity},
    {LwoId('R', 'E', 'F', 'L'), &lwo_surface_t::reflection},
    {LwoId('T', 'R', 'A', 'N'), &lwo_surface_t::transparency},
    {LwoId('T', 'R', 'N', 'L'), &lwo_surface_t::translucency},
    {LwoId('G', 'L', 'O', 'S'), &lwo_surface_t::glossiness},
    {LwoId('S', 'H', 'R', 'P'), &lwo_surface_t::sharpness},
    {LwoId('B', 'U', 'M', 'P'), &lwo_surface_t::bump},
    {LwoId('R', 'S', 'A', 'N'), &lwo_surface_t::seamAngle},
    {LwoId('R', 'I', 'N', 'D'), &lwo_surface_t::refractionIndex},
    {LwoId('C', 'L', 'R', 'H'), &lwo_surface_t::colorHighlights},
    {LwoId('C', 'L', 'R', 'F'), &lwo_surface_t::colorFilter},
    {LwoId('A', 'D', 'T', 'R'), &lwo_surface_t::additive},
    {LwoId('G', 'V', 'A', 'L'), &lwo_surface_t::glow},
    {LwoId('S', 'M', 'A', 'N'), &lwo_surface_t::smoothingAngle},
    {LwoId('A', 'V', 'A', 'L'), &lwo_surface_t::alphaValue},
};

// LWO2 sub-chunks holding one 16-bit value or clip index.
struct lwo_int_param_t
{
    uint32_t id;
    int lwo_surface_t::*field;
    // True for clip indices, which take 2 or 4 bytes; the others are fixed 16-bit values.
    bool variableIndex;
};

static const lwo_int_param_t lwo2IntParams[] = {
    {LwoId('S', 'I', 'D', 'E'), &lwo_surface_t::sidedness, false},
    {LwoId('R', 'F', 'O', 'P'), &lwo_surface_t::reflectionOptions, false},
    {LwoId('T', 'R', 'O', 'P'), &lwo_surface_t::transparencyOptions, false},
    {LwoId('R', 'I', 'M', 'G'), &lwo_surface_t::reflectionImage, true},
    {LwoId('T', 'I', 'M', 'G'), &lwo_surface_t::transparencyImage, true},
};

// Called by LwoReadSubChunks for each sub-chunk, in file order, so a repeated parameter keeps its
// last value. Only a texture block can return false here; a failed read shows in the sticky
// counter instead.
static bool ReadSurface2Param(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_surface_t *s = static_cast<lwo_surface_t *>(target);
    if (id == LwoId('C', 'O', 'L', 'R'))
    {
        // Read into a local because the surface keeps only the colour, not the envelope index.
        lwo_vparam_t color;
        LwoReadVParam(in, end, &color);
        VemoVec3Copy(color.value, s->color);
        return true;
    }
    if (id == LwoId('B', 'L', 'O', 'K'))
        return LwoReadTextureBlock(in, s, end);
    if (id == LwoId('L', 'I', 'N', 'E'))
    {
        s->lineFlags = LwoGetU2(in);
        // Size and colour are optional and read only when they fit. With the body starting at 20,
        // an end of 22 holds just the flags, 26 adds the size and 38 the colour. After a failed
        // read the counter is far above end, so both are passed over.
        if (in->counter + 4 <= end)
            s->lineSize = LwoGetF4(in);
        if (in->counter + 12 <= end)
            for (int k = 0; k < 3; k++)
                s->lineColor[k] = LwoGetF4(in);
        return true;
    }
    if (id == LwoId('A', 'L', 'P', 'H'))
    {
        s->alphaMode = LwoGetU2(in);
        // The same field is set by AVAL, so whichever of the two comes later in the file decides.
        s->alphaValue = LwoGetF4(in);
        return true;
    }
    for (const lwo_float_param_t &param : lwo2FloatParams)
        if (param.id == id)
        {
            s->*param.field = LwoGetF4(in);
            return true;
        }
    for (const lwo_int_param_t &param : lwo2IntParams)
        if (param.id == id)
        {
            s->*param.field = param.variableIndex ? LwoGetVx(in) : LwoGetU2(in);
            return true;
        }
    // Unknown sub-chunks are accepted, and LwoReadSubChunks skips their bodies.
    return true;
}

// Returns null so that a failing reader can free its surface and leave in one statement.
static lwo_surface_t *Refuse(lwo_surface_t *surface)
{
    LwoFreeSurface(surface);
    return nullptr;
}

lwo_surface_t *LwoReadSurface2(lwo_input_t *in, uint32_t length)
{
    // The name comes first in the chunk and so exists before the surface that will own it; until
    // it is handed over, a failed allocation must free it here.
    char *name = LwoGetS0(in);
    lwo_surface_t *surface = LwoNewSurface(nullptr);
    if (!surface)
    {
        VemoFree(name);
        return nullptr;
    }
    surface->name = name;
    surface->sourceName = LwoGetS0(in);
    // Sub-chunks fill the rest of the body, up to length as counted from the chunk's start.
    if (!LwoReadSubChunks(in, length, surface, ReadSurface2Param))
        return Refuse(surface);
    return surface;
}

// LWOB sub-chunks holding a 16-bit value in 1/256 steps.
static const lwo_float_param_t lwobShortParams[] = {
    {LwoId('D', 'I', 'F', 'F'), &lwo_surface_t::diffuse},
    {LwoId('L', 'U', 'M', 'I'), &lwo_surface_t::luminosity},
    {LwoId('S', 'P', 'E', 'C'), &lwo_surface_t::specularity},
    {LwoId('R', 'E', 'F', 'L'), &lwo_surface_t::reflection},
    {LwoId('T', 'R', 'A', 'N'), &lwo_surface_t::transparency},
};

// LWOB sub-chunks holding a float.
static const lwo_float_param_t lwobFloatParams[] = {
    {LwoId('V', 'D', 'I', 'F'), &lwo_surface_t::diffuse},
    {LwoId('V', 'L', 'U', 'M'), &lwo_surface_t::luminosity},
    {LwoId('V', 'S', 'P', 'C'), &lwo_surface_t::specularity},
    {LwoId('S', 'M', 'A', 'N'), &lwo_surface_t::smoothingAngle},
    {LwoId('R', 'I', 'N', 'D'), &lwo_surface_t::refractionIndex},
};

// The LWOB counterpart of ReadSurface2Param. Its target is the reading state rather than the
// surface, because texture settings are spread over several sub-chunks.
static bool ReadSurfaceBParam(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwob_surface_read_t *r = static_cast<lwob_surface_read_t *>(target);
    lwo_surface_t *s = r->surface;
    if (id == LwoId('C', 'O', 'L', 'R'))
    {
        // One byte for each component: 200 becomes 200/255, the same as the default colour.
        for (int k = 0; k < 3; k++)
            s->color[k] = LwoGetU1(in) / 255.0f;
        return true;
    }
    if (id == LwoId('G', 'L', 'O', 'S'))
    {
        int value = LwoGetU2(in);
        // A logarithmic scale: 1024 gives 6.931 / 20.7944, about 0.333, and 1 gives 0. Zero is
        // kept apart because its logarithm is minus infinity.
        s->glossiness = value > 0 ? static_cast<float>(log(value) / 20.7944) : 0;
        return true;
    }
    if (id == LwoId('R', 'F', 'L', 'T'))
    {
        s->reflectionOptions = LwoGetU2(in);
        return true;
    }
    if (id == LwoId('F', 'L', 'A', 'G'))
    {
        // The value is dropped; handling it here keeps it from reaching LwobTextureParam.
        LwoGetU2(in);
        return true;
    }
    for (const lwo_float_param_t &param : lwobShortParams)
        if (param.id == id)
        {
            // 256 stands for 1.0, so 128 gives 0.5.
            s->*param.field = LwoGetU2(in) / 256.0f;
            return true;
        }
    // Some of these write the same fields as the 16-bit forms above, such as VDIF and DIFF, so the
    // later one in the file wins.
    for (const lwo_float_param_t &param : lwobFloatParams)
        if (param.id == id)
        {
            s->*param.field = LwoGetF4(in);
            return true;
        }
    return LwobTextureParam(in, r, id, end);
}

lwo_surface_t *LwoReadSurfaceB(lwo_input_t *in, lwo_object_t *object, uint32_t length)
{
    char *name = LwoGetS0(in);
    // Starts with no texture open. The object travels along for the use of the texture code.
    lwob_surface_read_t r = {object, LwoNewSurface(nullptr), nullptr, {0, 0, 0}};
    if (!r.surface)
    {
        VemoFree(name);
        return nullptr;
    }
    r.surface->name = name;
    // The texture still open at the end of the chunk has no following sub-chunk to close it, so it
    // is finished here, and only if the walk succeeded.
    bool ok = LwoReadSubChunks(in, length, &r, ReadSurfaceBParam) && LwobFinishTexture(&r);
    if (!ok)
    {
        // The open texture is held by the reading state, so freeing the surface alone would not
        // release it.
        LwoFreeTexture(r.texture);
        return Refuse(r.surface);
    }
    return r.surface;
}
