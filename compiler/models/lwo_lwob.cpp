// LightWave reader, the older LWOB form: one layer, polygons with signed surface numbers, surface names.
#include "compiler/models/lwo_reader.h"

// A malformed polygon ends the read with false; polygons added before it stay in the layer and are
// released with the object. The last polygon must end exactly at length.
static bool ReadPolygonsB(lwo_input_t *in, lwo_layer_t *layer, uint32_t length)
{
    layer->polygonOffset = layer->numPolygons;
    while (!LwoFailed(in) && in->counter < length)
    {
        int count = LwoGetU2(in);
        lwo_polygon_t *polygon = LwoAddPolygon(layer, count);
        if (!polygon)
            return false;
        polygon->type = LWO_FACE;
        for (int k = 0; k < count; k++)
        {
            int point = LwoGetU2(in) + layer->pointOffset;
            if (point >= layer->numPoints)
                return false;
            polygon->vertexes[k].point = point;
        }
        // Surface numbers start at one, so 3 gives tag index 2. A negative number gives the same
        // index: -3 becomes 3 and then 2, once the two-byte detail count has been dropped so that
        // the loop meets the next polygon at its vertex count.
        int surface = LwoGetI2(in);
        if (surface < 0)
        {
            surface = -surface; // detail polygons follow and are read as polygons of their own
            LwoGetU2(in);
        }
        polygon->surfaceTag = surface - 1;
    }
    return !LwoFailed(in) && in->counter == length;
}

static bool ReadSurfaceNames(lwo_input_t *in, lwo_object_t *object, uint32_t length)
{
    while (!LwoFailed(in) && in->counter < length)
    {
        char *tag = LwoGetS0(in);
        // An empty name still takes a slot, because polygons refer to names by position and the
        // later ones would otherwise shift.
        if (LwoFailed(in) || !LwoAddTag(object, tag ? tag : VemoCopyString("")))
        {
            VemoFree(tag);
            return false;
        }
    }
    return !LwoFailed(in) && in->counter == length;
}

static bool ReadChunkB(lwo_input_t *in, lwo_object_t *object, uint32_t id, uint32_t length, void *)
{
    // LwoReadObject adds this layer before the first chunk is read.
    lwo_layer_t *layer = &object->layers[0];
    switch (id)
    {
    case LwoId('P', 'N', 'T', 'S'):
        return LwoReadPoints(in, layer, length);
    case LwoId('P', 'O', 'L', 'S'):
        return ReadPolygonsB(in, layer, length);
    case LwoId('S', 'R', 'F', 'S'):
        return ReadSurfaceNames(in, object, length);
    case LwoId('S', 'U', 'R', 'F'):
        return LwoAddSurface(object, LwoReadSurfaceB(in, object, length));
    default:
        return true;
    }
}

bool LwoReadLwob(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId)
{
    return LwoReadChunks(in, object, formLength, failedId, ReadChunkB, nullptr);
}
