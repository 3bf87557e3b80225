// LightWave reader surfaces: the LWO2 and LWOB surface chunks with the parameters the model uses.
#include <cmath>
#include <cstring>

#include "compiler/models/lwo_reader.h"

constexpr float LWO_DEFAULT_COLOR = 200.0f / 255; // exactly, so it converts back to byte 200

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

void LwoFreeSurface(lwo_surface_t *surface)
{
    if (!surface)
        return;
    VemoFree(surface->name);
    VemoFree(surface->sourceName);
    VemoFree(surface);
}

// LWO2 sub-chunks that hold one float (and an envelope index, read and dropped).
struct lwo_float_param_t
{
    uint32_t id;
    float lwo_surface_t::*field;
    bool envelope;
};

static const lwo_float_param_t lwo2FloatParams[] = {
    {LwoId('D', 'I', 'F', 'F'), &lwo_surface_t::diffuse, true},
    {LwoId('L', 'U', 'M', 'I'), &lwo_surface_t::luminosity, true},
    {LwoId('S', 'P', 'E', 'C'), &lwo_surface_t::specularity, true},
    {LwoId('R', 'E', 'F', 'L'), &lwo_surface_t::reflection, true},
    {LwoId('T', 'R', 'A', 'N'), &lwo_surface_t::transparency, true},
    {LwoId('T', 'R', 'N', 'L'), &lwo_surface_t::translucency, true},
    {LwoId('G', 'L', 'O', 'S'), &lwo_surface_t::glossiness, true},
    {LwoId('S', 'H', 'R', 'P'), &lwo_surface_t::sharpness, true},
    {LwoId('B', 'U', 'M', 'P'), &lwo_surface_t::bump, true},
    {LwoId('R', 'I', 'N', 'D'), &lwo_surface_t::refractionIndex, true},
    {LwoId('S', 'M', 'A', 'N'), &lwo_surface_t::smoothingAngle, false},
};

static lwo_surface_t *Refuse(lwo_surface_t *surface)
{
    LwoFreeSurface(surface);
    return nullptr;
}

// Sub-chunks: identifier and 16-bit length, padded to even; unknown ones (texture and shader blocks among
// them) are skipped whole.
lwo_surface_t *LwoReadSurface2(lwo_input_t *in, uint32_t length)
{
    char *name = LwoGetS0(in);
    lwo_surface_t *surface = LwoNewSurface(nullptr);
    if (!surface)
    {
        VemoFree(name);
        return nullptr;
    }
    surface->name = name;
    surface->sourceName = LwoGetS0(in);
    while (!LwoFailed(in) && in->counter + 6 <= length)
    {
        uint32_t id = LwoGetId(in);
        uint32_t size = static_cast<uint32_t>(LwoGetU2(in));
        uint32_t start = in->counter;
        uint32_t padded = size + (size & 1);
        if (start + padded > length)
            return Refuse(surface);
        if (id == LwoId('C', 'O', 'L', 'R') && size >= 12)
            for (int k = 0; k < 3; k++)
                surface->color[k] = LwoGetF4(in);
        else if (id == LwoId('S', 'I', 'D', 'E') && size >= 2)
            surface->sidedness = LwoGetU2(in);
        else
            for (const lwo_float_param_t &param : lwo2FloatParams)
                if (param.id == id && size >= 4)
                {
                    surface->*param.field = LwoGetF4(in);
                    break;
                }
        if (in->counter - start > padded)
            return Refuse(surface);
        LwoSkip(in, padded - (in->counter - start));
    }
    return LwoFailed(in) ? Refuse(surface) : surface;
}

// LWOB sub-chunks that hold a 16-bit value in 1/256 steps.
static const lwo_float_param_t lwobShortParams[] = {
    {LwoId('D', 'I', 'F', 'F'), &lwo_surface_t::diffuse, false},
    {LwoId('L', 'U', 'M', 'I'), &lwo_surface_t::luminosity, false},
    {LwoId('S', 'P', 'E', 'C'), &lwo_surface_t::specularity, false},
    {LwoId('R', 'E', 'F', 'L'), &lwo_surface_t::reflection, false},
    {LwoId('T', 'R', 'A', 'N'), &lwo_surface_t::transparency, false},
};

// LWOB sub-chunks that hold a float.
static const lwo_float_param_t lwobFloatParams[] = {
    {LwoId('V', 'D', 'I', 'F'), &lwo_surface_t::diffuse, false},
    {LwoId('V', 'L', 'U', 'M'), &lwo_surface_t::luminosity, false},
    {LwoId('V', 'S', 'P', 'C'), &lwo_surface_t::specularity, false},
    {LwoId('S', 'M', 'A', 'N'), &lwo_surface_t::smoothingAngle, false},
    {LwoId('R', 'I', 'N', 'D'), &lwo_surface_t::refractionIndex, false},
};

static void ReadLwobParam(lwo_input_t *in, lwo_surface_t *surface, uint32_t id, uint32_t size)
{
    if (id == LwoId('C', 'O', 'L', 'R') && size >= 3)
    {
        for (int k = 0; k < 3; k++)
            surface->color[k] = LwoGetU1(in) / 255.0f;
        return;
    }
    if (id == LwoId('G', 'L', 'O', 'S') && size >= 2)
    {
        int value = LwoGetU2(in);
        surface->glossiness = value > 0 ? static_cast<float>(log(value) / 20.7944) : 0;
        return;
    }
    for (const lwo_float_param_t &param : lwobShortParams)
        if (param.id == id && size >= 2)
        {
            surface->*param.field = LwoGetU2(in) / 256.0f;
            return;
        }
    for (const lwo_float_param_t &param : lwobFloatParams)
        if (param.id == id && size >= 4)
        {
            surface->*param.field = LwoGetF4(in);
            return;
        }
}

lwo_surface_t *LwoReadSurfaceB(lwo_input_t *in, uint32_t length)
{
    char *name = LwoGetS0(in);
    lwo_surface_t *surface = LwoNewSurface(nullptr);
    if (!surface)
    {
        VemoFree(name);
        return nullptr;
    }
    surface->name = name;
    while (!LwoFailed(in) && in->counter + 6 <= length)
    {
        uint32_t id = LwoGetId(in);
        uint32_t size = static_cast<uint32_t>(LwoGetU2(in));
        uint32_t start = in->counter;
        uint32_t padded = size + (size & 1);
        if (start + padded > length)
            return Refuse(surface);
        ReadLwobParam(in, surface, id, size);
        if (in->counter - start > padded)
            return Refuse(surface);
        LwoSkip(in, padded - (in->counter - start));
    }
    return LwoFailed(in) ? Refuse(surface) : surface;
}
