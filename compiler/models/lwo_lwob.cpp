// LightWave reader, the older LWOB form: one layer, polygons with signed surface numbers, surface names.
#include "compiler/models/lwo_reader.h"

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
        if (LwoFailed(in) || !LwoAddTag(object, tag ? tag : VemoCopyString("")))
        {
            VemoFree(tag);
            return false;
        }
    }
    return !LwoFailed(in) && in->counter == length;
}

bool LwoReadLwob(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId)
{
    lwo_layer_t *layer = &object->layers[0];
    for (;;)
    {
        in->counter = 0;
        uint32_t id = LwoGetId(in);
        uint32_t length = LwoGetU4(in);
        *failedId = id;
        if (LwoFailed(in))
            return false;
        uint32_t padded = length + (length & 1);
        int start = VemoStreamTell(in->stream);
        if (padded > static_cast<uint32_t>(in->stream->size - start))
            return false;
        in->counter = 0;
        bool ok = true;
        switch (id)
        {
        case LwoId('P', 'N', 'T', 'S'):
            ok = LwoReadPoints(in, layer, length);
            break;
        case LwoId('P', 'O', 'L', 'S'):
            ok = ReadPolygonsB(in, layer, length);
            break;
        case LwoId('S', 'R', 'F', 'S'):
            ok = ReadSurfaceNames(in, object, length);
            break;
        case LwoId('S', 'U', 'R', 'F'):
            ok = LwoAddSurface(object, LwoReadSurfaceB(in, object, length));
            break;
        default:
            break;
        }
        if (!ok || LwoFailed(in) || in->counter > length)
            return false;
        VemoStreamSeek(in->stream, start + static_cast<int>(padded), 0);
        if (static_cast<uint32_t>(VemoStreamTell(in->stream) - 8) >= formLength)
            return true;
    }
}
