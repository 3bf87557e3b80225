// LightWave reader textures: LWO2 texture and shader blocks of a surface, and the LWOB texture sub-chunks
// converted to the same records.
#include <cstring>

#include "compiler/models/lwo_reader.h"
#include "compiler/models/lwob_texture.h"

// Turns the texture and shader blocks of a LightWave surface into records held by the surface: one
// texture list per channel and one shader list, both sorted by ordinal. LWO2 data enters at
// LwoReadTextureBlock, which reads a block's header and then its body through LwoReadSubChunks and
// the callbacks here. LWOB data comes as loose sub-chunks, so LwobTextureParam builds one texture
// over many calls in lwob_surface_read_t, and LwobFinishTexture must run after the last of them to
// file it. Both paths end in LwoAttachTexture, where a channel's position in the table below picks
// its list.
static const uint32_t channelIds[LWO_NUM_CHANNELS] = {
    LwoId('C', 'O', 'L', 'R'), LwoId('D', 'I', 'F', 'F'), LwoId('L', 'U', 'M', 'I'),
    LwoId('S', 'P', 'E', 'C'), LwoId('G', 'L', 'O', 'S'), LwoId('R', 'E', 'F', 'L'),
    LwoId('T', 'R', 'A', 'N'), LwoId('R', 'I', 'N', 'D'), LwoId('T', 'R', 'N', 'L'),
    LwoId('B', 'U', 'M', 'P'),
};

// Frees the strings and key arrays the record owns, then the record itself. No surface list is
// updated, so within this code it is used on textures that have not been filed.
void LwoFreeTexture(lwo_texture_t *t)
{
    if (!t)
        return;
    VemoFree(t->ordinal);
    VemoFree(t->referenceObject);
    VemoFree(t->vertexMap);
    VemoFree(t->function);
    VemoFree(t->parameter);
    VemoFree(t->item);
    VemoFree(t->keys);
    VemoFree(t->interpolations);
    VemoFree(t);
}

// A missing ordinal sorts ahead of one with text. The texture and shader insertions share this
// order, so both lists sort alike.
static int OrdinalCompare(const char *a, const char *b)
{
    return strcmp(a ? a : "", b ? b : ""); // strcmp compares as unsigned bytes
}

// Files a texture under its channel, keeping the channel's list in ordinal order.
static bool LwoAttachTexture(lwo_surface_t *surface, lwo_texture_t *texture)
{
    int c = 0;
    // The position found is also the index of the channel's list in surface->textures and its
    // count in surface->numTextures.
    while (c < LWO_NUM_CHANNELS && channelIds[c] != texture->channel)
        c++;
    if (c == LWO_NUM_CHANNELS)
    {
        // Dropping the texture counts as success, so the surface goes on being read. The function
        // owns the record from the call on, whatever it returns, and callers must not use or free
        // it afterwards.
        LwoFreeTexture(texture); // a channel the surface has no parameter for
        return true;
    }
    // The count also serves as the capacity, so LwoGrow is asked for one slot more than the list
    // is said to have.
    int count = surface->numTextures[c], capacity = count;
    if (!LwoGrow(&surface->textures[c], &capacity, count + 1, sizeof(lwo_texture_t *)))
    {
        LwoFreeTexture(texture);
        return false;
    }
    // Insertion from the back: larger ordinals move up one slot until the place is found. With
    // "a", "c", "c" filed, a new "b" starts at 3, shifts both "c" entries and lands at 1. The
    // comparison is strict, so a texture with an equal ordinal goes after those already there.
    int at = count;
    while (at > 0 && OrdinalCompare(surface->textures[c][at - 1]->ordinal, texture->ordinal) > 0)
    {
        surface->textures[c][at] = surface->textures[c][at - 1];
        at--;
    }
    surface->textures[c][at] = texture;
    surface->numTextures[c]++;
    return true;
}

// Callback for the sub-chunks inside a block's header. Unknown identifiers are left unread and
// still count as success. The reads here report no error themselves; LwoReadTextureBlock asks
// LwoFailed once the header is done.
static bool ReadBlockHeader(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_texture_t *t = static_cast<lwo_texture_t *>(target);
    switch (id)
    {
    case LwoId('C', 'H', 'A', 'N'):
        t->channel = LwoGetId(in);
        break;
    case LwoId('E', 'N', 'A', 'B'):
        t->enabled = LwoGetU2(in);
        break;
    case LwoId('O', 'P', 'A', 'C'):
        t->opacityType = LwoGetU2(in);
        // An envelope parameter may be followed by more data in the sub-chunk, so the reader is
        // told where it ends.
        LwoReadEParam(in, end, &t->opacity);
        break;
    case LwoId('A', 'X', 'I', 'S'):
        t->axis = LwoGetU2(in);
        break;
    case LwoId('N', 'E', 'G', 'A'):
        t->negative = LwoGetU2(in);
        break;
    default:
        break;
    }
    return true;
}

// Callback for the sub-chunks nested in TMAP, reached from ReadBlockBody with the same texture as
// target.
static bool ReadMapping(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_texture_t *t = static_cast<lwo_texture_t *>(target);
    switch (id)
    {
    case LwoId('C', 'N', 'T', 'R'):
        LwoReadVParam(in, end, &t->center);
        break;
    case LwoId('S', 'I', 'Z', 'E'):
        LwoReadVParam(in, end, &t->size);
        break;
    case LwoId('R', 'O', 'T', 'A'):
        LwoReadVParam(in, end, &t->rotate);
        break;
    case LwoId('O', 'R', 'E', 'F'):
        // A sub-chunk may occur twice in a damaged or odd file; freeing the earlier string first
        // lets the last one win without a leak.
        VemoFree(t->referenceObject);
        t->referenceObject = LwoGetS0(in);
        break;
    case LwoId('F', 'A', 'L', 'L'):
        t->falloffType = LwoGetU2(in);
        LwoReadVParam(in, end, &t->falloff);
        break;
    case LwoId('C', 'S', 'Y', 'S'):
        t->coordinateSystem = LwoGetU2(in);
        break;
    default:
        break;
    }
    return true;
}

// Reads FKEY (five floats per key) or, with interpolations set, IKEY (one 16-bit value per key).
// The count is not stored in the file but follows from the bytes left. The two arrays are sized
// separately, so numKeys and numInterpolations can differ and neither may be used to index the
// other's array.
static bool ReadGradientKeys(lwo_input_t *in, lwo_texture_t *t, uint32_t end, bool interpolations)
{
    // Five floats take 20 bytes, so 60 bytes give 3 keys, and 6 bytes of IKEY give 3
    // interpolations. A partial key at the end is rounded away.
    int count = static_cast<int>((end - in->counter) / (interpolations ? 2 : 20));
    void **array =
        interpolations ? reinterpret_cast<void **>(&t->interpolations) : reinterpret_cast<void **>(&t->keys);
    size_t size = interpolations ? sizeof(int) : sizeof(float[5]);
    VemoFree(*array);
    *array = count ? VemoAllocArray(static_cast<size_t>(count), size) : nullptr;
    // A null array is an error only when there was something to store; an empty sub-chunk leaves
    // null and a count of 0.
    if (count && !*array)
        return false;
    for (int i = 0; i < count; i++)
        if (interpolations)
            t->interpolations[i] = LwoGetU2(in);
        else
            for (int k = 0; k < 5; k++)
                t->keys[i][k] = LwoGetF4(in);
    (interpolations ? t->numInterpolations : t->numKeys) = count;
    return true;
}

// Callback for what follows the header, for image maps, procedurals and gradients alike: the
// block's type is not checked, so a sub-chunk sets its field whichever type carries it. False
// comes back from nested mapping or from gradient keys that could not be stored, and makes
// LwoReadTextureBlock drop the texture.
static bool ReadBlockBody(lwo_input_t *in, void *target, uint32_t id, uint32_t end)
{
    lwo_texture_t *t = static_cast<lwo_texture_t *>(target);
    switch (id)
    {
    case LwoId('T', 'M', 'A', 'P'):
        return LwoReadSubChunks(in, end, t, ReadMapping);
    case LwoId('P', 'R', 'O', 'J'):
        t->projection = LwoGetU2(in);
        break;
    case LwoId('A', 'X', 'I', 'S'):
        t->axis = LwoGetU2(in);
        break;
    case LwoId('I', 'M', 'A', 'G'):
        t->clip = LwoGetVx(in);
        break;
    case LwoId('W', 'R', 'A', 'P'):
        t->wrapWidthType = LwoGetU2(in);
        t->wrapHeightType = LwoGetU2(in);
        break;
    case LwoId('W', 'R', 'P', 'W'):
        LwoReadEParam(in, end, &t->wrapWidth);
        break;
    case LwoId('W', 'R', 'P', 'H'):
        LwoReadEParam(in, end, &t->wrapHeight);
        break;
    case LwoId('V', 'M', 'A', 'P'):
        VemoFree(t->vertexMap);
        t->vertexMap = LwoGetS0(in);
        break;
    case LwoId('A', 'A', 'S', 'T'):
        t->antialias = LwoGetU2(in);
        t->antialiasStrength = LwoGetF4(in);
        break;
    case LwoId('P', 'I', 'X', 'B'):
        t->pixelBlend = LwoGetU2(in);
        break;
    case LwoId('S', 'T', 'C', 'K'):
        t->stickyValue[0] = LwoGetF4(in);
        t->stickyValue[1] = LwoGetF4(in);
        break;
    case LwoId('T', 'A', 'M', 'P'):
        LwoReadEParam(in, end, &t->amplitude);
        break;
    case LwoId('V', 'A', 'L', 'U'):
        // Takes as many floats as the sub-chunk holds, up to 3: 4 bytes give 1 value, 12 give 3,
        // and 20 would give 5 but are cut to 3.
        t->numValues = static_cast<int>((end - in->counter) / 4 > 3 ? 3 : (end - in->counter) / 4);
        for (int k = 0; k < t->numValues; k++)
            t->values[k] = LwoGetF4(in);
        break;
    case LwoId('F', 'U', 'N', 'C'):
        VemoFree(t->function);
        t->function = LwoGetS0(in);
        break;
    case LwoId('P', 'N', 'A', 'M'):
        VemoFree(t->parameter);
        t->parameter = LwoGetS0(in);
        break;
    case LwoId('I', 'N', 'A', 'M'):
        VemoFree(t->item);
        t->item = LwoGetS0(in);
        break;
    case LwoId('G', 'R', 'S', 'T'):
        t->start = LwoGetF4(in);
        break;
    case LwoId('G', 'R', 'E', 'N'):
        t->end = LwoGetF4(in);
        break;
    case LwoId('G', 'R', 'P', 'T'):
        t->repeat = LwoGetU2(in);
        break;
    case LwoId('F', 'K', 'E', 'Y'):
        return ReadGradientKeys(in, t, end, false);
    case LwoId('I', 'K', 'E', 'Y'):
        return ReadGradientKeys(in, t, end, true);
    default:
        break;
    }
    return true;
}

// A shader block: its header holds the ordinal and ENAB; FUNC names the plugin.
static bool ReadShaderHeader(lwo_input_t *in, void *target, uint32_t id, uint32_t)
{
    lwo_plugin_t *shader = static_cast<lwo_plugin_t *>(target);
    if (id == LwoId('E', 'N', 'A', 'B'))
        shader->flags = LwoGetU2(in);
    return true;
}

static bool ReadShaderBody(lwo_input_t *in, void *target, uint32_t id, uint32_t)
{
    lwo_plugin_t *shader = static_cast<lwo_plugin_t *>(target);
    if (id == LwoId('F', 'U', 'N', 'C'))
    {
        VemoFree(shader->name);
        shader->name = LwoGetS0(in);
    }
    return true;
}

// Builds the shader in a local record and copies it into the surface's array at the end. Until
// then its two strings belong to this function, which frees them on failure; afterwards they
// belong to the array's entry.
static bool ReadShaderBlock(lwo_input_t *in, lwo_surface_t *surface, uint32_t headerEnd, uint32_t end)
{
    lwo_plugin_t shader = {LwoGetS0(in), nullptr, 0};
    bool ok = LwoReadSubChunks(in, headerEnd, &shader, ReadShaderHeader);
    // The body must be read from headerEnd, even if the header callback left bytes unread.
    LwoSkip(in, headerEnd - in->counter);
    ok = ok && !LwoFailed(in) && LwoReadSubChunks(in, end, &shader, ReadShaderBody);
    int capacity = surface->numShaders;
    if (!ok || !LwoGrow(&surface->shaders, &capacity, surface->numShaders + 1, sizeof(lwo_plugin_t)))
    {
        VemoFree(shader.ordinal);
        VemoFree(shader.name);
        return false;
    }
    // The new last slot is counted first, then entries with a larger ordinal are moved up into it,
    // as in LwoAttachTexture but by whole records instead of pointers.
    int at = surface->numShaders++;
    while (at > 0 && OrdinalCompare(surface->shaders[at - 1].ordinal, shader.ordinal) > 0)
    {
        surface->shaders[at] = surface->shaders[at - 1];
        at--;
    }
    surface->shaders[at] = shader;
    return true;
}

// BLOK: a header sub-chunk (IMAP, PROC, GRAD or SHDR) with the ordinal and its own sub-chunks, then the
// block's other sub-chunks.
bool LwoReadTextureBlock(lwo_input_t *in, lwo_surface_t *surface, uint32_t end)
{
    uint32_t type = LwoGetId(in);
    uint32_t headerSize = static_cast<uint32_t>(LwoGetU2(in));
    // Sub-chunks are padded to an even length and the stored size leaves the pad byte out: a size
    // of 13 makes the header take 14 bytes.
    uint32_t headerEnd = in->counter + headerSize + (headerSize & 1);
    // A header reaching past its block is refused before anything is allocated, so there is
    // nothing to free here.
    if (LwoFailed(in) || headerEnd > end)
        return false;
    if (type == LwoId('S', 'H', 'D', 'R'))
        return ReadShaderBlock(in, surface, headerEnd, end);
    if (type != LwoId('I', 'M', 'A', 'P') && type != LwoId('P', 'R', 'O', 'C') &&
        type != LwoId('G', 'R', 'A', 'D'))
        return true; // an unknown block is skipped whole
    lwo_texture_t *t = static_cast<lwo_texture_t *>(VemoAlloc(sizeof(lwo_texture_t)));
    if (!t)
        return false;
    t->type = type;
    // Values for a block that leaves these sub-chunks out: enabled, fully opaque and of unit size.
    // They must be set before the sub-chunks are read, which overwrite them.
    t->enabled = 1;
    t->opacity.value = 1;
    VemoVec3Set(t->size.value, 1, 1, 1);
    // The ordinal string comes straight after the header's size, ahead of the header's own
    // sub-chunks.
    t->ordinal = LwoGetS0(in);
    bool ok = LwoReadSubChunks(in, headerEnd, t, ReadBlockHeader);
    LwoSkip(in, headerEnd - in->counter);
    ok = ok && !LwoFailed(in) && LwoReadSubChunks(in, end, t, ReadBlockBody);
    if (!ok)
    {
        LwoFreeTexture(t);
        return false;
    }
    // The surface takes the texture over here; t may already be freed on return.
    return LwoAttachTexture(surface, t);
}

// LWOB texture sub-chunks name their channel: CTEX colour, DTEX diffuse and so on.
struct lwob_texture_kind_t
{
    uint32_t id, channel;
};

static const lwob_texture_kind_t lwobTextures[] = {
    {LwoId('C', 'T', 'E', 'X'), LwoId('C', 'O', 'L', 'R')},
    {LwoId('D', 'T', 'E', 'X'), LwoId('D', 'I', 'F', 'F')},
    {LwoId('S', 'T', 'E', 'X'), LwoId('S', 'P', 'E', 'C')},
    {LwoId('R', 'T', 'E', 'X'), LwoId('R', 'E', 'F', 'L')},
    {LwoId('T', 'T', 'E', 'X'), LwoId('T', 'R', 'A', 'N')},
    {LwoId('L', 'T', 'E', 'X'), LwoId('L', 'U', 'M', 'I')},
    {LwoId('B', 'T', 'E', 'X'), LwoId('B', 'U', 'M', 'P')},
};

static const char *const projectionWords[] = {"Planar", "Cylindrical", "Spherical", "Cubic", "Front"};

// Appends a clip and gives its index back through the pointer. The name's ownership passes in: it
// ends up in the clip, or is freed if the array cannot grow.
static bool AddClip(lwo_object_t *object, char *name, int *index)
{
    if (!LwoGrow(&object->clips, &object->maxClips, object->numClips + 1, sizeof(lwo_clip_t)))
    {
        VemoFree(name);
        return false;
    }
    lwo_clip_t *clip = &object->clips[object->numClips++];
    memset(clip, 0, sizeof(*clip));
    // Taken after the count went up, so indexes start at 1: the first clip is 1 although it sits
    // at clips[0].
    clip->index = object->numClips;
    size_t length = name ? strlen(name) : 0;
    const char *sequence = "(sequence)";
    // LWOB marks an image sequence by the end of its name. "walk (sequence)" has 15 characters and
    // the suffix 10, so the cut is made at 5, leaving "walk " for the trailing space to be
    // stripped.
    if (length >= strlen(sequence) && !strcmp(name + length - strlen(sequence), sequence))
    {
        clip->kind = LWO_CLIP_SEQUENCE;
        name[length - strlen(sequence)] = 0;
        VemoStripTrailingSpace(name);
    }
    clip->name = name;
    *index = clip->index;
    return true;
}

static void ReadVec(lwo_input_t *in, vec3_t v)
{
    for (int k = 0; k < 3; k++)
        v[k] = LwoGetF4(in);
}

// Called once per sub-chunk. An identifier from lwobTextures starts a new texture in r->texture;
// the others change the texture started last, so their meaning depends on file order.
bool LwobTextureParam(lwo_input_t *in, lwob_surface_read_t *r, uint32_t id, uint32_t end)
{
    for (const lwob_texture_kind_t &kind : lwobTextures)
        if (kind.id == id)
        {
            // The previous texture has to be filed before r->texture is overwritten, and before
            // the velocity is cleared below, since filing still reads it.
            if (!LwobFinishTexture(r))
                return false;
            r->texture = static_cast<lwo_texture_t *>(VemoAlloc(sizeof(lwo_texture_t)));
            if (!r->texture)
                return false;
            r->texture->channel = kind.channel;
            r->texture->enabled = 1;
            r->texture->opacity.value = 1;
            VemoVec3Clear(r->velocity);
            char *name = LwoGetS0(in);
            // The name decides the type: "Cubic Image Map" becomes IMAP with projection 3, while a
            // name without "Image Map", or no name, becomes PROC.
            r->texture->type =
                name && strstr(name, "Image Map") ? LwoId('I', 'M', 'A', 'P') : LwoId('P', 'R', 'O', 'C');
            for (int p = 0; name && p < 5; p++)
                if (strstr(name, projectionWords[p]))
                    r->texture->projection = p;
            // A procedural keeps its name as the function, which then owns the string; for an
            // image map the name has served its purpose.
            if (r->texture->type == LwoId('P', 'R', 'O', 'C'))
                r->texture->function = name;
            else
                VemoFree(name);
            return true;
        }
    lwo_texture_t *t = r->texture;
    if (!t)
        return true; // texture settings before any texture: nothing to apply them to
    switch (id)
    {
    case LwoId('T', 'F', 'L', 'G'):
    {
        int flags = LwoGetU2(in);
        // The lowest set bit wins, and with neither bit 0 nor bit 1 set the axis is 2. Flags of 18
        // (bits 1 and 4) give axis 1, negative 1 and coordinate system 0.
        t->axis = flags & 1 ? 0 : flags & 2 ? 1 : 2;
        t->negative = (flags >> 4) & 1;
        t->coordinateSystem = (flags >> 3) & 1;
        break;
    }
    case LwoId('T', 'S', 'I', 'Z'):
        ReadVec(in, t->size.value);
        break;
    case LwoId('T', 'C', 'T', 'R'):
        ReadVec(in, t->center.value);
        break;
    case LwoId('T', 'F', 'A', 'L'):
        ReadVec(in, t->falloff.value);
        break;
    case LwoId('T', 'V', 'E', 'L'):
        // Held beside the texture until LwobFinishTexture, because the centre it is added to may
        // come in a later sub-chunk.
        ReadVec(in, r->velocity);
        break;
    case LwoId('T', 'C', 'L', 'R'):
        // Bytes 0 to 255 map to 0 to 1, so 51 becomes 0.2. The loop stops at the sub-chunk's end
        // if it is short.
        for (int k = 0; k < 3 && in->counter < end; k++)
            t->values[k] = LwoGetU1(in) / 255.0f;
        t->numValues = 3;
        break;
    case LwoId('T', 'V', 'A', 'L'):
        // Fixed point with 256 as one: 128 becomes 0.5.
        t->values[0] = LwoGetU2(in) / 256.0f;
        t->numValues = 1;
        break;
    case LwoId('T', 'A', 'M', 'P'):
        t->amplitude.value = LwoGetF4(in);
        break;
    case LwoId('T', 'F', 'P', '0'):
    case LwoId('T', 'F', 'P', '1'):
        // The comparison gives 0 for TFP0 and 1 for TFP1, which is the slot to fill.
        t->stickyValue[id == LwoId('T', 'F', 'P', '1')] = LwoGetF4(in);
        break;
    case LwoId('T', 'O', 'P', 'C'):
        t->opacity.value = LwoGetF4(in);
        break;
    case LwoId('T', 'R', 'E', 'F'):
        VemoFree(t->referenceObject);
        t->referenceObject = LwoGetS0(in);
        break;
    case LwoId('T', 'A', 'A', 'S'):
        t->antialiasStrength = LwoGetF4(in);
        t->antialias = 1;
        break;
    case LwoId('T', 'I', 'M', 'G'):
        // AddClip takes over the string just read, and the texture keeps only the clip's index.
        return AddClip(r->object, LwoGetS0(in), &t->clip);
    case LwoId('S', 'H', 'D', 'R'):
        return LwoAddPlugin(&r->surface->shaders, &r->surface->numShaders, LwoGetS0(in), 0);
    default:
        break; // SDAT and the rest: plugin data, skipped
    }
    return true;
}

// A moving texture's position becomes three linear envelopes, "Position.X", ".Y" and ".Z".
static bool AddPositionEnvelopes(lwo_object_t *object, lwo_texture_t *t, const vec3_t velocity)
{
    for (int k = 0; k < 3; k++)
    {
        if (!LwoGrow(&object->envelopes, &object->maxEnvelopes, object->numEnvelopes + 1,
                     sizeof(lwo_envelope_t)))
            return false;
        // The pointer is taken anew in each round, after LwoGrow, which may have moved the array.
        lwo_envelope_t *e = &object->envelopes[object->numEnvelopes++];
        // Cleared as soon as it is counted, so an envelope left half built by a failed allocation
        // holds nulls rather than stray pointers.
        memset(e, 0, sizeof(*e));
        e->index = object->numEnvelopes;
        char name[] = "Position.X";
        name[9] = static_cast<char>('X' + k);
        e->name = VemoCopyString(name);
        e->keys = static_cast<lwo_key_t *>(VemoAllocArray(2, sizeof(lwo_key_t)));
        if (!e->name || !e->keys)
            return false;
        e->numKeys = e->maxKeys = 2;
        // A line from the centre at 0 to the centre plus one velocity step at 1: centre 2 and
        // velocity 0.5 give the values 2 and 2.5.
        e->keys[0] = {0, t->center.value[k], LwoId('L', 'I', 'N', 'E'), {0, 0, 0, 0}};
        e->keys[1] = {1, t->center.value[k] + velocity[k], LwoId('L', 'I', 'N', 'E'), {0, 0, 0, 0}};
        // With 4 envelopes present the new ones get 5, 6 and 7, and subtracting k gives 5 in all
        // three rounds.
        t->center.envelope = e->index - k; // the X envelope's index; Y and Z follow it
    }
    return true;
}

// Calling this with no texture pending does nothing and succeeds, so it can run before the first
// texture and at the end of a surface without one.
bool LwobFinishTexture(lwob_surface_read_t *r)
{
    lwo_texture_t *t = r->texture;
    if (!t)
        return true;
    // Cleared first because the texture is either filed or freed below; a second call then cannot
    // handle it again.
    r->texture = nullptr;
    // A texture at rest keeps its plain centre value and gets no envelopes.
    bool moving = r->velocity[0] != 0 || r->velocity[1] != 0 || r->velocity[2] != 0;
    if (moving && !AddPositionEnvelopes(r->object, t, r->velocity))
    {
        LwoFreeTexture(t);
        return false;
    }
    return LwoAttachTexture(r->surface, t);
}
