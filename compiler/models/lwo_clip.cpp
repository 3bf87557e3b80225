// LightWave reader image clips (CLIP) and envelopes (ENVL).
#include <cstring>

#include "compiler/models/lwo_reader.h"

// Reads image clips and envelopes into records of the object and frees what those records own.
// LwoReadClip and LwoReadEnvelope append a zeroed record, read its index and let LwoReadSubChunks
// call ReadClipPart or ReadEnvelopePart for each part inside the chunk. The record is counted
// before its parts are read, so after a failure it is still in the object with whatever it holds.
// Names pass into the record, and plugin lists are freed strings first, then the array.
static void FreePlugins(lwo_plugin_t *list, int count)
{
    for (int i = 0; i < count; i++)
    {
        VemoFree(list[i].ordinal);
        VemoFree(list[i].name);
    }
    VemoFree(list);
}

// Frees the contents only; the clip itself is an element of the object's clips array.
void LwoFreeClip(lwo_clip_t *clip)
{
    VemoFree(clip->name);
    VemoFree(clip->suffix);
    FreePlugins(clip->imageFilters, clip->numImageFilters);
    FreePlugins(clip->pixelFilters, clip->numPixelFilters);
}

void LwoFreeEnvelope(lwo_envelope_t *envelope)
{
    VemoFree(envelope->name);
    VemoFree(envelope->keys);
    FreePlugins(envelope->channels, envelope->numChannels);
}

// Takes ownership of text, which may be null for an empty string. Freeing the old value keeps a
// repeated part from leaking the earlier name.
static void ReplaceText(char **field, char *text)
{
    VemoFree(*field);
    *field = text;
}

// Returns false only when a plugin record can't be added. Short reads show in the input's counter,
// which LwoReadSubChunks tests after the call.
static bool ReadClipPart(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_clip_t *c = static_cast<lwo_clip_t *>(target);
    switch (id)
    {
    case LwoId('S', 'T', 'I', 'L'):
        c->kind = LWO_CLIP_STILL;
        ReplaceText(&c->name, LwoGetS0(in));
        break;
    case LwoId('I', 'S', 'E', 'Q'):
        c->kind = LWO_CLIP_SEQUENCE;
        c->digits = LwoGetU1(in);
        c->flags = LwoGetU1(in);
        c->offset = LwoGetI2(in);
        // Two bytes are read and dropped so that the start and end fields that follow are read
        // from the right place.
        LwoGetU2(in);
        c->start = LwoGetI2(in);
        c->end = LwoGetI2(in);
        ReplaceText(&c->name, LwoGetS0(in));
        ReplaceText(&c->suffix, LwoGetS0(in));
        break;
    case LwoId('A', 'N', 'I', 'M'):
        c->kind = LWO_CLIP_ANIMATION;
        ReplaceText(&c->name, LwoGetS0(in));
        ReplaceText(&c->suffix, LwoGetS0(in));
        c->flags = LwoGetU2(in);
        break;
    case LwoId('X', 'R', 'E', 'F'):
        c->kind = LWO_CLIP_REFERENCE;
        c->reference = static_cast<int>(LwoGetU4(in));
        ReplaceText(&c->name, LwoGetS0(in));
        break;
    case LwoId('S', 'T', 'C', 'C'):
        c->kind = LWO_CLIP_CYCLE;
        c->start = LwoGetI2(in);
        c->end = LwoGetI2(in);
        ReplaceText(&c->name, LwoGetS0(in));
        break;
    case LwoId('T', 'I', 'M', 'E'):
        c->startTime = LwoGetF4(in);
        c->duration = LwoGetF4(in);
        c->frameRate = LwoGetF4(in);
        break;
    case LwoId('C', 'O', 'N', 'T'):
        // end is passed on because the envelope index after the value may be absent.
        LwoReadEParam(in, end, &c->contrast);
        break;
    case LwoId('B', 'R', 'I', 'T'):
        LwoReadEParam(in, end, &c->brightness);
        break;
    case LwoId('S', 'A', 'T', 'R'):
        LwoReadEParam(in, end, &c->saturation);
        break;
    case LwoId('H', 'U', 'E', ' '):
        LwoReadEParam(in, end, &c->hue);
        break;
    case LwoId('G', 'A', 'M', 'M'):
        LwoReadEParam(in, end, &c->gamma);
        break;
    case LwoId('N', 'E', 'G', 'A'):
        c->negative = LwoGetU2(in);
        break;
    case LwoId('I', 'F', 'L', 'T'):
    case LwoId('P', 'F', 'L', 'T'):
    {
        // LwoAddPlugin takes the name over whether it succeeds or not, so it must not be freed
        // here.
        char *name = LwoGetS0(in);
        int flags = LwoGetU2(in);
        bool image = id == LwoId('I', 'F', 'L', 'T');
        return LwoAddPlugin(image ? &c->imageFilters : &c->pixelFilters,
                            image ? &c->numImageFilters : &c->numPixelFilters, name, flags);
    }
    // An unknown part counts as success; its unread bytes are skipped by LwoReadSubChunks.
    default:
        break;
    }
    return true;
}

bool LwoReadClip(lwo_input_t *in, lwo_object_t *object, uint32_t length)
{
    // Growing may move the array, so pointers to earlier clips must not be held across this call.
    if (!LwoGrow(&object->clips, &object->maxClips, object->numClips + 1, sizeof(lwo_clip_t)))
        return false;
    lwo_clip_t *clip = &object->clips[object->numClips++];
    memset(clip, 0, sizeof(*clip));
    clip->index = static_cast<int>(LwoGetU4(in));
    clip->contrast.value = clip->brightness.value = clip->saturation.value = clip->hue.value = 0;
    // A gamma of 1 changes nothing, so it is the value for clips without a 'GAMM' part; the zero
    // from memset would not be neutral.
    clip->gamma.value = 1;
    // length serves as an end position on in->counter, so the index just read counts towards it.
    return LwoReadSubChunks(in, length, clip, ReadClipPart);
}

static bool ReadEnvelopePart(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_envelope_t *e = static_cast<lwo_envelope_t *>(target);
    switch (id)
    {
    case LwoId('T', 'Y', 'P', 'E'):
        e->type = LwoGetU2(in);
        break;
    case LwoId('P', 'R', 'E', ' '):
        e->pre = LwoGetU2(in);
        break;
    case LwoId('P', 'O', 'S', 'T'):
        e->post = LwoGetU2(in);
        break;
    case LwoId('K', 'E', 'Y', ' '):
    {
        if (!LwoGrow(&e->keys, &e->maxKeys, e->numKeys + 1, sizeof(lwo_key_t)))
            return false;
        lwo_key_t *key = &e->keys[e->numKeys++];
        // Clears shape and params, so a key without a 'SPAN' part has zeroes there.
        memset(key, 0, sizeof(*key));
        key->time = LwoGetF4(in);
        key->value = LwoGetF4(in);
        break;
    }
    case LwoId('S', 'P', 'A', 'N'):
    {
        if (!e->numKeys)
            break; // a span before any key shapes nothing
        // A span belongs to the key read last, so the order of the parts in the file decides which
        // key it shapes.
        lwo_key_t *key = &e->keys[e->numKeys - 1];
        key->shape = LwoGetId(in);
        // Reads up to four parameters while 4 bytes remain. A part of 12 bytes holds the shape id
        // and two parameters; the other two stay 0.
        for (int k = 0; k < 4 && in->counter + 4 <= end; k++)
            key->params[k] = LwoGetF4(in);
        break;
    }
    case LwoId('C', 'H', 'A', 'N'):
    {
        char *name = LwoGetS0(in);
        int flags = LwoGetU2(in);
        return LwoAddPlugin(&e->channels, &e->numChannels, name, flags);
    }
    case LwoId('N', 'A', 'M', 'E'):
        ReplaceText(&e->name, LwoGetS0(in));
        break;
    default:
        break;
    }
    return true;
}

bool LwoReadEnvelope(lwo_input_t *in, lwo_object_t *object, uint32_t length)
{
    if (!LwoGrow(&object->envelopes, &object->maxEnvelopes, object->numEnvelopes + 1, sizeof(lwo_envelope_t)))
        return false;
    lwo_envelope_t *envelope = &object->envelopes[object->numEnvelopes++];
    memset(envelope, 0, sizeof(*envelope));
    // Envelopes have a variable-length index of 2 or 4 bytes, where a clip has a fixed 4-byte one.
    envelope->index = LwoGetVx(in);
    return LwoReadSubChunks(in, length, envelope, ReadEnvelopePart);
}
