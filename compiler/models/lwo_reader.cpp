// LightWave reader, LWO2 form: chunk dispatch, layers, points, polygons, tags and vertex maps.
#include <cstring>

#include "compiler/models/lwo_reader.h"

// Frees what the layer owns but not the record itself, which sits inside the object's layer array.
// Arrays nested in points, polygons and maps go before the array that holds their pointers.
static void FreeLayer(lwo_layer_t *layer)
{
    VemoFree(layer->name);
    for (int i = 0; i < layer->numPoints; i++)
    {
        VemoFree(layer->points[i].polygons);
        VemoFree(layer->points[i].refs);
    }
    VemoFree(layer->points);
    for (int i = 0; i < layer->numPolygons; i++)
    {
        for (int k = 0; k < layer->polygons[i].numVertexes; k++)
            VemoFree(layer->polygons[i].vertexes[k].refs);
        VemoFree(layer->polygons[i].vertexes);
    }
    VemoFree(layer->polygons);
    for (int i = 0; i < layer->numVmaps; i++)
    {
        VemoFree(layer->vmaps[i].name);
        VemoFree(layer->vmaps[i].points);
        VemoFree(layer->vmaps[i].polygons);
        VemoFree(layer->vmaps[i].values);
    }
    VemoFree(layer->vmaps);
}

// Accepts null and half-read objects: the loops run only to the counts reached so far, so a reader
// must raise a count only when the record behind it can be freed. Surfaces are separate
// allocations held by pointer, while clips and envelopes are records inside their arrays.
void LwoFreeObject(lwo_object_t *object)
{
    if (!object)
        return;
    for (int i = 0; i < object->numLayers; i++)
        FreeLayer(&object->layers[i]);
    VemoFree(object->layers);
    for (int i = 0; i < object->numSurfaces; i++)
        LwoFreeSurface(object->surfaces[i]);
    VemoFree(object->surfaces);
    for (int i = 0; i < object->numTags; i++)
        VemoFree(object->tags[i]);
    VemoFree(object->tags);
    for (int i = 0; i < object->numClips; i++)
        LwoFreeClip(&object->clips[i]);
    VemoFree(object->clips);
    for (int i = 0; i < object->numEnvelopes; i++)
        LwoFreeEnvelope(&object->envelopes[i]);
    VemoFree(object->envelopes);
    VemoFree(object);
}

// Growing may move the array, so layer pointers taken before this call must be fetched again.
static lwo_layer_t *AddLayer(lwo_object_t *object)
{
    if (!LwoGrow(&object->layers, &object->maxLayers, object->numLayers + 1, sizeof(lwo_layer_t)))
        return nullptr;
    return &object->layers[object->numLayers++];
}

// On success the object owns the string. On failure it stays with the caller, which frees it.
bool LwoAddTag(lwo_object_t *object, char *tag)
{
    if (!LwoGrow(&object->tags, &object->maxTags, object->numTags + 1, sizeof(char *)))
        return false;
    object->tags[object->numTags++] = tag;
    return true;
}

bool LwoAddSurface(lwo_object_t *object, lwo_surface_t *surface)
{
    // A null surface is how a failed surface reader reports itself, so its result can be passed
    // straight in and the chunk fails.
    if (!surface ||
        !LwoGrow(&object->surfaces, &object->maxSurfaces, object->numSurfaces + 1, sizeof(void *)))
        return false;
    object->surfaces[object->numSurfaces++] = surface;
    return true;
}

bool LwoReadPoints(lwo_input_t *in, lwo_layer_t *layer, uint32_t length)
{
    // A point is three 4-byte floats. A length of 40 gives 3 points, and the 4 bytes left over are
    // skipped below.
    int count = static_cast<int>(length / 12);
    // Indices in later polygon and map chunks count from the first point of the latest PNTS chunk;
    // this offset turns them into indices of the layer's whole array.
    layer->pointOffset = layer->numPoints;
    if (!LwoGrow(&layer->points, &layer->maxPoints, layer->numPoints + count, sizeof(lwo_point_t)))
        return false;
    for (int i = 0; i < count; i++)
    {
        // The count rises before the coordinates are read, so a short read leaves a partly filled
        // point, and the false result makes LwoReadObject discard the object.
        lwo_point_t *point = &layer->points[layer->numPoints++];
        for (int k = 0; k < 3; k++)
            point->position[k] = LwoGetF4(in);
    }
    LwoSkip(in, length - 12 * static_cast<uint32_t>(count));
    return !LwoFailed(in);
}

// The returned pointer holds only until the next polygon is added, since growth may move the
// array. A polygon with no vertexes is accepted and keeps a null vertex array.
lwo_polygon_t *LwoAddPolygon(lwo_layer_t *layer, int numVertexes)
{
    if (!LwoGrow(&layer->polygons, &layer->maxPolygons, layer->numPolygons + 1, sizeof(lwo_polygon_t)))
        return nullptr;
    lwo_polygon_t *polygon = &layer->polygons[layer->numPolygons];
    // Clearing gives tag index 0, part 0 and smoothing group 0 to polygons that no PTAG entry
    // mentions.
    memset(polygon, 0, sizeof(*polygon));
    if (numVertexes)
    {
        polygon->vertexes = static_cast<lwo_poly_vertex_t *>(
            VemoAllocArray(static_cast<size_t>(numVertexes), sizeof(lwo_poly_vertex_t)));
        if (!polygon->vertexes)
            return nullptr;
    }
    polygon->numVertexes = numVertexes;
    // Counted only once the vertex array exists, so FreeLayer never walks a polygon whose
    // allocation failed.
    layer->numPolygons++;
    return polygon;
}

// Bytes consumed since the counter was reset at a chunk's start.
static uint32_t Consumed(const lwo_input_t *in)
{
    return in->counter;
}

static bool ReadLayer(lwo_input_t *in, lwo_layer_t *layer, uint32_t length)
{
    layer->number = LwoGetU2(in);
    layer->flags = LwoGetU2(in);
    for (int k = 0; k < 3; k++)
        layer->pivot[k] = LwoGetF4(in);
    layer->name = LwoGetS0(in);
    layer->parent = -1;
    // The parent is optional and read only if two bytes remain; otherwise it stays -1. The numbers
    // and pivot take 16 bytes and a name such as "ab" takes 4 with its padding, so a length of 20
    // has no parent and 22 has one.
    if (!LwoFailed(in) && Consumed(in) + 2 <= length)
        layer->parent = LwoGetU2(in);
    return !LwoFailed(in) && Consumed(in) <= length;
}

static bool ReadPolygons(lwo_input_t *in, lwo_layer_t *layer, uint32_t length)
{
    uint32_t type = LwoGetId(in);
    // Polygon indices in later PTAG and VMAD chunks count from here, so this must be set before
    // the new polygons are added.
    layer->polygonOffset = layer->numPolygons;
    while (!LwoFailed(in) && Consumed(in) < length)
    {
        int word = LwoGetU2(in);
        // The low 10 bits are the vertex count and the top 6 are flags, which are kept in place
        // without shifting. The word 0x0404 gives 4 vertexes and flags 0x0400.
        lwo_polygon_t *polygon = LwoAddPolygon(layer, word & 0x3FF);
        if (!polygon)
            return false;
        polygon->type = type;
        polygon->flags = word & 0xFC00;
        for (int k = 0; k < polygon->numVertexes; k++)
        {
            int point = LwoGetVx(in) + layer->pointOffset;
            if (point >= layer->numPoints)
                return false;
            polygon->vertexes[k].point = point;
        }
    }
    return !LwoFailed(in) && Consumed(in) == length;
}

// Entries are pairs of polygon and tag, relative to the latest POLS and TAGS chunks, so those must
// have been read first. If a polygon is listed twice for one type, the later entry wins.
static bool ReadPolygonTags(lwo_input_t *in, lwo_object_t *object, lwo_layer_t *layer, uint32_t length)
{
    uint32_t type = LwoGetId(in);
    bool known = type == LwoId('S', 'U', 'R', 'F') || type == LwoId('P', 'A', 'R', 'T') ||
                 type == LwoId('S', 'M', 'G', 'P');
    // Other tag types are passed over without failing the file; the 4 bytes of the type are
    // already counted, so only the rest is skipped.
    if (!known)
    {
        LwoSkip(in, length - Consumed(in));
        return !LwoFailed(in);
    }
    while (!LwoFailed(in) && Consumed(in) < length)
    {
        int polygon = LwoGetVx(in) + layer->polygonOffset;
        int tag = LwoGetU2(in);
        if (polygon >= layer->numPolygons)
            return false;
        lwo_polygon_t *p = &layer->polygons[polygon];
        // Surface and part values index the tag list and need its offset: tag 1 with three earlier
        // tags becomes 4. A smoothing group is a plain number and is stored as read.
        if (type == LwoId('S', 'U', 'R', 'F'))
            p->surfaceTag = tag + object->tagOffset;
        else if (type == LwoId('P', 'A', 'R', 'T'))
            p->part = tag + object->tagOffset;
        else
            p->smoothingGroup = tag;
    }
    return !LwoFailed(in) && Consumed(in) == length;
}

static bool ReadTags(lwo_input_t *in, lwo_object_t *object, uint32_t length)
{
    // A later TAGS chunk numbers its strings from zero again, so the offset marks where they begin
    // in the joined list.
    object->tagOffset = object->numTags;
    while (!LwoFailed(in) && Consumed(in) < length)
    {
        char *tag = LwoGetS0(in);
        // Empty strings are stored too, because tags are found by position.
        if (LwoFailed(in) || !LwoAddTag(object, tag ? tag : VemoCopyString("")))
        {
            VemoFree(tag);
            return false;
        }
    }
    return !LwoFailed(in) && Consumed(in) == length;
}

static bool ReadVertexMap(lwo_input_t *in, lwo_layer_t *layer, uint32_t length, bool perPolygon)
{
    if (!LwoGrow(&layer->vmaps, &layer->maxVmaps, layer->numVmaps + 1, sizeof(lwo_vmap_t)))
        return false;
    // The map is counted and cleared before its body is read, so that after a failure FreeLayer
    // finds either null or owned pointers in it.
    lwo_vmap_t *map = &layer->vmaps[layer->numVmaps++];
    memset(map, 0, sizeof(*map));
    map->perPolygon = perPolygon;
    map->type = LwoGetId(in);
    map->dimension = LwoGetU2(in);
    map->name = LwoGetS0(in);
    while (!LwoFailed(in) && Consumed(in) < length)
    {
        int point = LwoGetVx(in) + layer->pointOffset;
        // Per-polygon entries carry a polygon index after the point; for the others the -1 is
        // never stored and the polygons array stays null.
        int polygon = perPolygon ? LwoGetVx(in) + layer->polygonOffset : -1;
        if (point >= layer->numPoints || (perPolygon && polygon >= layer->numPolygons))
            return false;
        // The three arrays grow by the same rule from the same capacity, so one count serves them all.
        int pointCap = map->maxEntries, polygonCap = map->maxEntries, valueCap = map->maxEntries;
        // One value record is a whole entry of dimension floats. A map of dimension 0 has no
        // values, yet still asks for one float so that the element size is not zero.
        size_t valueSize = sizeof(float) * static_cast<size_t>(map->dimension ? map->dimension : 1);
        if (!LwoGrow(&map->points, &pointCap, map->numEntries + 1, sizeof(int)) ||
            (perPolygon && !LwoGrow(&map->polygons, &polygonCap, map->numEntries + 1, sizeof(int))) ||
            !LwoGrow(&map->values, &valueCap, map->numEntries + 1, valueSize))
            return false;
        map->maxEntries = pointCap;
        map->points[map->numEntries] = point;
        if (perPolygon)
            map->polygons[map->numEntries] = polygon;
        // Values lie entry after entry: with dimension 2, entry 3 fills places 6 and 7.
        for (int d = 0; d < map->dimension; d++)
            map->values[map->numEntries * map->dimension + d] = LwoGetF4(in);
        map->numEntries++;
    }
    return !LwoFailed(in) && Consumed(in) == length;
}

// Takes no length: LwoReadChunks rejects a body shorter than these 24 bytes and skips what follows
// them in a longer one.
static bool ReadBoundingBox(lwo_input_t *in, lwo_layer_t *layer)
{
    for (int k = 0; k < 3; k++)
        layer->mins[k] = LwoGetF4(in);
    for (int k = 0; k < 3; k++)
        layer->maxs[k] = LwoGetF4(in);
    return !LwoFailed(in);
}

int LwoCheckHeader(vemo_stream_t *stream)
{
    lwo_input_t in = {stream, 0};
    VemoStreamSeek(stream, 0, 0);
    uint32_t form = LwoGetId(&in);
    // The form length is read only to move on to the form type.
    LwoGetU4(&in);
    uint32_t type = LwoGetId(&in);
    if (LwoFailed(&in) || form != LWO_FORM)
        return VEMO_TOO_SMALL;
    return type == LWO_LWO2 || type == LWO_LWOB ? VEMO_CAN_LOAD : VEMO_WRONG_IDENT;
}

// One LWO2 chunk body of length bytes (the counter was reset at its start).
static bool ReadChunk(lwo_input_t *in, lwo_object_t *object, uint32_t id, uint32_t length, void *state)
{
    bool *sawLayer = static_cast<bool *>(state);
    // Data chunks belong to the layer opened last. LwoReadObject has added one beforehand, so the
    // index is never -1, even in a file without LAYR.
    lwo_layer_t *layer = &object->layers[object->numLayers - 1];
    switch (id)
    {
    case LwoId('L', 'A', 'Y', 'R'):
        // The first LAYR fills the layer that already exists, which also holds data from chunks
        // before it; later ones add their own.
        if (*sawLayer && !(layer = AddLayer(object)))
            return false;
        *sawLayer = true;
        return ReadLayer(in, layer, length);
    case LwoId('P', 'N', 'T', 'S'):
        return LwoReadPoints(in, layer, length);
    case LwoId('P', 'O', 'L', 'S'):
        return ReadPolygons(in, layer, length);
    case LwoId('P', 'T', 'A', 'G'):
        return ReadPolygonTags(in, object, layer, length);
    case LwoId('T', 'A', 'G', 'S'):
        return ReadTags(in, object, length);
    case LwoId('V', 'M', 'A', 'P'):
        return ReadVertexMap(in, layer, length, false);
    case LwoId('V', 'M', 'A', 'D'):
        return ReadVertexMap(in, layer, length, true);
    case LwoId('S', 'U', 'R', 'F'):
        return LwoAddSurface(object, LwoReadSurface2(in, length));
    case LwoId('C', 'L', 'I', 'P'):
        return LwoReadClip(in, object, length);
    case LwoId('E', 'N', 'V', 'L'):
        return LwoReadEnvelope(in, object, length);
    case LwoId('B', 'B', 'O', 'X'):
        return ReadBoundingBox(in, layer);
    default:
        // Unknown chunks count as read, and LwoReadChunks seeks past their bodies.
        break;
    }
    return true;
}

// Walks the chunks for both forms; read supplies what differs. The end test comes after a chunk,
// so a form with none tries to read a chunk header first.
bool LwoReadChunks(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId,
                   lwo_chunk_reader_t read, void *state)
{
    for (;;)
    {
        in->counter = 0;
        uint32_t id = LwoGetId(in);
        uint32_t length = LwoGetU4(in);
        *failedId = id;
        if (LwoFailed(in))
            return false;
        // Bodies are padded to an even size that the length does not include: 5 takes 6 bytes in
        // the stream.
        uint32_t padded = length + (length & 1);
        int start = VemoStreamTell(in->stream);
        if (padded > static_cast<uint32_t>(in->stream->size - start))
            return false;
        // The second reset makes the counter measure the body alone, which is what the readers
        // compare with length.
        in->counter = 0;
        // A reader may leave bytes unread but may not take more than length, as it would then have
        // eaten into the next chunk.
        if (!read(in, object, id, length, state) || LwoFailed(in) || in->counter > length)
            return false;
        VemoStreamSeek(in->stream, start + static_cast<int>(padded), 0);
        // The form length leaves out the first 8 bytes of the file. One chunk with a 6-byte body
        // ends at 12 + 8 + 6 = 26, which matches a form length of 18.
        if (static_cast<uint32_t>(VemoStreamTell(in->stream) - 8) >= formLength)
            return true;
    }
}

static bool ReadLwo2(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId)
{
    // Kept here rather than static, so each object starts with its first layer unclaimed.
    bool sawLayer = false;
    return LwoReadChunks(in, object, formLength, failedId, ReadChunk, &sawLayer);
}

// The caller owns the result and frees it with LwoFreeObject. A null stream or a short header
// reports identifier 0 and position 12; an unsuitable header reports its form type.
lwo_object_t *LwoReadObject(vemo_stream_t *stream, uint32_t *failedId, int *failedPosition)
{
    *failedId = 0;
    *failedPosition = 12;
    if (!stream)
        return nullptr;
    lwo_input_t in = {stream, 0};
    VemoStreamSeek(stream, 0, 0);
    uint32_t form = LwoGetId(&in);
    uint32_t formLength = LwoGetU4(&in);
    uint32_t type = LwoGetId(&in);
    if (LwoFailed(&in) || form != LWO_FORM || (type != LWO_LWO2 && type != LWO_LWOB))
    {
        *failedId = LwoFailed(&in) ? 0 : type;
        return nullptr;
    }
    lwo_object_t *object = static_cast<lwo_object_t *>(VemoAlloc(sizeof(lwo_object_t)));
    // Both chunk readers index the layers without checking, so one must exist before reading
    // starts.
    if (!object || !AddLayer(object))
    {
        LwoFreeObject(object);
        return nullptr;
    }
    bool ok = type == LWO_LWO2 ? ReadLwo2(&in, object, formLength, failedId)
                               : LwoReadLwob(&in, object, formLength, failedId);
    // Linking runs only on a fully read object. If it fails, the identifier reported is that of
    // the last chunk.
    if (ok)
        ok = LwoFinishObject(object);
    if (!ok)
    {
        *failedPosition = VemoStreamTell(stream);
        LwoFreeObject(object);
        return nullptr;
    }
    return object;
}
