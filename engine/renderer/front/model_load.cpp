// The MD3 and MD4 loaders: a checked file is read record by record into the hunk and patched
// there (surface tags, lower-cased names, shader handles).
#include <cstring>

#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/shared/k_string.h"
#include "common/byte_order.h"

static void R_EndName(char *name, int size)
{
    name[size - 1] = 0;
}

static int R_ModelShaderHandle(const char *name)
{
    render_shader_t *shader = R_LookupOrCreateShader(name, LIGHTMAP_NONE, true);
    return shader->defaulted ? 0 : shader->index;
}

// A zeroed hunk block of size bytes, counted in the model's data size. The file's records are
// read into it at their file offsets, so the surface code follows the same offsets.
static uint8_t *R_AllocModelData(int size, model_def_t *model)
{
    model->dataSize += size;
    return static_cast<uint8_t *>(re_services.Hunk_Alloc(size, REF_HUNK_LOW));
}

// The record of type T at offset in a block; the checks keep every offset 4-byte aligned.
template <typename T> static T *R_RecordAt(uint8_t *base, int64_t offset)
{
    return reinterpret_cast<T *>(base + offset);
}

static void R_ReadModelInts(const uint8_t *file, uint8_t *base, int64_t offset, int64_t count)
{
    int32_t *out = R_RecordAt<int32_t>(base, offset);
    for (int64_t i = 0; i < count; i++)
        out[i] = (int32_t)LE_Read32(file + offset + i * 4);
}

static void R_ReadModelFloats(const uint8_t *file, uint8_t *base, int64_t offset, int64_t count)
{
    float *out = R_RecordAt<float>(base, offset);
    for (int64_t i = 0; i < count; i++)
        out[i] = LE_ReadFloat(file + offset + i * 4);
}

// The version field, or 0 for a file too short to hold one.
static int32_t R_ModelVersion(const uint8_t *file, int length)
{
    return length >= 8 ? (int32_t)LE_Read32(file + 4) : 0;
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

// The shaders, triangles, texture coordinates and vertices of the surface at at, with its
// header already read.
static void R_ReadMD3SurfaceData(const uint8_t *file, uint8_t *base, int64_t at, md3_surface_t *surface,
                                 int numFrames)
{
    md3_shader_t *shaders = R_RecordAt<md3_shader_t>(base, at + surface->ofsShaders);
    for (int j = 0; j < surface->numShaders; j++)
    {
        R_ReadMD3Shader(file + at + surface->ofsShaders + j * (int64_t)sizeof(md3_shader_t), &shaders[j]);
        R_EndName(shaders[j].name, sizeof(shaders[j].name));
        shaders[j].shaderIndex = R_ModelShaderHandle(shaders[j].name);
    }
    R_ReadModelInts(file, base, at + surface->ofsTriangles, (int64_t)surface->numTriangles * 3);
    R_ReadModelFloats(file, base, at + surface->ofsSt, (int64_t)surface->numVerts * 2);
    // As many frames of vertices as the check let through: the larger of the two counts.
    int64_t frames = surface->numFrames > numFrames ? surface->numFrames : numFrames;
    md3_xyz_normal_t *vertices = R_RecordAt<md3_xyz_normal_t>(base, at + surface->ofsXyzNormals);
    for (int64_t v = 0; v < frames * surface->numVerts; v++)
        R_ReadMD3XyzNormal(file + at + surface->ofsXyzNormals + v * (int64_t)sizeof(md3_xyz_normal_t),
                           &vertices[v]);
}

bool R_LoadMD3(const void *buffer, int length, model_def_t *model, int lod, const char *name)
{
    const uint8_t *file = static_cast<const uint8_t *>(buffer);
    int32_t version = R_ModelVersion(file, length);
    if (version != MD3_VERSION)
    {
        re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", name,
                           version, MD3_VERSION);
        return false;
    }
    char why[128];
    md3_header_t header = {};
    if (length >= (int)sizeof(header))
        R_ReadMD3Header(file, &header);
    if (!R_CheckMD3(file, length, name, why, sizeof(why)))
    {
        if (length >= (int)sizeof(header) && header.numFrames < 1)
            re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", name);
        else
            re_services.Printf(PRINT_WARNING, "R_LoadMD3: %s is corrupt: %s\n", name, why);
        return false;
    }
    model->type = MOD_MD3;
    uint8_t *base = R_AllocModelData(header.ofsEnd, model);
    md3_header_t *md3 = R_RecordAt<md3_header_t>(base, 0);
    *md3 = header;
    model->md3[lod] = md3;
    R_EndName(md3->name, sizeof(md3->name));
    md3_frame_t *frames = R_RecordAt<md3_frame_t>(base, md3->ofsFrames);
    for (int i = 0; i < md3->numFrames; i++)
        R_ReadMD3Frame(file + md3->ofsFrames + i * (int64_t)sizeof(md3_frame_t), &frames[i]);
    md3_tag_t *tags = R_RecordAt<md3_tag_t>(base, md3->ofsTags);
    for (int i = 0; i < md3->numFrames * md3->numTags; i++)
    {
        R_ReadMD3Tag(file + md3->ofsTags + i * (int64_t)sizeof(md3_tag_t), &tags[i]);
        R_EndName(tags[i].name, sizeof(tags[i].name));
    }
    int64_t at = md3->ofsSurfaces;
    for (int i = 0; i < md3->numSurfaces; i++)
    {
        md3_surface_t *surface = R_RecordAt<md3_surface_t>(base, at);
        R_ReadMD3Surface(file + at, surface);
        surface->ident = ST_MD3;
        R_PatchMD3SurfaceName(surface->name);
        R_ReadMD3SurfaceData(file, base, at, surface, md3->numFrames);
        at += surface->ofsEnd;
    }
    return true;
}

// The frames, each followed by its bones.
static void R_ReadMD4Frames(const uint8_t *file, uint8_t *base, const md4_header_t *md4)
{
    int64_t frameSize = R_MD4FrameSize(md4->numBones);
    for (int f = 0; f < md4->numFrames; f++)
    {
        int64_t at = md4->ofsFrames + f * frameSize;
        R_ReadMD4Frame(file + at, R_RecordAt<md4_frame_t>(base, at));
        md4_bone_t *bones = R_RecordAt<md4_bone_t>(base, at + (int64_t)sizeof(md4_frame_t));
        for (int b = 0; b < md4->numBones; b++)
            R_ReadMD4Bone(file + at + (int64_t)sizeof(md4_frame_t) + b * (int64_t)sizeof(md4_bone_t),
                          &bones[b]);
    }
}

// The vertices (each followed by its weights), triangles and bone references of the surface at
// at, with its header already read.
static void R_ReadMD4SurfaceData(const uint8_t *file, uint8_t *base, int64_t at, const md4_surface_t *surface)
{
    int64_t v = at + surface->ofsVerts;
    for (int i = 0; i < surface->numVerts; i++)
    {
        md4_vertex_t *vertex = R_RecordAt<md4_vertex_t>(base, v);
        R_ReadMD4Vertex(file + v, vertex);
        v += sizeof(md4_vertex_t);
        md4_weight_t *weights = R_RecordAt<md4_weight_t>(base, v);
        for (int w = 0; w < vertex->numWeights; w++, v += sizeof(md4_weight_t))
            R_ReadMD4Weight(file + v, &weights[w]);
    }
    R_ReadModelInts(file, base, at + surface->ofsTriangles, (int64_t)surface->numTriangles * 3);
    // Nothing draws from the bone references and the check passes them unseen: read only
    // those that lie inside the surface.
    int64_t refs = at + surface->ofsBoneReferences;
    if (surface->ofsBoneReferences >= 0 && (refs & 3) == 0 && surface->numBoneReferences >= 0 &&
        surface->ofsBoneReferences + (int64_t)surface->numBoneReferences * 4 <= surface->ofsEnd)
        R_ReadModelInts(file, base, refs, surface->numBoneReferences);
}

bool R_LoadMD4(const void *buffer, int length, model_def_t *model, const char *name)
{
    const uint8_t *file = static_cast<const uint8_t *>(buffer);
    int32_t version = R_ModelVersion(file, length);
    if (version != MD4_VERSION)
    {
        re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s has wrong version (%i should be %i)\n", name,
                           version, MD4_VERSION);
        return false;
    }
    char why[128];
    md4_header_t header = {};
    if (length >= (int)sizeof(header))
        R_ReadMD4Header(file, &header);
    if (!R_CheckMD4(file, length, name, why, sizeof(why)))
    {
        if (length >= (int)sizeof(header) && header.numFrames < 1)
            re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s has no frames\n", name);
        else
            re_services.Printf(PRINT_WARNING, "R_LoadMD4: %s is corrupt: %s\n", name, why);
        return false;
    }
    model->type = MOD_MD4;
    uint8_t *base = R_AllocModelData(header.ofsEnd, model);
    md4_header_t *md4 = R_RecordAt<md4_header_t>(base, 0);
    *md4 = header;
    model->md4 = md4;
    R_EndName(md4->name, sizeof(md4->name));
    R_ReadMD4Frames(file, base, md4);
    int64_t lod = md4->ofsLODs;
    for (int l = 0; l < md4->numLODs; l++)
    {
        md4_lod_t *level = R_RecordAt<md4_lod_t>(base, lod);
        R_ReadMD4Lod(file + lod, level);
        int64_t at = lod + level->ofsSurfaces;
        for (int i = 0; i < level->numSurfaces; i++)
        {
            md4_surface_t *surface = R_RecordAt<md4_surface_t>(base, at);
            R_ReadMD4Surface(file + at, surface);
            surface->ident = ST_MD4;
            R_EndName(surface->name, sizeof(surface->name));
            K_ToLower(surface->name);
            R_EndName(surface->shader, sizeof(surface->shader));
            surface->shaderIndex = R_ModelShaderHandle(surface->shader);
            R_ReadMD4SurfaceData(file, base, at, surface);
            at += surface->ofsEnd;
        }
        lod += level->ofsEnd;
    }
    return true;
}
