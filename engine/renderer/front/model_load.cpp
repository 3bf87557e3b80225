// The MD3 and MD4 loaders: a checked file is copied into the hunk and patched in place
// (surface tags, lower-cased names, shader handles).
#include <cstring>

#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/shared/k_string.h"

static void R_EndName(char *name, int size)
{
    name[size - 1] = 0;
}

static int R_ModelShaderHandle(const char *name)
{
    render_shader_t *shader = R_LookupOrCreateShader(name, LIGHTMAP_NONE, true);
    return shader->defaulted ? 0 : shader->index;
}

// A copy of the first size bytes in the hunk, counted in the model's data size.
static void *R_CopyModelData(const void *buffer, int size, model_def_t *model)
{
    void *copy = re_services.Hunk_Alloc(size, REF_HUNK_LOW);
    memcpy(copy, buffer, (size_t)size);
    model->dataSize += size;
    return copy;
}

// Lower case, and a level suffix such as "_1" cut off.
static void R_PatchMD3SurfaceName(char *name)
{
    R_EndName(name, 64);
    K_ToLower(name);
    int length = (int)strlen(name);
    if (length > 2 && name[length - 2] == '_')
        name[length - 2] = 0;
}

bool R_LoadMD3(const void *buffer, int length, model_def_t *model, int lod, const char *name)
{
    md3_header_t header = {};
    memcpy(&header, buffer, sizeof(int32_t) * 2 <= (size_t)length ? sizeof(int32_t) * 2 : 0);
    if (header.version != MD3_VERSION)
    {
        re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", name,
                           header.version, MD3_VERSION);
        return false;
    }
    char why[128];
    if (!R_CheckMD3((const uint8_t *)buffer, length, name, why, sizeof(why)))
    {
        if (length >= (int)sizeof(header) && ((const md3_header_t *)buffer)->numFrames < 1)
            re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", name);
        else
            re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s is corrupt: %s\n", name, why);
        return false;
    }
    memcpy(&header, buffer, sizeof(header));
    model->type = MOD_MD3;
    md3_header_t *md3 = (md3_header_t *)R_CopyModelData(buffer, header.ofsEnd, model);
    model->md3[lod] = md3;
    R_EndName(md3->name, sizeof(md3->name));
    md3_tag_t *tags = (md3_tag_t *)((uint8_t *)md3 + md3->ofsTags);
    for (int i = 0; i < md3->numFrames * md3->numTags; i++)
        R_EndName(tags[i].name, sizeof(tags[i].name));
    uint8_t *at = (uint8_t *)md3 + md3->ofsSurfaces;
    for (int i = 0; i < md3->numSurfaces; i++)
    {
        md3_surface_t *surface = (md3_surface_t *)at;
        surface->ident = ST_MD3;
        R_PatchMD3SurfaceName(surface->name);
        md3_shader_t *shaders = (md3_shader_t *)(at + surface->ofsShaders);
        for (int j = 0; j < surface->numShaders; j++)
        {
            R_EndName(shaders[j].name, sizeof(shaders[j].name));
            shaders[j].shaderIndex = R_ModelShaderHandle(shaders[j].name);
        }
        at += surface->ofsEnd;
    }
    return true;
}

bool R_LoadMD4(const void *buffer, int length, model_def_t *model, const char *name)
{
    md4_header_t header = {};
    memcpy(&header, buffer, sizeof(int32_t) * 2 <= (size_t)length ? sizeof(int32_t) * 2 : 0);
    if (header.version != MD4_VERSION)
    {
        re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s has wrong version (%i should be %i)\n", name,
                           header.version, MD4_VERSION);
        return false;
    }
    char why[128];
    if (!R_CheckMD4((const uint8_t *)buffer, length, name, why, sizeof(why)))
    {
        if (length >= (int)sizeof(header) && ((const md4_header_t *)buffer)->numFrames < 1)
            re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s has no frames\n", name);
        else
            re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s is corrupt: %s\n", name, why);
        return false;
    }
    memcpy(&header, buffer, sizeof(header));
    model->type = MOD_MD4;
    md4_header_t *md4 = (md4_header_t *)R_CopyModelData(buffer, header.ofsEnd, model);
    model->md4 = md4;
    R_EndName(md4->name, sizeof(md4->name));
    uint8_t *lod = (uint8_t *)md4 + md4->ofsLODs;
    for (int l = 0; l < md4->numLODs; l++)
    {
        md4_lod_t *level = (md4_lod_t *)lod;
        uint8_t *at = lod + level->ofsSurfaces;
        for (int i = 0; i < level->numSurfaces; i++)
        {
            md4_surface_t *surface = (md4_surface_t *)at;
            surface->ident = ST_MD4;
            R_EndName(surface->name, sizeof(surface->name));
            K_ToLower(surface->name);
            R_EndName(surface->shader, sizeof(surface->shader));
            surface->shaderIndex = R_ModelShaderHandle(surface->shader);
            at += surface->ofsEnd;
        }
        lod += level->ofsEnd;
    }
    return true;
}
