// Compiled map header checks and the field-by-field little-endian record codecs.
#include "common/bsp_format.h"

#include <cstdio>
#include <cstring>

// Translates between a map file's bytes and its structs. BSP_ReadHeader confirms that each lump
// lies in the file, BSP_LumpRecordCount turns a lump's length into a record count, and the
// generated decode and encode functions then walk that many packed records. Those walkers do no
// bounds checks, so the header and count steps must come first and the destination must have room.
// Record layout is set by the order of calls in the field templates, not by struct layout in
// memory.
static void SetError(char *err, size_t errSize, const char *text)
{
    if (err && errSize)
        snprintf(err, errSize, "%s", text);
}

// Returns 1 on success and 0 on failure. The header is zeroed first, so after a failure it holds
// just what was read up to the fault: a bad lump keeps its faulty values and the lumps after it
// stay zero.
int BSP_ReadHeader(const uint8_t *data, size_t size, int numLumps, bsp_header_t *header, char *err,
                   size_t errSize)
{
    memset(header, 0, sizeof(*header));
    if (numLumps < 1 || numLumps > BSP_MAX_LUMPS)
    {
        SetError(err, errSize, "bad lump count");
        return 0;
    }
    header->numLumps = numLumps;
    // Null data is reported as a short file. Passing this test is what makes the fixed-offset
    // reads below stay inside the buffer.
    if (!data || size < (size_t)BSP_HeaderSize(numLumps))
    {
        SetError(err, errSize, "file is shorter than its header");
        return 0;
    }
    // Magic and version are copied without being judged; accepting or refusing them is left to the
    // caller.
    memcpy(header->magic, data, 4);
    header->version = BSP_GetInt(data + 4);
    for (int i = 0; i < numLumps; i++)
    {
        bsp_lump_t *l = &header->lumps[i];
        // The lump table follows 8 bytes of magic and version, with 8 bytes per entry: lump 2 has
        // its offset at byte 24 and its length at byte 28.
        l->offset = BSP_GetInt(data + 8 + 8 * i);
        l->length = BSP_GetInt(data + 12 + 8 * i);
        // The offset is tested before it is subtracted, so size - offset cannot wrap, and no sum
        // is formed that could overflow. In a file of 1000 bytes, offset 900 allows length 100 but
        // not 101; an empty lump may sit at the very end.
        if (l->offset < 0 || l->length < 0 || (size_t)l->offset > size ||
            (size_t)l->length > size - (size_t)l->offset)
        {
            if (err && errSize)
                snprintf(err, errSize, "lump %d (offset %d, length %d) lies outside the file (%zu bytes)", i,
                         l->offset, l->length, size);
            return 0;
        }
    }
    return 1;
}

// Mirrors the layout BSP_ReadHeader expects and fills 8 + 8 * numLumps bytes of out. Neither the
// lump count nor the buffer is checked here.
void BSP_WriteHeader(const bsp_header_t *header, uint8_t *out)
{
    memcpy(out, header->magic, 4);
    BSP_PutInt(out + 4, header->version);
    for (int i = 0; i < header->numLumps; i++)
    {
        BSP_PutInt(out + 8 + 8 * i, header->lumps[i].offset);
        BSP_PutInt(out + 12 + 8 * i, header->lumps[i].length);
    }
}

int BSP_LumpRecordCount(const bsp_header_t *header, int lump, int recordSize, int *count)
{
    *count = 0;
    // Refusing a record size of 0 also protects the remainder and division below.
    if (lump < 0 || lump >= header->numLumps || recordSize <= 0)
        return 0;
    int length = header->lumps[lump].length;
    // A partial record fails the whole lump: with 36-byte records, 108 bytes give 3 and 100 bytes
    // give an error with count left at 0. An empty lump succeeds with 0.
    if (length % recordSize)
        return 0;
    *count = length / recordSize;
    return 1;
}

// One field list per record serves both directions: the walker either reads or writes each
// field at the running position.
namespace
{

// Reads fields in sequence, advancing p by the bytes consumed. Its method names match encoder_t's,
// which is what lets one field template drive either.
struct decoder_t
{
    // No end pointer is kept, so the caller must supply enough bytes for all records.
    const uint8_t *p;
    void Int(int32_t &v)
    {
        v = BSP_GetInt(p);
        p += 4;
    }
    void Float(float &v)
    {
        v = BSP_GetFloat(p);
        p += 4;
    }
    void Short(uint16_t &v)
    {
        v = BSP_GetShort(p);
        p += 2;
    }
    // Copied raw, with no byte swapping and no terminator added, so a name that fills its field
    // stays unterminated.
    void Bytes(void *v, int n)
    {
        memcpy(v, p, (size_t)n);
        p += n;
    }
    void Ints(int32_t *v, int n)
    {
        for (int i = 0; i < n; i++)
            Int(v[i]);
    }
    void Floats(float *v, int n)
    {
        for (int i = 0; i < n; i++)
            Float(v[i]);
    }
};

// The writing twin of decoder_t. Parameters are const because the encode functions pass const
// records; a method added to one walker and used in a field list is needed in the other too.
struct encoder_t
{
    uint8_t *p;
    void Int(const int32_t &v)
    {
        BSP_PutInt(p, v);
        p += 4;
    }
    void Float(const float &v)
    {
        BSP_PutFloat(p, v);
        p += 4;
    }
    void Short(const uint16_t &v)
    {
        BSP_PutShort(p, v);
        p += 2;
    }
    void Bytes(const void *v, int n)
    {
        memcpy(p, v, (size_t)n);
        p += n;
    }
    void Ints(const int32_t *v, int n)
    {
        for (int i = 0; i < n; i++)
            Int(v[i]);
    }
    void Floats(const float *v, int n)
    {
        for (int i = 0; i < n; i++)
            Float(v[i]);
    }
};

// W is the walker and R the record, deduced as const when encoding. Reordering, adding or removing
// a call changes the file format in both directions at once.
template <class W, class R> void ShaderFields(W &w, R &r)
{
    w.Bytes(r.name, BSP_NAME_SIZE);
    w.Int(r.surfaceFlags);
    w.Int(r.contentFlags);
}

template <class W, class R> void PlaneFields(W &w, R &r)
{
    w.Floats(r.normal, 3);
    w.Float(r.dist);
}

// Nine ints, 36 bytes per node. The children are copied as they are, with negative leaf references
// left encoded.
template <class W, class R> void NodeFields(W &w, R &r)
{
    w.Int(r.planeNum);
    w.Ints(r.children, 2);
    w.Ints(r.mins, 3);
    w.Ints(r.maxs, 3);
}

// Twelve ints, 48 bytes per leaf.
template <class W, class R> void LeafFields(W &w, R &r)
{
    w.Int(r.cluster);
    w.Int(r.area);
    w.Ints(r.mins, 3);
    w.Ints(r.maxs, 3);
    w.Int(r.firstLeafSurface);
    w.Int(r.numLeafSurfaces);
    w.Int(r.firstLeafBrush);
    w.Int(r.numLeafBrushes);
}

// Here the record is itself a single value, so plain int arrays can use the same codec macro as
// the structs.
template <class W, class R> void IntFields(W &w, R &r)
{
    w.Int(r);
}
template <class W, class R> void ShortFields(W &w, R &r)
{
    w.Short(r);
}

template <class W, class R> void ModelFields(W &w, R &r)
{
    w.Floats(r.mins, 3);
    w.Floats(r.maxs, 3);
    w.Int(r.firstSurface);
    w.Int(r.numSurfaces);
    w.Int(r.firstBrush);
    w.Int(r.numBrushes);
}

template <class W, class R> void BrushFields(W &w, R &r)
{
    w.Int(r.firstSide);
    w.Int(r.numSides);
    w.Int(r.shaderNum);
}

template <class W, class R> void FileBrushSideFields(W &w, R &r)
{
    w.Int(r.planeNum);
    w.Int(r.shaderNum);
}

// Has one int more than the file variant, making 12 bytes instead of 8, so the two lumps cannot be
// read with each other's codec.
template <class W, class R> void BrushSideFields(W &w, R &r)
{
    w.Int(r.planeNum);
    w.Int(r.shaderNum);
    w.Int(r.surfaceNum);
}

template <class W, class R> void FogFields(W &w, R &r)
{
    w.Bytes(r.shader, BSP_NAME_SIZE);
    w.Int(r.brushNum);
    w.Int(r.visibleSide);
}

// Ten floats and 4 color bytes, 44 bytes per vertex.
template <class W, class R> void FileDrawVertFields(W &w, R &r)
{
    w.Floats(r.xyz, 3);
    w.Floats(r.st, 2);
    w.Floats(r.lightmap, 2);
    w.Floats(r.normal, 3);
    w.Bytes(r.color, 4);
}

// The per-style lightmap coordinates are a two-dimensional array walked as one flat run from its
// first element, 2 floats per style; colors follow the same way with 4 bytes per style.
template <class W, class R> void DrawVertFields(W &w, R &r)
{
    w.Floats(r.xyz, 3);
    w.Floats(r.st, 2);
    w.Floats(&r.lightmap[0][0], 2 * BSP_LIGHT_STYLES);
    w.Floats(r.normal, 3);
    w.Bytes(r.color, 4 * BSP_LIGHT_STYLES);
}

// Both draw surface layouts open and close with the same fields; only the lightmap slots
// between them differ.
template <class W, class R> void DrawSurfaceHeadFields(W &w, R &r)
{
    w.Int(r.shaderNum);
    w.Int(r.fogNum);
    w.Int(r.surfaceType);
    w.Int(r.firstVert);
    w.Int(r.numVerts);
    w.Int(r.firstIndex);
    w.Int(r.numIndexes);
}

template <class W, class R> void DrawSurfaceTailFields(W &w, R &r)
{
    w.Int(r.lightmapWidth);
    w.Int(r.lightmapHeight);
    w.Floats(r.lightmapOrigin, 3);
    // A 3 by 3 array written as nine consecutive floats, row after row.
    w.Floats(&r.lightmapVecs[0][0], 9);
    w.Int(r.patchWidth);
    w.Int(r.patchHeight);
}

// The 7 head ints, 3 lightmap ints and 16 tail values of 4 bytes each come to 104 bytes.
template <class W, class R> void FileDrawSurfaceFields(W &w, R &r)
{
    DrawSurfaceHeadFields(w, r);
    w.Int(r.lightmapNum);
    w.Int(r.lightmapX);
    w.Int(r.lightmapY);
    DrawSurfaceTailFields(w, r);
}

// Slots are grouped by field, not by style: all lightmap numbers come first, then all x values,
// then all y values.
template <class W, class R> void DrawSurfaceFields(W &w, R &r)
{
    DrawSurfaceHeadFields(w, r);
    w.Bytes(r.lightmapStyles, BSP_LIGHT_STYLES);
    w.Bytes(r.vertexStyles, BSP_LIGHT_STYLES);
    w.Ints(r.lightmapNum, BSP_LIGHT_STYLES);
    w.Ints(r.lightmapX, BSP_LIGHT_STYLES);
    w.Ints(r.lightmapY, BSP_LIGHT_STYLES);
    DrawSurfaceTailFields(w, r);
}

template <class W, class R> void FileGridPointFields(W &w, R &r)
{
    w.Bytes(r.ambient, 3);
    w.Bytes(r.directed, 3);
    w.Bytes(r.latLong, 2);
}

// Each style takes 3 ambient, 3 directed and 1 style byte, while latLong is stored once per point.
template <class W, class R> void GridPointFields(W &w, R &r)
{
    w.Bytes(r.ambient, 3 * BSP_LIGHT_STYLES);
    w.Bytes(r.directed, 3 * BSP_LIGHT_STYLES);
    w.Bytes(r.styles, BSP_LIGHT_STYLES);
    w.Bytes(r.latLong, 2);
}

} // namespace

// Expands to a decode and encode pair sharing one field list. The walker is created once outside
// the loop, so its position carries over and records lie back to back without padding. A count of
// zero or less touches nothing.
#define BSP_DEFINE_CODEC(Name, type, fields)                                                                 \
    void BSP_Decode##Name(const uint8_t *src, int count, type *dst)                                          \
    {                                                                                                        \
        decoder_t d{src};                                                                                    \
        for (int i = 0; i < count; i++)                                                                      \
            fields(d, dst[i]);                                                                               \
    }                                                                                                        \
    void BSP_Encode##Name(const type *src, int count, uint8_t *dst)                                          \
    {                                                                                                        \
        encoder_t e{dst};                                                                                    \
        for (int i = 0; i < count; i++)                                                                      \
            fields(e, src[i]);                                                                               \
    }

// A new record type needs a field template above and one line here; the first argument becomes the
// suffix of both function names.
BSP_DEFINE_CODEC(Shaders, bsp_shader_t, ShaderFields)
BSP_DEFINE_CODEC(Planes, bsp_plane_t, PlaneFields)
BSP_DEFINE_CODEC(Nodes, bsp_node_t, NodeFields)
BSP_DEFINE_CODEC(Leafs, bsp_leaf_t, LeafFields)
BSP_DEFINE_CODEC(Ints, int32_t, IntFields)
BSP_DEFINE_CODEC(Models, bsp_model_t, ModelFields)
BSP_DEFINE_CODEC(Brushes, bsp_brush_t, BrushFields)
BSP_DEFINE_CODEC(FileBrushSides, bsp_file_brush_side_t, FileBrushSideFields)
BSP_DEFINE_CODEC(BrushSides, bsp_brush_side_t, BrushSideFields)
BSP_DEFINE_CODEC(Fogs, bsp_fog_t, FogFields)
BSP_DEFINE_CODEC(FileDrawVerts, bsp_file_draw_vert_t, FileDrawVertFields)
BSP_DEFINE_CODEC(DrawVerts, bsp_draw_vert_t, DrawVertFields)
BSP_DEFINE_CODEC(FileDrawSurfaces, bsp_file_draw_surface_t, FileDrawSurfaceFields)
BSP_DEFINE_CODEC(DrawSurfaces, bsp_draw_surface_t, DrawSurfaceFields)
BSP_DEFINE_CODEC(FileGridPoints, bsp_file_grid_point_t, FileGridPointFields)
BSP_DEFINE_CODEC(GridPoints, bsp_grid_point_t, GridPointFields)
BSP_DEFINE_CODEC(GridIndexes, uint16_t, ShortFields)
