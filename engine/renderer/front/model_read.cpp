// MD3 and MD4 records read from file bytes field by field (little-endian, no alignment), into
// the records the loaded model keeps.
#include <cstring>

#include "engine/renderer/front/models.h"
#include "common/byte_order.h"

// Each reader takes the next field at *p and steps past it.
static int32_t R_NextInt(const uint8_t **p)
{
    // The cast keeps the bit pattern, so bytes FF FF FF FF come back as -1 and a negative count or
    // offset stays negative for later range checks.
    int32_t value = (int32_t)LE_Read32(*p);
    *p += 4;
    return value;
}

// The caller's pointer ends count * 4 bytes further on, which lets calls be chained in file order.
static void R_NextFloats(const uint8_t **p, float *out, int count)
{
    for (int i = 0; i < count; i++, *p += 4)
        out[i] = LE_ReadFloat(*p);
}

static void R_NextChars(const uint8_t **p, char *out, int size)
{
    // Copies the full fixed width and adds no terminator. The loaders end the header, tag, surface
    // and shader names themselves before using them as strings.
    memcpy(out, *p, (size_t)size);
    *p += size;
}

// The order of these calls is the file layout: moving or dropping one shifts every field after it.
// No length is passed, so the caller must know the whole record is present; R_LoadMD3 compares the
// file length with the header size first.
void R_ReadMD3Header(const uint8_t *p, md3_header_t *h)
{
    h->ident = R_NextInt(&p);
    h->version = R_NextInt(&p);
    R_NextChars(&p, h->name, sizeof(h->name));
    h->flags = R_NextInt(&p);
    h->numFrames = R_NextInt(&p);
    h->numTags = R_NextInt(&p);
    h->numSurfaces = R_NextInt(&p);
    h->numSkins = R_NextInt(&p);
    h->ofsFrames = R_NextInt(&p);
    h->ofsTags = R_NextInt(&p);
    h->ofsSurfaces = R_NextInt(&p);
    h->ofsEnd = R_NextInt(&p);
}

void R_ReadMD3Frame(const uint8_t *p, md3_frame_t *frame)
{
    // Ten floats, 40 bytes, come before the name.
    R_NextFloats(&p, frame->bounds[0], 3);
    R_NextFloats(&p, frame->bounds[1], 3);
    R_NextFloats(&p, frame->localOrigin, 3);
    R_NextFloats(&p, &frame->radius, 1);
    R_NextChars(&p, frame->name, sizeof(frame->name));
}

void R_ReadMD3Tag(const uint8_t *p, md3_tag_t *tag)
{
    R_NextChars(&p, tag->name, sizeof(tag->name));
    R_NextFloats(&p, tag->origin, 3);
    // Nine floats, one axis of three after another.
    for (int row = 0; row < 3; row++)
        R_NextFloats(&p, tag->axis[row], 3);
}

void R_ReadMD3Surface(const uint8_t *p, md3_surface_t *s)
{
    s->ident = R_NextInt(&p);
    R_NextChars(&p, s->name, sizeof(s->name));
    s->flags = R_NextInt(&p);
    s->numFrames = R_NextInt(&p);
    s->numShaders = R_NextInt(&p);
    s->numVerts = R_NextInt(&p);
    s->numTriangles = R_NextInt(&p);
    // These offsets count from the start of the surface, not of the file; the loader adds the
    // surface position to each.
    s->ofsTriangles = R_NextInt(&p);
    s->ofsShaders = R_NextInt(&p);
    s->ofsSt = R_NextInt(&p);
    s->ofsXyzNormals = R_NextInt(&p);
    s->ofsEnd = R_NextInt(&p);
}

void R_ReadMD3Shader(const uint8_t *p, md3_shader_t *shader)
{
    R_NextChars(&p, shader->name, sizeof(shader->name));
    // The file's value does not last: the loader replaces it with the handle it looks up from the
    // name.
    shader->shaderIndex = R_NextInt(&p);
}

void R_ReadMD3XyzNormal(const uint8_t *p, md3_xyz_normal_t *v)
{
    // Reads at fixed offsets instead of stepping the pointer: coordinates at bytes 0, 2 and 4, the
    // normal at 6, so 8 bytes in all. The casts keep the sign, so FFFE is -2.
    for (int k = 0; k < 3; k++)
        v->xyz[k] = (int16_t)LE_Read16(p + k * 2);
    v->normal = (int16_t)LE_Read16(p + 6);
}

void R_ReadMD4Header(const uint8_t *p, md4_header_t *h)
{
    h->ident = R_NextInt(&p);
    h->version = R_NextInt(&p);
    R_NextChars(&p, h->name, sizeof(h->name));
    h->numFrames = R_NextInt(&p);
    h->numBones = R_NextInt(&p);
    h->unused = R_NextInt(&p);
    h->ofsFrames = R_NextInt(&p);
    h->numLODs = R_NextInt(&p);
    h->ofsLODs = R_NextInt(&p);
    h->ofsEnd = R_NextInt(&p);
}

void R_ReadMD4Frame(const uint8_t *p, md4_frame_t *frame)
{
    R_NextFloats(&p, frame->bounds[0], 3);
    R_NextFloats(&p, frame->bounds[1], 3);
    R_NextFloats(&p, frame->localOrigin, 3);
    R_NextFloats(&p, &frame->radius, 1);
}

// Twelve floats, 48 bytes, stored row by row.
void R_ReadMD4Bone(const uint8_t *p, md4_bone_t *bone)
{
    for (int row = 0; row < 3; row++)
        R_NextFloats(&p, bone->matrix[row], 4);
}

void R_ReadMD4Lod(const uint8_t *p, md4_lod_t *lod)
{
    lod->numSurfaces = R_NextInt(&p);
    // Both offsets count from the start of this level; the loader adds ofsEnd to reach the next
    // one.
    lod->ofsSurfaces = R_NextInt(&p);
    lod->ofsEnd = R_NextInt(&p);
}

void R_ReadMD4Surface(const uint8_t *p, md4_surface_t *s)
{
    s->ident = R_NextInt(&p);
    R_NextChars(&p, s->name, sizeof(s->name));
    R_NextChars(&p, s->shader, sizeof(s->shader));
    // Replaced by the loader, like ident, once the shader name has been looked up.
    s->shaderIndex = R_NextInt(&p);
    s->ofsHeader = R_NextInt(&p);
    s->numVerts = R_NextInt(&p);
    s->ofsVerts = R_NextInt(&p);
    s->numTriangles = R_NextInt(&p);
    s->ofsTriangles = R_NextInt(&p);
    s->numBoneReferences = R_NextInt(&p);
    s->ofsBoneReferences = R_NextInt(&p);
    s->ofsEnd = R_NextInt(&p);
}

void R_ReadMD4Vertex(const uint8_t *p, md4_vertex_t *v)
{
    R_NextFloats(&p, v->normal, 3);
    R_NextFloats(&p, v->texCoords, 2);
    // Tells the loader how many weight records follow this vertex, and so where the next vertex
    // starts. The fields here take 24 bytes and a weight takes 20, so a vertex with 2 weights
    // spans 64.
    v->numWeights = R_NextInt(&p);
}

void R_ReadMD4Weight(const uint8_t *p, md4_weight_t *w)
{
    w->boneIndex = R_NextInt(&p);
    R_NextFloats(&p, &w->boneWeight, 1);
    R_NextFloats(&p, w->offset, 3);
}
