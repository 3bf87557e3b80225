// The model registry: handles for names, level-of-detail files found by name, tag
// interpolation, extents and the modellist command.
#include <cmath>
#include <cstring>

#include "common/vec3.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/shared/k_string.h"

// Keeps the models in a table whose index is the handle, with slot 0 holding a bad model that
// stands in for handles out of range. R_StartModels has to run before any registration so that
// this slot is taken first. Registering a name claims a slot, reads the level files from coarsest
// to finest and fills the gaps between them with shared pointers. A name that fails to load keeps
// its slot as MOD_BAD, so asking again returns 0 without reading files. Tag and extent queries
// then work straight on the loaded records through their stored offsets.
model_registry_t r_models;

void R_StartModels()
{
    r_models.numModels = 0;
    // The count is 0 here, so this entry gets index 0, the handle that registration returns for
    // failure.
    model_def_t *bad = R_AllocModel();
    bad->type = MOD_BAD;
}

model_def_t *R_AllocModel()
{
    // A full table gives null, which the caller has to test.
    if (r_models.numModels >= MAX_MODELS)
        return nullptr;
    model_def_t *model = (model_def_t *)re_services.Hunk_Alloc(sizeof(model_def_t), REF_HUNK_LOW);
    memset(model, 0, sizeof(*model));
    model->index = r_models.numModels;
    r_models.models[r_models.numModels++] = model;
    return model;
}

model_def_t *R_ModelForHandle(int handle)
{
    // Handle 0, negative handles and those past the count all fall through to the bad model. Null
    // comes back only while the table is still empty.
    if (handle > 0 && handle < r_models.numModels)
        return r_models.models[handle];
    return r_models.numModels > 0 ? r_models.models[0] : nullptr;
}

static int R_FailModel(model_def_t *model)
{
    model->type = MOD_BAD;
    return 0;
}

// Loads one level's file into the entry: 1 loaded, 0 missing, -1 refused, -2 unknown format.
static int R_LoadModelLevel(model_def_t *model, const char *base, int lod)
{
    char path[MODEL_NAME_LENGTH * 2];
    // For the base models/box, level 2 is models/box_2.md3 and level 0 is models/box.md3. The
    // extension is md3 even when the content turns out to be MD4.
    if (lod > 0)
        Com_sprintf(path, sizeof(path), "%s_%d.%s", base, lod, "md3");
    else
        Com_sprintf(path, sizeof(path), "%s.%s", base, "md3");
    void *buffer = nullptr;
    int length = re_services.FS_ReadFile(path, &buffer);
    if (!buffer || length < 0)
        return 0;
    // Stays 0 for a file under four bytes, so nothing past its end is read.
    int32_t ident = 0;
    if (length >= 4)
        memcpy(&ident, buffer, 4);
    int result;
    // The content picks the loader, not the extension. R_LoadMD4 takes no level, so a later, finer
    // MD4 file replaces the md4 pointer, while each MD3 file has its own slot. A file with another
    // ident can still load as MD3 if its layout passes.
    if (ident == MD4_IDENT)
        result = R_LoadMD4(buffer, length, model, path) ? 1 : -1;
    else if (ident == MD3_IDENT || R_HasMD3Layout(static_cast<const uint8_t *>(buffer), length, path))
        result = R_LoadMD3(buffer, length, model, lod, path) ? 1 : -1;
    else
    {
        re_services.Printf(PRINT_WARNING, "RE_RegisterModel: unknown fileid for %s\n", path);
        result = -2;
    }
    // Can be freed at once because both loaders copy what they keep into the hunk.
    re_services.FS_FreeFile(buffer);
    return result;
}

int RE_RegisterModel(const char *name)
{
    if (!name || !name[0])
    {
        re_services.Printf(PRINT_ALL, "RE_RegisterModel: NULL name\n");
        return 0;
    }
    if (strlen(name) >= MODEL_NAME_LENGTH)
    {
        re_services.Printf(PRINT_ALL, "Model name exceeds MAX_KPATH\n");
        return 0;
    }
    // Starts at 1 to pass over the bad model. The match is exact, including case.
    for (int i = 1; i < r_models.numModels; i++)
    {
        model_def_t *known = r_models.models[i];
        if (!strcmp(known->name, name))
            return known->type == MOD_BAD ? 0 : known->index;
    }
    model_def_t *model = R_AllocModel();
    if (!model)
    {
        re_services.Printf(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
        return 0;
    }
    // Stored before loading, so that a failed name is also found by the search above.
    K_strncpyz(model->name, name, sizeof(model->name));
    R_SyncBackEnd();
    model->numLods = 0;
    char base[MODEL_NAME_LENGTH];
    K_strncpyz(base, name, sizeof(base));
    // Turns models/box.md3 into models/box, ready for a level suffix and extension.
    if (char *dot = strchr(base, '.'))
        *dot = 0;
    int failedLod = -1;
    for (int lod = MD3_MAX_LODS - 1; lod >= 0; lod--)
    {
        int result = R_LoadModelLevel(model, base, lod);
        // An unknown format at any level, or a refused file at level 0, fails the whole model. A
        // refusal at a coarser level only ends the search, and finer files are not tried.
        if (result == -2 || (result < 0 && lod == 0))
            return R_FailModel(model);
        if (result < 0)
        {
            failedLod = lod;
            break;
        }
        model->numLods += result;
    }
    // Also catches a refusal at the coarsest level, where the copy below would otherwise read one
    // past the last level.
    if (model->numLods == 0)
        return R_FailModel(model);
    // Fills the refused level and all finer ones from the coarser neighbour. If _2 loaded and _1
    // was refused, levels 1 and 0 both share _2's data and the count goes from 1 to 3. With no
    // refusal failedLod is -1 and the loop does not run.
    for (int k = failedLod; k >= 0; k--)
    {
        model->md3[k] = model->md3[k + 1];
        model->numLods++;
    }
    // A level whose file is missing draws with the next coarser one, so every level up to
    // the count has data.
    for (int k = MD3_MAX_LODS - 2; k >= 0; k--)
        if (!model->md3[k])
            model->md3[k] = model->md3[k + 1];
    return model->index;
}

static const md3_tag_t *R_FindFrameTag(const md3_header_t *md3, int frame, const char *tagName)
{
    // Tags are stored frame by frame: with 3 tags per frame, frame 2 starts at record 6. The frame
    // must already be in range, hence the clamping in R_InterpolateTag.
    const md3_tag_t *tags = (const md3_tag_t *)((const uint8_t *)md3 + md3->ofsTags) + frame * md3->numTags;
    for (int i = 0; i < md3->numTags; i++)
        if (!strcmp(tags[i].name, tagName))
            return &tags[i];
    return nullptr;
}

static int R_ClampFrame(const md3_header_t *md3, int frame)
{
    if (frame < 0)
        return 0;
    return frame >= md3->numFrames ? md3->numFrames - 1 : frame;
}

int R_InterpolateTag(orientation_t *tag, int handle, int startFrame, int endFrame, float fraction,
                     const char *tagName)
{
    model_def_t *model = R_ModelForHandle(handle);
    // Only the finest level is searched. A model without MD3 data has no tags and takes the
    // failure path.
    const md3_header_t *md3 = model ? model->md3[0] : nullptr;
    const md3_tag_t *start = md3 ? R_FindFrameTag(md3, R_ClampFrame(md3, startFrame), tagName) : nullptr;
    const md3_tag_t *end = md3 ? R_FindFrameTag(md3, R_ClampFrame(md3, endFrame), tagName) : nullptr;
    if (!start || !end)
    {
        // On failure the caller still gets a usable orientation: zero origin and identity axes.
        memset(tag, 0, sizeof(*tag));
        for (int i = 0; i < 3; i++)
            tag->axis[i][i] = 1;
        return 0;
    }
    // Fraction 0 gives the start frame and 1 the end frame; at 0.25, origins 0 and 8 blend to 2.
    float back = 1 - fraction;
    for (int i = 0; i < 3; i++)
    {
        tag->origin[i] = back * start->origin[i] + fraction * end->origin[i];
        for (int j = 0; j < 3; j++)
            tag->axis[i][j] = back * start->axis[i][j] + fraction * end->axis[i][j];
    }
    // Blending shortens the axes: two perpendicular unit vectors mixed half and half have length
    // about 0.71. This restores unit length.
    for (int i = 0; i < 3; i++)
        Vec3NormalizeInPlace(tag->axis[i]);
    return 1;
}

void R_ModelExtents(int handle, float *mins, float *maxs)
{
    model_def_t *model = R_ModelForHandle(handle);
    // Stays null for a model with neither brush nor MD3 data, which then reports zero extents. An
    // MD3 model reports its first frame only, whatever frame is being drawn.
    const float(*bounds)[3] = nullptr;
    if (model && model->type == MOD_BRUSH && model->brushModel)
        bounds = model->brushModel->bounds;
    else if (model && model->md3[0])
        bounds = ((const md3_frame_t *)((const uint8_t *)model->md3[0] + model->md3[0]->ofsFrames))->bounds;
    for (int i = 0; i < 3; i++)
    {
        mins[i] = bounds ? bounds[0][i] : 0;
        maxs[i] = bounds ? bounds[1][i] : 0;
    }
}

void R_ModelList_f()
{
    int total = 0;
    for (int i = 1; i < r_models.numModels; i++)
    {
        const model_def_t *model = r_models.models[i];
        int lods = 1;
        // Filled levels share a pointer with their neighbour, so only a differing pointer counts
        // as a level of its own.
        if (model->md3[1] && model->md3[1] != model->md3[0])
            lods++;
        if (model->md3[2] && model->md3[2] != model->md3[1])
            lods++;
        // The size is the sum over all levels read, since each load adds to dataSize.
        re_services.Printf(PRINT_ALL, "%8i : (%i) %s\n", model->dataSize, lods, model->name);
        total += model->dataSize;
    }
    re_services.Printf(PRINT_ALL, "%8i : Total models\n", total);
}
