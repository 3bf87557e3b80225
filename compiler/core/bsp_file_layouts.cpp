// The XBSP (17 lumps) and YBSP (18 lumps) layouts: lump order, record codecs and conversions.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "compiler/core/bsp_file.h"
#include "compiler/core/bsp_file_local.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"

// Reading order of the lumps and writing order (the light grid step of YBSP writes 15 and 17).
static const int readOrder[] = {
    LUMP_SHADERS,     LUMP_MODELS,     LUMP_PLANES,     LUMP_LEAFS,     LUMP_NODES,     LUMP_LEAFSURFACES,
    LUMP_LEAFBRUSHES, LUMP_BRUSHES,    LUMP_BRUSHSIDES, LUMP_DRAWVERTS, LUMP_DRAWSURFS, LUMP_FOGS,
    LUMP_DRAWINDEXES, LUMP_VISIBILITY, LUMP_LIGHTMAPS,  LUMP_ENTITIES,  LUMP_LIGHTGRID,
};
// This order decides where the lumps lie in the file. It can differ from readOrder because a
// reader finds each lump through the header table. LUMP_LIGHTARRAY is in neither list, and neither
// switch has a case for it: the LUMP_LIGHTGRID step handles both grid lumps.
static const int writeOrder[] = {
    LUMP_SHADERS,      LUMP_PLANES,      LUMP_LEAFS,    LUMP_NODES,     LUMP_BRUSHES,     LUMP_BRUSHSIDES,
    LUMP_LEAFSURFACES, LUMP_LEAFBRUSHES, LUMP_MODELS,   LUMP_DRAWVERTS, LUMP_DRAWSURFS,   LUMP_VISIBILITY,
    LUMP_LIGHTMAPS,    LUMP_LIGHTGRID,   LUMP_ENTITIES, LUMP_FOGS,      LUMP_DRAWINDEXES,
};

// Becomes part of the signature text in each written map, so a change here changes the output
// bytes.
static const char *const BUILD_TAG = "HB21";

// Decodes a lump of records into dst (capacity records at most); returns the count.
template <class T>
static int ReadRecords(const bsp_image_t *image, int lump, int recordSize, int capacity, const char *routine,
                       T *dst, void (*decode)(const uint8_t *, int, T *))
{
    // The count is settled, and an oversized lump refused, before anything is written to dst; a
    // fixed table thus cannot be overrun. An odd-sized lump under "-force" counts as 0 records and
    // leaves the table empty.
    int count = LumpRecords(image, lump, recordSize, capacity, routine);
    decode(GetLump(&image->header, image->data, lump), count, dst);
    return count;
}

// Decodes a lump of file records into a new temporary array for a converter.
template <class T>
static T *ReadTempRecords(const bsp_image_t *image, int lump, int recordSize, int capacity, int *count,
                          void (*decode)(const uint8_t *, int, T *))
{
    *count = LumpRecords(image, lump, recordSize, capacity, "GetLumpElements");
    // Room for at least one record, so an empty lump does not ask for zero bytes. The caller frees
    // the array.
    T *records = (T *)safe_malloc(sizeof(T) * (size_t)(*count > 0 ? *count : 1));
    decode(GetLump(&image->header, image->data, lump), *count, records);
    return records;
}

// Decodes a lump of file records and hands them to the converter that fills the working arrays.
template <class T>
static void ReadConverted(const bsp_image_t *image, int lump, int recordSize, int capacity,
                          void (*decode)(const uint8_t *, int, T *), void (*convert)(const T *, int))
{
    // The file records live only as long as the conversion. A bad lump is refused inside
    // ReadTempRecords before it allocates, so a refuse handler that jumps out leaves no array
    // behind.
    int count;
    T *records = ReadTempRecords(image, lump, recordSize, capacity, &count, decode);
    convert(records, count);
    free(records);
}

// With a record size of 1 the record count equals the byte length, so capacity is a limit in
// bytes.
static int ReadBytes(const bsp_image_t *image, int lump, int capacity, void *dst)
{
    LumpRecords(image, lump, 1, capacity, "CopyLump"); // refuses a lump past the table
    return CopyLump(&image->header, image->data, lump, dst, 1);
}

// Names are zero-padded to 64 bytes; a name that fills them is cut so it stays terminated.
template <class T> static void TerminateNames(T *records, int count, char (T::*name)[BSP_NAME_SIZE])
{
    // The member pointer selects the field, which lets shader names and fog shader names share
    // this loop. A name without a zero would make string functions run on into the fields behind
    // it.
    for (int i = 0; i < count; i++)
        (records[i].*name)[BSP_NAME_SIZE - 1] = '\0';
}

static void ReadEntityLump(const bsp_image_t *image)
{
    bspEntDataSize = ReadBytes(image, LUMP_ENTITIES, MAX_MAP_ENTSTRING, bspEntData);
    // The text is used as a zero-terminated string; the length counts that zero.
    if (bspEntDataSize > 0 && bspEntData[bspEntDataSize - 1] != '\0')
    {
        // The added zero needs one free byte. Text that fills the table exactly and has no zero of
        // its own leaves no room for it and is refused.
        if (bspEntDataSize >= MAX_MAP_ENTSTRING)
            RefuseBSPFile("%s is not a valid compiled map: unterminated entity text", image->path);
        bspEntData[bspEntDataSize] = '\0';
    }
}

static void ReadGridLump(const bsp_image_t *image, bool ybsp)
{
    int count;
    // XBSP stores a full point for each cell in cell order, so there is no index lump to read.
    if (!ybsp)
    {
        ReadConverted(image, LUMP_LIGHTGRID, BSP_FILE_GRIDPOINT_SIZE, -1, BSP_DecodeFileGridPoints,
                      ReadXBSPGridPoints);
        return;
    }
    // Every index must name a stored point; checked before anything is allocated.
    count = LumpRecords(image, LUMP_LIGHTGRID, BSP_GRIDPOINT_SIZE, -1, "GetLumpElements");
    // Here -1 means no fixed limit, as the working grid is allocated from this count. It is the
    // number of cells, while count is the number of distinct points they choose from.
    int numIndexes = LumpRecords(image, LUMP_LIGHTARRAY, BSP_GRIDINDEX_SIZE, -1, "GetLumpElements");
    const unsigned char *cells = GetLump(&image->header, image->data, LUMP_LIGHTARRAY);
    for (int i = 0; i < numIndexes; i++)
        if (BSP_GetShort(cells + 2 * i) >= count)
            RefuseBSPFile("%s is not a valid compiled map: grid cell %d names light grid point %d of %d",
                          image->path, i, BSP_GetShort(cells + 2 * i), count);
    // Both lumps already passed LumpRecords with the same sizes, so repeating it inside
    // ReadTempRecords cannot refuse the map while a temporary array is held.
    bsp_grid_point_t *points =
        ReadTempRecords(image, LUMP_LIGHTGRID, BSP_GRIDPOINT_SIZE, -1, &count, BSP_DecodeGridPoints);
    uint16_t *indexes =
        ReadTempRecords(image, LUMP_LIGHTARRAY, BSP_GRIDINDEX_SIZE, -1, &numIndexes, BSP_DecodeGridIndexes);
    // The chosen points are copied into the working grid, so both temporary arrays can go right
    // after.
    ReadYBSPGridPoints(points, count, indexes, numIndexes);
    free(points);
    free(indexes);
}

// Loads one lump into its working array. Cases that ignore ybsp have the same records in both
// layouts; the others decode directly for YBSP and pass through a converter for XBSP. A lump
// number without a case is skipped silently, so a new lump needs an entry in readOrder as well as
// a case here.
static void ReadLump(const bsp_image_t *image, int lump, bool ybsp)
{
    int count;
    switch (lump)
    {
    case LUMP_SHADERS:
        numBSPShaders = ReadRecords(image, lump, BSP_SHADER_SIZE, MAX_MAP_SHADERS, "CopyLump", bspShaders,
                                    BSP_DecodeShaders);
        // Has to follow the decoding, which would otherwise overwrite the closing zero.
        TerminateNames(bspShaders, numBSPShaders, &bsp_shader_t::name);
        break;
    case LUMP_MODELS:
        numBSPModels =
            ReadRecords(image, lump, BSP_MODEL_SIZE, MAX_MAP_MODELS, "CopyLump", bspModels, BSP_DecodeModels);
        break;
    case LUMP_PLANES:
        numBSPPlanes =
            ReadRecords(image, lump, BSP_PLANE_SIZE, MAX_MAP_PLANES, "CopyLump", bspPlanes, BSP_DecodePlanes);
        break;
    case LUMP_LEAFS:
        numBSPLeafs =
            ReadRecords(image, lump, BSP_LEAF_SIZE, MAX_MAP_LEAFS, "CopyLump", bspLeafs, BSP_DecodeLeafs);
        break;
    case LUMP_NODES:
        numBSPNodes =
            ReadRecords(image, lump, BSP_NODE_SIZE, MAX_MAP_NODES, "CopyLump", bspNodes, BSP_DecodeNodes);
        break;
    case LUMP_LEAFSURFACES:
        // The cast lets the shared 32-bit decoder fill the table in place, so its elements must be
        // 32 bits wide.
        numBSPLeafSurfaces = ReadRecords(image, lump, BSP_INT_SIZE, MAX_MAP_LEAFFACES, "CopyLump",
                                         (int32_t *)bspLeafSurfaces, BSP_DecodeInts);
        break;
    case LUMP_LEAFBRUSHES:
        numBSPLeafBrushes = ReadRecords(image, lump, BSP_INT_SIZE, MAX_MAP_LEAFBRUSHES, "CopyLump",
                                        (int32_t *)bspLeafBrushes, BSP_DecodeInts);
        break;
    case LUMP_BRUSHES:
        numBSPBrushes = ReadRecords(image, lump, BSP_BRUSH_SIZE, MAX_MAP_BRUSHES, "CopyLump", bspBrushes,
                                    BSP_DecodeBrushes);
        break;
    case LUMP_BRUSHSIDES:
        // YBSP sides carry their surface number and decode in place. XBSP sides lack it, and the
        // converter sets it to -1.
        if (ybsp)
        {
            numBSPBrushSides = ReadRecords(image, lump, BSP_BRUSHSIDE_SIZE, MAX_MAP_BRUSHSIDES, "CopyLump",
                                           bspBrushSides, BSP_DecodeBrushSides);
        }
        else
        {
            ReadConverted(image, lump, BSP_FILE_BRUSHSIDE_SIZE, MAX_MAP_BRUSHSIDES, BSP_DecodeFileBrushSides,
                          ReadXBSPBrushSides);
        }
        break;
    case LUMP_DRAWVERTS:
        if (ybsp)
        {
            // Vertices live in allocated storage, not a fixed table, so the steps are count,
            // allocate, decode. MAX_MAP_DRAW_VERTS still limits what a file may ask for.
            count = LumpRecords(image, lump, BSP_DRAWVERT_SIZE, MAX_MAP_DRAW_VERTS, "GetLumpElements");
            AllocBSPDrawVerts(count);
            BSP_DecodeDrawVerts(GetLump(&image->header, image->data, lump), count, bspDrawVerts);
        }
        else
        {
            ReadConverted(image, lump, BSP_FILE_DRAWVERT_SIZE, MAX_MAP_DRAW_VERTS, BSP_DecodeFileDrawVerts,
                          ReadXBSPDrawVerts);
        }
        break;
    case LUMP_DRAWSURFS:
        if (ybsp)
        {
            // Same order as for vertices: bspDrawSurfaces is only valid as a target once it has
            // been allocated for this count.
            count = LumpRecords(image, lump, BSP_DRAWSURF_SIZE, MAX_MAP_DRAW_SURFS, "GetLumpElements");
            AllocBSPDrawSurfaces(count);
            BSP_DecodeDrawSurfaces(GetLump(&image->header, image->data, lump), count, bspDrawSurfaces);
        }
        else
        {
            // XBSP surfaces hold a single light style; the converter marks the other slots as
            // unused.
            ReadConverted(image, lump, BSP_FILE_DRAWSURF_SIZE, MAX_MAP_DRAW_SURFS, BSP_DecodeFileDrawSurfaces,
                          ReadXBSPDrawSurfaces);
        }
        break;
    case LUMP_FOGS:
        numBSPFogs =
            ReadRecords(image, lump, BSP_FOG_SIZE, MAX_MAP_FOGS, "CopyLump", bspFogs, BSP_DecodeFogs);
        TerminateNames(bspFogs, numBSPFogs, &bsp_fog_t::shader);
        break;
    case LUMP_DRAWINDEXES:
        numBSPDrawIndexes = ReadRecords(image, lump, BSP_INT_SIZE, MAX_MAP_DRAW_INDEXES, "CopyLump",
                                        (int32_t *)bspDrawIndexes, BSP_DecodeInts);
        break;
    case LUMP_VISIBILITY:
        // Kept as raw bytes. The two leading words are first examined by VisClusters during
        // validation.
        numBSPVisBytes = ReadBytes(image, lump, MAX_MAP_VISIBILITY, bspVisBytes);
        break;
    case LUMP_LIGHTMAPS:
        // There is no fixed limit, since the storage is made to fit the lump. It must exist before
        // the copy, which takes bspLightBytes as its target.
        AllocBSPLightBytes(LumpRecords(image, lump, 1, -1, "CopyLump"));
        CopyLump(&image->header, image->data, lump, bspLightBytes, 1);
        break;
    case LUMP_ENTITIES:
        ReadEntityLump(image);
        break;
    case LUMP_LIGHTGRID:
        ReadGridLump(image, ybsp);
        break;
    }
}

// Fills the working arrays from a file image. Apart from the YBSP grid indexes, links between
// records are not checked here; ValidateBSPFile does that as a separate step once all the arrays
// are loaded.
void ReadBSPLayoutMemory(const char *name, const unsigned char *data, size_t size, bool ybsp)
{
    bsp_image_t image;
    // Must run before any lump is touched: the later GetLump calls rely on the header and the lump
    // bounds checked here. The lump count tells the check which layout to expect.
    CheckBSPImage(&image, name, data, size, ybsp ? BSP_YBSP_LUMPS : BSP_XBSP_LUMPS);
    for (int lump : readOrder)
        ReadLump(&image, lump, ybsp);
}

// Encodes count records and appends them as one lump.
template <class T>
static void AddRecords(FILE *file, bsp_header_t *header, int lump, const T *records, int count,
                       int recordSize, void (*encode)(const T *, int, uint8_t *))
{
    size_t bytes = (size_t)count * (size_t)recordSize;
    // An empty table still goes through AddLump with 0 bytes; the one-byte minimum only avoids a
    // zero-sized allocation.
    uint8_t *buffer = (uint8_t *)safe_malloc(bytes ? bytes : 1);
    encode(records, count, buffer);
    AddLump(file, header, lump, buffer, (int)bytes);
    free(buffer);
}

// Converts the working array to file records with a converter and appends them.
template <class T>
static void AddConverted(FILE *file, bsp_header_t *header, int lump, int count, int recordSize,
                         int (*convert)(T *), void (*encode)(const T *, int, uint8_t *))
{
    // count first sizes the array and is then replaced by the converter's return value. The
    // converter must therefore not produce more records than the count passed in.
    T *records = (T *)safe_malloc(sizeof(T) * (size_t)(count > 0 ? count : 1));
    count = convert(records);
    AddRecords(file, header, lump, records, count, recordSize, encode);
    free(records);
}

// Writes the light grid as one lump of full points for XBSP, or as a table of distinct points plus
// one index per cell for YBSP. A YBSP grid of 1000 cells with 40 distinct points becomes 40 points
// and 1000 indexes.
static void WriteGridLumps(FILE *file, bsp_header_t *header, bool ybsp)
{
    if (!ybsp)
    {
        // Without a grid array nothing is written and the entry stays zero.
        if (bspGridPoints)
            AddConverted(file, header, LUMP_LIGHTGRID, numBSPGridPoints, BSP_FILE_GRIDPOINT_SIZE,
                         WriteXBSPGridPoints, BSP_EncodeFileGridPoints);
        return;
    }
    // Room for the worst case, in which no two cells match and each one becomes a stored point. An
    // empty grid still gets one slot.
    size_t cells = (size_t)(numBSPGridPoints > 0 ? numBSPGridPoints : 1);
    bsp_grid_point_t *points = (bsp_grid_point_t *)safe_malloc(sizeof(bsp_grid_point_t) * cells);
    uint16_t *indexes = (uint16_t *)safe_malloc(sizeof(uint16_t) * cells);
    // Fills both arrays together. The two lumps then have different lengths: numPoints records for
    // the table, numBSPGridPoints for the indexes.
    int numPoints = WriteYBSPGridPoints(points, indexes);
    AddRecords(file, header, LUMP_LIGHTGRID, points, numPoints, BSP_GRIDPOINT_SIZE, BSP_EncodeGridPoints);
    AddRecords(file, header, LUMP_LIGHTARRAY, indexes, numBSPGridPoints, BSP_GRIDINDEX_SIZE,
               BSP_EncodeGridIndexes);
    free(points);
    free(indexes);
}

// Counterpart of ReadLump: each case must use the record size and codec that ReadLump expects for
// the same layout, or the map cannot be read back.
static void WriteLump(FILE *file, bsp_header_t *header, int lump, bool ybsp)
{
    switch (lump)
    {
    case LUMP_SHADERS:
        AddRecords(file, header, lump, bspShaders, numBSPShaders, BSP_SHADER_SIZE, BSP_EncodeShaders);
        break;
    case LUMP_PLANES:
        AddRecords(file, header, lump, bspPlanes, numBSPPlanes, BSP_PLANE_SIZE, BSP_EncodePlanes);
        break;
    case LUMP_LEAFS:
        AddRecords(file, header, lump, bspLeafs, numBSPLeafs, BSP_LEAF_SIZE, BSP_EncodeLeafs);
        break;
    case LUMP_NODES:
        AddRecords(file, header, lump, bspNodes, numBSPNodes, BSP_NODE_SIZE, BSP_EncodeNodes);
        break;
    case LUMP_BRUSHES:
        AddRecords(file, header, lump, bspBrushes, numBSPBrushes, BSP_BRUSH_SIZE, BSP_EncodeBrushes);
        break;
    case LUMP_BRUSHSIDES:
        // Only YBSP keeps the surface number of a side; the XBSP converter drops it.
        if (ybsp)
            AddRecords(file, header, lump, bspBrushSides, numBSPBrushSides, BSP_BRUSHSIDE_SIZE,
                       BSP_EncodeBrushSides);
        else
            AddConverted(file, header, lump, numBSPBrushSides, BSP_FILE_BRUSHSIDE_SIZE, WriteXBSPBrushSides,
                         BSP_EncodeFileBrushSides);
        break;
    case LUMP_LEAFSURFACES:
        AddRecords(file, header, lump, (const int32_t *)bspLeafSurfaces, numBSPLeafSurfaces, BSP_INT_SIZE,
                   BSP_EncodeInts);
        break;
    case LUMP_LEAFBRUSHES:
        AddRecords(file, header, lump, (const int32_t *)bspLeafBrushes, numBSPLeafBrushes, BSP_INT_SIZE,
                   BSP_EncodeInts);
        break;
    case LUMP_MODELS:
        AddRecords(file, header, lump, bspModels, numBSPModels, BSP_MODEL_SIZE, BSP_EncodeModels);
        break;
    case LUMP_DRAWVERTS:
        // XBSP keeps just the first lightmap coordinates and the first color of each vertex.
        if (ybsp)
            AddRecords(file, header, lump, bspDrawVerts, numBSPDrawVerts, BSP_DRAWVERT_SIZE,
                       BSP_EncodeDrawVerts);
        else
            AddConverted(file, header, lump, numBSPDrawVerts, BSP_FILE_DRAWVERT_SIZE, WriteXBSPDrawVerts,
                         BSP_EncodeFileDrawVerts);
        break;
    case LUMP_DRAWSURFS:
        // For XBSP only lightmap slot 0 is written; style numbers and the other slots are dropped.
        if (ybsp)
            AddRecords(file, header, lump, bspDrawSurfaces, numBSPDrawSurfaces, BSP_DRAWSURF_SIZE,
                       BSP_EncodeDrawSurfaces);
        else
            AddConverted(file, header, lump, numBSPDrawSurfaces, BSP_FILE_DRAWSURF_SIZE,
                         WriteXBSPDrawSurfaces, BSP_EncodeFileDrawSurfaces);
        break;
    case LUMP_VISIBILITY:
        AddLump(file, header, lump, bspVisBytes, numBSPVisBytes);
        break;
    case LUMP_LIGHTMAPS:
        // Without light data the size is forced to 0, so a leftover count cannot make AddLump read
        // through a null pointer.
        AddLump(file, header, lump, bspLightBytes, bspLightBytes ? numBSPLightBytes : 0);
        break;
    case LUMP_LIGHTGRID:
        WriteGridLumps(file, header, ybsp);
        break;
    case LUMP_ENTITIES:
        AddLump(file, header, lump, bspEntData, bspEntDataSize);
        break;
    case LUMP_FOGS:
        AddRecords(file, header, lump, bspFogs, numBSPFogs, BSP_FOG_SIZE, BSP_EncodeFogs);
        break;
    case LUMP_DRAWINDEXES:
        AddRecords(file, header, lump, (const int32_t *)bspDrawIndexes, numBSPDrawIndexes, BSP_INT_SIZE,
                   BSP_EncodeInts);
        break;
    }
}

// Writes the working arrays as a complete map. The header goes out twice: first to reserve its
// space, then again at the end, when the place of every lump is known.
void WriteBSPLayout(const char *path, bool ybsp)
{
    // Starts zeroed, so a lump that is never added, such as the XBSP light grid without a grid
    // array, keeps an empty entry.
    bsp_header_t header = {};
    memcpy(header.magic, game->magic, 4);
    header.version = game->version;
    header.numLumps = ybsp ? BSP_YBSP_LUMPS : BSP_XBSP_LUMPS;
    // Sized for the larger layout with 18 lumps. headerSize picks the part that is really written,
    // which is shorter for the 17 lumps of XBSP.
    uint8_t headerBytes[BSP_YBSP_HEADER_SIZE] = {};
    int headerSize = BSP_HeaderSize(header.numLumps);

    FILE *file = OpenFileForWriting(path);
    // The lump entries are still empty at this point. Writing them anyway puts the file position
    // behind the header, where the first lump is to start.
    BSP_WriteHeader(&header, headerBytes);
    WriteFileChecked(file, headerBytes, (size_t)headerSize);

    // The signature sits right behind the header; its entry is taken over by the entity lump.
    time_t now = time(nullptr);
    struct tm local;
    // asctime_r needs at least 26 bytes and ends its text with a newline, so the closing
    // parenthesis of the signature lands on a line of its own.
    char date[64], signature[128];
    localtime_r(&now, &local);
    asctime_r(&local, date);
    snprintf(signature, sizeof(signature), "BUILT WITH KR3MAP %s on %s)", BUILD_TAG, date);
    // The + 1 stores the terminating zero along with the text.
    AddLump(file, &header, LUMP_ENTITIES, signature, (int)strlen(signature) + 1);

    for (int lump : writeOrder)
        WriteLump(file, &header, lump, ybsp);

    // The position equals the file length only while it still stands behind the last lump, so it
    // has to be read before the seek to the start.
    long size = ftell(file);
    InfoPrintf("Wrote %.1f MB (%d bytes)\n", (double)size / (1024.0 * 1024.0), (int)size);

    // AddLump has filled in the entries by now. The rewrite uses the same headerSize as the first
    // one, so it covers exactly the reserved bytes and leaves the signature behind them intact.
    BSP_WriteHeader(&header, headerBytes);
    if (fseek(file, 0, SEEK_SET) != 0)
        FatalError("File write failure");
    WriteFileChecked(file, headerBytes, (size_t)headerSize);
    // A full disk may only show when the buffers are flushed.
    if (fclose(file) != 0)
        FatalError("File write failure");
}
