// Structure checks of MD3 and MD4 files: every count, offset, chain link and index must lie
// inside the file before a byte of it is copied or followed.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/world_local.h"
#include "common/byte_order.h"

// Walks a model file by its own offsets and stops at the first one that leads outside. R_CheckMD3
// and R_CheckMD4 read the header, fix the end of the usable data in model_check_t, then follow the
// chain of surfaces, for MD4 inside a chain of detail levels. Each record's extent is tested
// before the record is read. A failed test writes its reason into the caller's why buffer and
// returns false up the chain; too many vertices or triangles raise a drop error instead.
struct model_check_t
{
    const uint8_t *data;
    int64_t end; // the header's ofsEnd, already within the file
    char *why;
    int whySize;
};

// Returns false so that a check can report and leave in one statement. The attribute lets the
// compiler match the arguments to the format, and a long reason is cut to whySize.
static bool R_CheckFail(model_check_t *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
static bool R_CheckFail(model_check_t *c, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(c->why, (size_t)c->whySize, format, args);
    va_end(args);
    return false;
}

// count records of size bytes at offset (4-byte aligned) all lie before limit.
static bool R_SpanFits(int64_t offset, int64_t count, int64_t size, int64_t limit)
{
    // 64-bit arithmetic keeps a large 32-bit count from wrapping: 0x20000000 records of 8 bytes
    // would come to 0 in 32 bits. The end may equal limit, so 3 records of 12 bytes at 100 fit a
    // limit of 136. With count 0 the offset itself must still not pass limit.
    return offset >= 0 && (offset & 3) == 0 && count >= 0 && offset + count * size <= limit;
}

// Does not return a result like the other checks: a surface over a limit raises the error here.
// Exactly the limit is accepted.
static void R_CheckVertexLimits(const char *loader, const char *name, int numVerts, int numTriangles)
{
    if (numVerts > MD3_MAX_VERTS)
        re_services.Error(REF_ERR_DROP, "%s: %s has more than %i verts on a surface (%i)", loader, name,
                          MD3_MAX_VERTS, numVerts);
    if (numTriangles > MD3_MAX_TRIANGLES)
        re_services.Error(REF_ERR_DROP, "%s: %s has more than %i triangles on a surface (%i)", loader, name,
                          MD3_MAX_TRIANGLES, numTriangles);
}

// numTriangles × 3 indexes at offset (from base, within the surface ending at limit) name
// vertices below numVerts.
static bool R_CheckTriangles(model_check_t *c, int64_t base, int32_t offset, int32_t numTriangles,
                             int32_t numVerts, int64_t limit)
{
    // The offset is tested by itself because base plus a negative offset can still be a valid
    // place in the file, ahead of the surface.
    if (offset < 0 || !R_SpanFits(base + offset, numTriangles, 12, limit))
        return R_CheckFail(c, "triangles outside the file");
    for (int64_t i = 0; i < (int64_t)numTriangles * 3; i++)
    {
        int32_t index = (int32_t)LE_Read32(c->data + base + offset + i * 4);
        if (index < 0 || index >= numVerts)
            return R_CheckFail(c, "triangle index %d outside %d vertices", index, numVerts);
    }
    return true;
}

// Reads a surface-like header of size bytes at offset, checking that it and its ofsEnd stay
// inside the file; the surface's own size is its last int field at endField.
static bool R_CheckChainLink(model_check_t *c, int64_t offset, int64_t size, int endField, int32_t *linkEnd)
{
    if (!R_SpanFits(offset, 1, size, c->end))
        return R_CheckFail(c, "record at %lld outside the file", (long long)offset);
    *linkEnd = (int32_t)LE_Read32(c->data + offset + endField);
    // A size of at least the header makes each step move forward, so a chain cannot loop on itself
    // or overlap a header. A multiple of 4 keeps the next record aligned.
    if (*linkEnd < size || (*linkEnd & 3) || offset + *linkEnd > c->end)
        return R_CheckFail(c, "record at %lld has a bad size %d", (long long)offset, *linkEnd);
    return true;
}

static bool R_CheckHeaderEnd(model_check_t *c, int length, int headerSize, int32_t ofsEnd)
{
    if (length < headerSize)
        return R_CheckFail(c, "%d bytes are shorter than the header", length);
    if (ofsEnd < headerSize || ofsEnd > length)
        return R_CheckFail(c, "ofsEnd %d outside the file of %d bytes", ofsEnd, length);
    // Later checks measure against ofsEnd, so bytes that follow it in the file do not count as
    // model data.
    c->end = ofsEnd;
    return true;
}

static bool R_CheckMD3Surface(model_check_t *c, int64_t at, const md3_surface_t *s, int numFrames,
                              const char *name)
{
    if (s->numVerts < 0 || s->numTriangles < 0 || s->numShaders < 0 || s->numFrames < 0)
        return R_CheckFail(c, "negative count in a surface");
    // The larger count is used, so the vertices are there whichever of the two a reader goes by. A
    // header with 10 frames and a surface with 1 frame and 100 vertices must hold 1000 vertex
    // records.
    int64_t frames = s->numFrames > numFrames ? s->numFrames : numFrames;
    int64_t surfaceEnd = at + s->ofsEnd;
    if (!R_SpanFits(at + s->ofsShaders, s->numShaders, sizeof(md3_shader_t), surfaceEnd) || s->ofsShaders < 0)
        return R_CheckFail(c, "shaders outside the surface");
    if (!R_SpanFits(at + s->ofsSt, s->numVerts, 8, surfaceEnd) || s->ofsSt < 0)
        return R_CheckFail(c, "texture coordinates outside the surface");
    if (!R_SpanFits(at + s->ofsXyzNormals, frames * s->numVerts, sizeof(md3_xyz_normal_t), surfaceEnd) ||
        s->ofsXyzNormals < 0)
        return R_CheckFail(c, "vertices outside the surface");
    if (!R_CheckTriangles(c, at, s->ofsTriangles, s->numTriangles, s->numVerts, surfaceEnd))
        return false;
    // After the layout: a file that is no model at all is refused, not a drop error.
    R_CheckVertexLimits("R_LoadMD3", name, s->numVerts, s->numTriangles);
    return true;
}

bool R_CheckMD3(const uint8_t *data, int length, const char *name, char *why, int whySize)
{
    model_check_t c = {data, 0, why, whySize};
    why[0] = 0;
    md3_header_t h;
    // Tested before the header is read, as R_CheckHeaderEnd needs ofsEnd from it and so comes too
    // late for this.
    if (length < (int)sizeof(h))
        return R_CheckFail(&c, "%d bytes are shorter than the header", length);
    R_ReadMD3Header(data, &h);
    if (!R_CheckHeaderEnd(&c, length, sizeof(h), h.ofsEnd))
        return false;
    if (h.numFrames < 1 || h.numTags < 0 || h.numSurfaces < 0)
        return R_CheckFail(&c, "bad counts (%d frames, %d tags, %d surfaces)", h.numFrames, h.numTags,
                           h.numSurfaces);
    if (!R_SpanFits(h.ofsFrames, h.numFrames, sizeof(md3_frame_t), c.end))
        return R_CheckFail(&c, "frames outside the file");
    if (!R_SpanFits(h.ofsTags, (int64_t)h.numFrames * h.numTags, sizeof(md3_tag_t), c.end))
        return R_CheckFail(&c, "tags outside the file");
    // The offset has no test of its own: the first chain link checks it, and with no surfaces it
    // is not followed.
    int64_t at = h.ofsSurfaces;
    for (int i = 0; i < h.numSurfaces; i++)
    {
        int32_t surfaceSize = 0;
        if (!R_CheckChainLink(&c, at, sizeof(md3_surface_t), offsetof(md3_surface_t, ofsEnd), &surfaceSize))
            return false;
        md3_surface_t s;
        R_ReadMD3Surface(data + at, &s);
        // Offsets inside a surface count from its own start, so at goes along to turn them into
        // file positions.
        if (!R_CheckMD3Surface(&c, at, &s, h.numFrames, name))
            return false;
        at += surfaceSize;
    }
    return true;
}

// The vertices of an MD4 surface: each with its weights inside the surface, bones in range.
static bool R_CheckMD4Vertices(model_check_t *c, int64_t at, const md4_surface_t *s, int64_t surfaceEnd,
                               int numBones)
{
    int64_t v = at + s->ofsVerts;
    if (s->ofsVerts < 0)
        return R_CheckFail(c, "vertices outside the surface");
    // Vertices vary in length with their weights, so one can be found only by walking over those
    // before it. v moves past the fixed part, then past each weight.
    for (int i = 0; i < s->numVerts; i++)
    {
        if (!R_SpanFits(v, 1, sizeof(md4_vertex_t), surfaceEnd))
            return R_CheckFail(c, "vertex %d outside the surface", i);
        md4_vertex_t vertex;
        R_ReadMD4Vertex(c->data + v, &vertex);
        v += sizeof(vertex);
        // A negative numWeights fails here too, since R_SpanFits refuses negative counts.
        if (!R_SpanFits(v, vertex.numWeights, sizeof(md4_weight_t), surfaceEnd))
            return R_CheckFail(c, "weights of vertex %d outside the surface", i);
        for (int w = 0; w < vertex.numWeights; w++, v += sizeof(md4_weight_t))
        {
            int32_t bone = (int32_t)LE_Read32(c->data + v);
            if (bone < 0 || bone >= numBones)
                return R_CheckFail(c, "bone %d outside %d bones", bone, numBones);
        }
    }
    return true;
}

// The vertex and triangle limits come first here, so an oversized surface raises the error even if
// its layout is also bad. ofsHeader is relative to the surface: one at byte 5000 must hold -5000.
static bool R_CheckMD4Surface(model_check_t *c, int64_t at, const md4_surface_t *s, int numBones,
                              const char *name)
{
    R_CheckVertexLimits("R_LoadMD4", name, s->numVerts, s->numTriangles);
    if (s->numVerts < 0 || s->numTriangles < 0)
        return R_CheckFail(c, "negative count in a surface");
    // The surface code finds the frames through this offset.
    if (s->ofsHeader != -at)
        return R_CheckFail(c, "surface at %lld does not point back to the header", (long long)at);
    int64_t surfaceEnd = at + s->ofsEnd;
    if (!R_CheckMD4Vertices(c, at, s, surfaceEnd, numBones))
        return false;
    return R_CheckTriangles(c, at, s->ofsTriangles, s->numTriangles, s->numVerts, surfaceEnd);
}

bool R_CheckMD4(const uint8_t *data, int length, const char *name, char *why, int whySize)
{
    model_check_t c = {data, 0, why, whySize};
    why[0] = 0;
    md4_header_t h;
    if (length < (int)sizeof(h))
        return R_CheckFail(&c, "%d bytes are shorter than the header", length);
    R_ReadMD4Header(data, &h);
    if (!R_CheckHeaderEnd(&c, length, sizeof(h), h.ofsEnd))
        return false;
    // The bone count is bounded before R_MD4FrameSize works out a frame's size from it.
    if (h.numFrames < 1 || h.numBones < 0 || h.numBones > (1 << 20) || h.numLODs < 1)
        return R_CheckFail(&c, "bad counts (%d frames, %d bones, %d levels)", h.numFrames, h.numBones,
                           h.numLODs);
    if (!R_SpanFits(h.ofsFrames, h.numFrames, R_MD4FrameSize(h.numBones), c.end))
        return R_CheckFail(&c, "frames outside the file");
    int64_t lod = h.ofsLODs;
    for (int l = 0; l < h.numLODs; l++)
    {
        int32_t lodSize = 0;
        if (!R_CheckChainLink(&c, lod, sizeof(md4_lod_t), offsetof(md4_lod_t, ofsEnd), &lodSize))
            return false;
        md4_lod_t level;
        R_ReadMD4Lod(data + lod, &level);
        if (level.numSurfaces < 0)
            return R_CheckFail(&c, "negative surface count");
        // Surface offsets count from the level's start, not from the start of the file.
        int64_t at = lod + level.ofsSurfaces;
        for (int i = 0; i < level.numSurfaces; i++)
        {
            int32_t surfaceSize = 0;
            if (!R_CheckChainLink(&c, at, sizeof(md4_surface_t), offsetof(md4_surface_t, ofsEnd),
                                  &surfaceSize))
                return false;
            md4_surface_t s;
            R_ReadMD4Surface(data + at, &s);
            if (!R_CheckMD4Surface(&c, at, &s, h.numBones, name))
                return false;
            at += surfaceSize;
        }
        // The next level is found by this level's own size, not by where its last surface ended.
        lod += lodSize;
    }
    return true;
}

bool R_HasMD3Layout(const uint8_t *data, int length, const char *name)
{
    // The version is read from bytes 4 to 7, so 8 bytes must exist before the full check looks at
    // the length again.
    if (length < 8 || (int32_t)LE_Read32(data + 4) != MD3_VERSION)
        return false;
    char why[128];
    // The reason is dropped, as the caller gets only yes or no. A surface over the vertex or
    // triangle limit still raises its error from here.
    return R_CheckMD3(data, length, name, why, sizeof(why));
}
