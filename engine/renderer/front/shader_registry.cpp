// The shader registry: shaders found in the scripts or made from an image, completed,
// stored with a handle and a place in sort order, remapped and listed.
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shader_scripts.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/shared/k_string.h"

#include <cstdio>
#include <cstring>

// Turns a shader name into a stored shader and a small integer handle. A lookup first searches the
// hash chains. On a miss it fills the one shared scratch shader, from script text or from an
// image, then completes it and copies it into permanent memory. Because that scratch state is
// shared, one shader must be completed before the next is begun. R_StartShaders has to run first:
// it clears the registry and stores the default shader that failed lookups fall back on.
static render_shader_t &parse = r_parse.shader;
// While a shader is being built its stages lie here by value; a stored shader holds pointers to
// separately allocated copies instead.
static stage_def_t *const parseStages = r_parse.stages;

// The name without its extension (after the last '.' of the last path part).
static void R_StripExtension(const char *name, char *out, int size)
{
    // A name longer than the buffer is cut to fit and still terminated.
    snprintf(out, size, "%s", name);
    char *dot = strrchr(out, '.');
    // A slash after the dot means the dot belongs to a directory: "a.b/wall" stays whole, while
    // "a/wall.tga" becomes "a/wall".
    if (dot && !strchr(dot, '/'))
        *dot = '\0';
}

static int R_HashName(const char *name)
{
    return FS_PathHash(name, SHADER_HASH_SIZE);
}

// Deep-copies a shader to the hunk, gives it the next index, places it in sort order and links it
// by name. When the registry is full it returns the default shader, so a caller can't assume the
// result carries the requested name.
render_shader_t *GeneratePermanentShader(const render_shader_t *source)
{
    if (r_shaders.count == MAX_SHADERS)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        return r_shaders.defaultShader;
    }
    render_shader_t *stored =
        static_cast<render_shader_t *>(re_services.Hunk_Alloc(sizeof(render_shader_t), 1));
    *stored = *source;
    // Opaque and lower sorts take the first value whatever their content flags are; the flag is
    // consulted just for the higher sorts.
    stored->fogPass = stored->sort <= SS_OPAQUE ? 1 : (stored->contentFlags & 0x40) ? 2 : 0;
    // The index is permanent and serves as the handle. The sorted index starts at the end of the
    // list and changes as later shaders are inserted before it.
    stored->index = stored->sortedIndex = r_shaders.count;
    r_shaders.shaders[r_shaders.count] = stored;
    r_shaders.sorted[r_shaders.count] = stored;
    r_shaders.count++;
    for (int i = 0; i < MAX_SHADER_STAGES; i++)
    {
        // The scratch shader's stages come from the flat scratch array; another source supplies
        // them through its own pointers.
        const stage_def_t *from = source == &parse ? &parseStages[i] : source->stages[i];
        stored->stages[i] = nullptr;
        // Copying ends at the first gap, so a stored shader's stages are contiguous from 0 and the
        // slot where copying stopped is null.
        if (i >= stored->numUnfoggedPasses || !from || !from->active)
            break;
        stage_def_t *stage = static_cast<stage_def_t *>(re_services.Hunk_Alloc(sizeof(stage_def_t), 1));
        *stage = *from;
        for (stage_texture_t &bundle : stage->bundles)
        {
            // The stage copy still points at the source's texture modifiers. Each bundle gets its
            // own array, or the next shader parsed would overwrite them. The size is raised to at
            // least one byte so that an empty list still makes a valid request.
            int size = bundle.numTexMods * (int)sizeof(tc_mod_t);
            tc_mod_t *mods = static_cast<tc_mod_t *>(re_services.Hunk_Alloc(size > 0 ? size : 1, 1));
            if (size > 0)
                memcpy(mods, bundle.texMods, size);
            bundle.texMods = mods;
        }
        stored->stages[i] = stage;
    }
    // Into sort order: after every shader of an equal or lower sort.
    int place = stored->sortedIndex;
    // Insertion from the end. With sorts 3, 4, 6 stored and a new 4, the 6 moves from place 2 to 3
    // and the new shader lands at 2, behind the older 4. The strict comparison keeps equal sorts
    // in order of registration.
    while (place > 0 && r_shaders.sorted[place - 1]->sort > stored->sort)
    {
        r_shaders.sorted[place] = r_shaders.sorted[place - 1];
        // A shifted shader must learn its new place at once, since sorted[s->sortedIndex] == s has
        // to hold for each stored shader.
        r_shaders.sorted[place]->sortedIndex = place;
        place--;
    }
    r_shaders.sorted[place] = stored;
    stored->sortedIndex = place;
    // Places from here upward have changed owner, so surfaces already queued are renumbered from
    // this point.
    R_RenumberQueuedSurfaces(place);
    int hash = R_HashName(stored->name);
    // New entries go to the head of the chain, so a search that looks at the name alone finds the
    // latest variant first.
    stored->next = r_shaders.hashTable[hash];
    r_shaders.hashTable[hash] = stored;
    stored->nameHash = R_ShaderNameHash(stored->name);
    return stored;
}

// One rule for drawing two passes as one: the blend bits the two stages must have, the texture
// environment that combines their textures, and the blend bits of the merged pass.
struct collapse_row_t
{
    uint32_t blend0, blend1;
    int env;
    uint32_t combined;
};

// DST_COLOR/ZERO and ZERO/SRC_COLOR both yield source times destination, so the four pairings of
// them share one result. A first blend of 0 means the first stage overwrites the frame, and the
// merged pass then needs no blending either.
static const collapse_row_t r_collapseTable[] = {
    {0, GLSB_DST_SRC_COLOR | GLSB_SRC_ZERO, GL_MODULATE, 0},
    {0, GLSB_SRC_DST_COLOR | GLSB_DST_ZERO, GL_MODULATE, 0},
    {GLSB_SRC_DST_COLOR | GLSB_DST_ZERO, GLSB_SRC_DST_COLOR | GLSB_DST_ZERO, GL_MODULATE,
     GLSB_SRC_DST_COLOR | GLSB_DST_ZERO},
    {GLSB_DST_SRC_COLOR | GLSB_SRC_ZERO, GLSB_SRC_DST_COLOR | GLSB_DST_ZERO, GL_MODULATE,
     GLSB_SRC_DST_COLOR | GLSB_DST_ZERO},
    {GLSB_SRC_DST_COLOR | GLSB_DST_ZERO, GLSB_DST_SRC_COLOR | GLSB_SRC_ZERO, GL_MODULATE,
     GLSB_SRC_DST_COLOR | GLSB_DST_ZERO},
    {GLSB_DST_SRC_COLOR | GLSB_SRC_ZERO, GLSB_DST_SRC_COLOR | GLSB_SRC_ZERO, GL_MODULATE,
     GLSB_SRC_DST_COLOR | GLSB_DST_ZERO},
    {0, GLSB_SRC_ONE | GLSB_DST_ONE, GL_ADD, 0},
    {GLSB_SRC_ONE | GLSB_DST_ONE, GLSB_SRC_ONE | GLSB_DST_ONE, GL_ADD, GLSB_SRC_ONE | GLSB_DST_ONE},
};

// Compares the floats exactly: waves that differ at all would animate apart, and one pass can't
// show both.
static bool R_SameWave(const wave_form_t &a, const wave_form_t &b)
{
    return a.func == b.func && a.base == b.base && a.amplitude == b.amplitude && a.phase == b.phase &&
           a.frequency == b.frequency;
}

// Moves the stages after slot down by one; the last slot is cleared.
static void R_RemoveStage(int slot)
{
    for (int i = slot; i < MAX_SHADER_STAGES - 1; i++)
        parseStages[i] = parseStages[i + 1];
    memset(&parseStages[MAX_SHADER_STAGES - 1], 0, sizeof(stage_def_t));
    // The clearing also wiped the modifier pointer, so the emptied slot is given its buffer again
    // before it can be reused.
    parseStages[MAX_SHADER_STAGES - 1].bundles[0].texMods = r_parse.texMods[MAX_SHADER_STAGES - 1];
}

// Tries to fold stage 1 into the second texture bundle of stage 0. It returns false before
// changing anything if a condition fails; on true the later stages have moved down one and the
// caller must lower its count.
static bool R_CollapseMultitexture()
{
    if (!kglActiveTextureARB || !parseStages[0].active || !parseStages[1].active)
        return false;
    stage_def_t &a = parseStages[0], &b = parseStages[1];
    // The merged pass keeps the first stage's state, so a difference above the low nine bits rules
    // the merge out. The blend bits are matched against the table below.
    if ((a.stateBits & ~0x1FFu) != (b.stateBits & ~0x1FFu))
        return false;
    const collapse_row_t *row = nullptr;
    for (const collapse_row_t &candidate : r_collapseTable)
        if ((a.stateBits & GLSB_BLEND_BITS) == candidate.blend0 &&
            (b.stateBits & GLSB_BLEND_BITS) == candidate.blend1)
        {
            row = &candidate;
            break;
        }
    if (!row || (row->env == GL_ADD && !gl_config.textureEnvAddAvailable))
        return false;
    // One pass has a single vertex colour, so both stages must generate it alike. With GL_ADD that
    // colour would scale the first texture but not the added one, hence the demand for identity.
    if (a.rgbGen != b.rgbGen || a.alphaGen != b.alphaGen || (row->env == GL_ADD && a.rgbGen != CGEN_IDENTITY))
        return false;
    if (a.rgbGen == CGEN_WAVEFORM && !R_SameWave(a.rgbWave, b.rgbWave))
        return false;
    if (a.alphaGen == AGEN_WAVEFORM && !R_SameWave(a.alphaWave, b.alphaWave))
        return false;
    // The lightmap goes into the second bundle whichever stage held it. R_ChooseIterator looks for
    // it there when it picks the lightmapped path.
    if (a.bundles[0].isLightmap)
    {
        stage_texture_t lightmap = a.bundles[0];
        a.bundles[0] = b.bundles[0];
        a.bundles[1] = lightmap;
    }
    else
        a.bundles[1] = b.bundles[0];
    a.stateBits = (a.stateBits & ~GLSB_BLEND_BITS) | row->combined;
    parse.multitextureEnv = row->env;
    R_RemoveStage(1);
    return true;
}

// Reduces a multi-stage shader to stage 0 for vertex lighting. It depends on the sort and the
// texture coordinate sources already being settled by R_CompleteShader.
static void R_CollapseVertexLit()
{
    stage_def_t &first = parseStages[0];
    if (parse.sort == SS_OPAQUE)
    {
        // Penalties pick the stage that looks most like a plain base texture. A lightmap stage
        // with lightmap coordinates scores -105 and an untouched texture stage scores 0, so the
        // texture wins. On a tie the earlier stage stays.
        int best = 0, bestScore = -999999;
        for (int i = 0; i < MAX_SHADER_STAGES && parseStages[i].active; i++)
        {
            const stage_def_t &stage = parseStages[i];
            int score = 0;
            if (stage.bundles[0].isLightmap)
                score -= 100;
            if (stage.bundles[0].tcGen != TCGEN_TEXTURE)
                score -= 5;
            if (stage.bundles[0].numTexMods)
                score -= 5;
            if (stage.rgbGen != CGEN_IDENTITY && stage.rgbGen != CGEN_IDENTITY_LIGHTING)
                score -= 3;
            if (score > bestScore)
                best = i, bestScore = score;
        }
        // Just the texture bundle moves; the remaining state stays that of stage 0, with blending
        // removed because nothing is left underneath to blend with.
        first.bundles[0] = parseStages[best].bundles[0];
        first.stateBits = (first.stateBits & ~GLSB_BLEND_BITS) | GLSB_DEPTH_WRITE;
        // Reads the lightmap index before R_CompleteShader resets it to LIGHTMAP_NONE, so a world
        // surface gets its baked vertex colours and not diffuse lighting.
        first.rgbGen = parse.lightmapIndex == LIGHTMAP_NONE ? CGEN_LIGHTING_DIFFUSE : CGEN_EXACT_VERTEX;
        first.alphaGen = AGEN_SKIP;
    }
    else
    {
        if (first.bundles[0].isLightmap)
            first = parseStages[1];
        const stage_def_t &second = parseStages[1];
        // Opposed sawtooth waves, or an inverted entity colour, fade one stage against the other.
        // With one stage left the fade would make the surface pulse, so a steady colour replaces
        // it.
        bool sawPair = first.rgbGen == CGEN_WAVEFORM && second.rgbGen == CGEN_WAVEFORM &&
                       ((first.rgbWave.func == GF_SAWTOOTH && second.rgbWave.func == GF_INVERSE_SAWTOOTH) ||
                        (first.rgbWave.func == GF_INVERSE_SAWTOOTH && second.rgbWave.func == GF_SAWTOOTH));
        if (first.rgbGen == CGEN_ONE_MINUS_ENTITY || second.rgbGen == CGEN_ONE_MINUS_ENTITY || sawPair)
            first.rgbGen = CGEN_IDENTITY_LIGHTING;
    }
    for (int i = 1; i < MAX_SHADER_STAGES && parseStages[i].active; i++)
    {
        // Clears the stage records but not the modifier buffers, which stage 0 may now be pointing
        // into after the copy above.
        memset(&parseStages[i], 0, sizeof(stage_def_t));
        parseStages[i].bundles[0].texMods = r_parse.texMods[i];
    }
}

// Picks a specialised drawing path where the finished shader fits one, and the generic path
// otherwise. The pass count must already be set, and multitexture collapsing must be done.
static void R_ChooseIterator()
{
    parse.iteratorKind = SI_GENERIC;
    if (parse.isSky)
    {
        parse.iteratorKind = SI_SKY;
        return;
    }
    const stage_def_t &stage = parseStages[0];
    if (parse.numUnfoggedPasses != 1 || stage.bundles[0].tcGen != TCGEN_TEXTURE)
        return;
    if (stage.rgbGen == CGEN_LIGHTING_DIFFUSE &&
        (stage.alphaGen == AGEN_IDENTITY || stage.alphaGen == AGEN_VERTEX) && !parse.polygonOffset &&
        !parse.multitextureEnv && !parse.numDeforms)
        parse.iteratorKind = SI_VERTEX_LIT_TEXTURED;
    else if (stage.bundles[1].tcGen == TCGEN_LIGHTMAP && r_worldLightmap &&
             stage.bundles[1].images[0] == r_worldLightmap && !parse.polygonOffset && !parse.numDeforms)
        parse.iteratorKind = SI_LIGHTMAPPED_MULTITEXTURE;
}

// Groups blends by what makes a source pixel leave the frame unchanged. Group 1 needs black colour
// (1*0 + dst, or dst*(1-0)), group 2 needs colour and alpha both zero, and group 3 needs just zero
// alpha. Other blends give 0.
static int R_FogAdjust(uint32_t blend)
{
    if (blend == (GLSB_SRC_ONE | GLSB_DST_ONE) || blend == (GLSB_SRC_ZERO | GLSB_DST_ONE_MINUS_SRC_COLOR))
        return 1;
    if (blend == (GLSB_SRC_ONE | GLSB_DST_ONE_MINUS_SRC_ALPHA))
        return 2;
    if (blend == (GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA))
        return 3;
    return 0;
}

// Settles everything the parser left open in the scratch shader, then stores it. A sort of zero
// means undecided, so the order of the steps is a priority: sky overrides all, then an explicit
// sort, polygon offset, blending, and finally opaque.
static render_shader_t *R_CompleteShader()
{
    if (parse.isSky)
        parse.sort = SS_ENVIRONMENT;
    if (parse.polygonOffset && !parse.sort)
        parse.sort = SS_DECAL;
    bool hasLightmapStage = false;
    int stages = 0;
    while (stages < MAX_SHADER_STAGES && parseStages[stages].active)
    {
        stage_def_t &stage = parseStages[stages];
        if (!stage.bundles[0].images[0])
        {
            re_services.Printf(PRINT_WARNING, "Shader %s has a stage with no image\n", parse.name);
            // Ends the stage list here; stages after this one aren't examined.
            stage.active = 0;
            stages++;
            break;
        }
        if (stage.isDetail && !r_cvars.detailtextures->integer)
        {
            // The next stage has slid into this slot, so the loop continues without advancing or
            // that stage would be skipped.
            R_RemoveStage(stages);
            continue;
        }
        if (stage.bundles[0].isLightmap)
        {
            // Zero means the script named no coordinate source; one it did choose is kept.
            if (!stage.bundles[0].tcGen)
                stage.bundles[0].tcGen = TCGEN_LIGHTMAP;
            hasLightmapStage = true;
        }
        else if (!stage.bundles[0].tcGen)
            stage.bundles[0].tcGen = TCGEN_TEXTURE;
        uint32_t blend = stage.stateBits & GLSB_BLEND_BITS;
        // Blending counts as transparency just when the first stage blends too. An opaque first
        // stage with a blended second one is still an opaque surface, since the first pass has
        // covered what lies behind. Stage 0 therefore decides the sort on the first turn.
        if (blend && (parseStages[0].stateBits & GLSB_BLEND_BITS))
        {
            stage.fogAdjust = R_FogAdjust(blend);
            if (!parse.sort)
                parse.sort = (stage.stateBits & GLSB_DEPTH_WRITE) ? SS_SEE_THROUGH : SS_BLEND0;
        }
        stages++;
    }
    if (!parse.sort)
        parse.sort = SS_OPAQUE;
    // A stage left without an image still counts; the copy stops at it.
    int active = stages;
    if (active > 1)
    {
        if ((r_cvars.vertexLight->integer && !r_cvars.uifullscreen->integer) || gl_config.hardwareType == 4)
        {
            R_CollapseVertexLit();
            active = 1;
            // The lightmap stage is gone, so the check below drops the lightmap index as well.
            hasLightmapStage = false;
        }
        else if (R_CollapseMultitexture())
            active--;
    }
    if (parse.lightmapIndex >= 0 && !hasLightmapStage)
    {
        re_services.Printf(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n",
                           parse.name);
        parse.lightmapIndex = LIGHTMAP_NONE;
    }
    if (parse.lightmapIndex == LIGHTMAP_BY_VERTEX && active > 1 && parseStages[1].bundles[0].isLightmap &&
        parseStages[1].bundles[0].images[0] == r_images.whiteImage)
    {
        re_services.Printf(
            PRINT_DEVELOPER,
            "WARNING: model using shader '%s' is VERTEX LIT but that shader has a lightmap stage!\n",
            parse.name);
        parse.vertexLitLightmapStage = 1;
    }
    parse.numUnfoggedPasses = active;
    // Overrides even an explicit sort. Sky is exempt because it may be drawn without ordinary
    // stages.
    if (!active && !parse.isSky)
        parse.sort = SS_NO_STAGES;
    R_ChooseIterator();
    parse.stageIterator = RB_IteratorForKind(parse.iteratorKind);
    return GeneratePermanentShader(&parse);
}

// The shader of an image that no script describes.
static void R_BuildImplicitShader(texture_image_t *image)
{
    stage_def_t *s = parseStages;
    s[0].bundles[0].images[0] = image;
    s[0].active = 1;
    s[0].stateBits = GLSB_DEPTH_WRITE;
    switch (parse.lightmapIndex)
    {
    case LIGHTMAP_NONE:
        s[0].rgbGen = CGEN_LIGHTING_DIFFUSE;
        break;
    case LIGHTMAP_BY_VERTEX:
        s[0].rgbGen = CGEN_EXACT_VERTEX;
        s[0].alphaGen = AGEN_SKIP;
        break;
    case LIGHTMAP_2D:
        s[0].rgbGen = CGEN_VERTEX;
        s[0].alphaGen = AGEN_VERTEX;
        // Blended and without depth writes, so R_CompleteShader gives it SS_BLEND0 unless a sort
        // was set.
        s[0].stateBits = GLSB_NO_DEPTH_TEST | GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA;
        break;
    default:
        if (parse.lightmapIndex == LIGHTMAP_WHITEIMAGE)
        {
            s[0].bundles[0].images[0] = r_images.whiteImage;
            s[0].rgbGen = CGEN_IDENTITY_LIGHTING;
        }
        else
        {
            // Until a world lightmap exists the white image stands in, which leaves the texture
            // unchanged when multiplied.
            s[0].bundles[0].images[0] = r_worldLightmap ? r_worldLightmap : r_images.whiteImage;
            s[0].bundles[0].isLightmap = 1;
            s[0].rgbGen = CGEN_IDENTITY;
        }
        s[1].bundles[0].images[0] = image;
        s[1].active = 1;
        s[1].rgbGen = CGEN_IDENTITY;
        // Multiplies the image into the first stage. This is the second pairing in
        // r_collapseTable, so the two can become a single GL_MODULATE pass.
        s[1].stateBits = GLSB_SRC_DST_COLOR | GLSB_DST_ZERO;
        break;
    }
}

// Finds a shader by stripped name and lightmap index, or builds it from script text first and an
// image second. Failures are stored too, marked as defaulted, so callers must test that flag and
// not for null.
render_shader_t *R_LookupOrCreateShader(const char *name, int lightmapIndex, bool mipRawImage)
{
    if (!name || !name[0])
        return r_shaders.defaultShader;
    // With no lightmaps loaded, a request for index 0 becomes LIGHTMAP_BY_VERTEX.
    if (lightmapIndex >= r_worldLightmapCount)
        lightmapIndex = LIGHTMAP_BY_VERTEX;
    if (lightmapIndex < LIGHTMAP_2D)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: shader '%s' has invalid lightmap index of %d\n", name,
                           lightmapIndex);
        lightmapIndex = LIGHTMAP_BY_VERTEX;
    }
    char stripped[MAX_SHADER_NAME];
    R_StripExtension(name, stripped, sizeof(stripped));
    // A defaulted entry matches whatever lightmap index is asked for, so a missing shader isn't
    // searched for again under each index.
    for (render_shader_t *s = r_shaders.hashTable[R_HashName(stripped)]; s; s = s->next)
        if (!K_CompareNoCase(s->name, stripped) && (s->lightmapIndex == lightmapIndex || s->defaulted))
            return s;
    // Storing a shader shifts the sorted list, so the back end is brought to rest first. Lookups
    // that hit return above without this wait.
    if (r_cvars.smp->integer)
        R_SyncBackEnd();
    R_ClearParseShader(stripped, lightmapIndex);
    const char *text = R_FindShaderText(stripped);
    if (text)
    {
        if (r_cvars.printShaders->integer)
            re_services.Printf(PRINT_ALL, "*SHADER* %s\n", name);
        if (!R_ParseShaderText(&text))
            parse.defaulted = 1;
        return R_CompleteShader();
    }
    // Uses the full name with its extension; scripts and the registry use the stripped one.
    texture_image_t *image = R_FindImageFile(name, mipRawImage, mipRawImage,
                                             mipRawImage ? GL_REPEAT : GL_CLAMP_TO_EDGE, false, false);
    if (!image)
    {
        re_services.Printf(PRINT_DEVELOPER, "Couldn't find image file for shader %s\n", name);
        parse.defaulted = 1;
    }
    else
        R_BuildImplicitShader(image);
    return R_CompleteShader();
}

// Returns the handle, or 0 on failure. Zero is also the default shader's index, so the result can
// be passed straight to R_GetShaderByHandle. The name must not be null, because its length is
// measured first.
static int R_RegisterShader(const char *name, int lightmapIndex, bool mipmaps)
{
    if (strlen(name) >= MAX_SHADER_NAME)
    {
        re_services.Printf(PRINT_ALL, "Shader name exceeds MAX_KPATH\n");
        return 0;
    }
    render_shader_t *s = R_LookupOrCreateShader(name, lightmapIndex, mipmaps);
    return s->defaulted ? 0 : s->index;
}

int RE_RegisterShaderMipmapped(const char *name)
{
    return R_RegisterShader(name, LIGHTMAP_2D, true);
}

// The mipmap choice isn't part of the lookup key: if the name is already stored for 2D use, that
// shader is returned as it was first loaded.
int RE_RegisterShaderUnmipped(const char *name)
{
    return R_RegisterShader(name, LIGHTMAP_2D, false);
}

static int RE_RegisterShaderWithLightmap(const char *name, int lightmapIndex)
{
    return R_RegisterShader(name, lightmapIndex, true);
}

// Handles index the registration order, not the sorted list, so they stay valid as shaders are
// added.
render_shader_t *R_GetShaderByHandle(int handle)
{
    if (handle < 0 || handle >= r_shaders.count)
    {
        re_services.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
        return r_shaders.defaultShader;
    }
    return r_shaders.shaders[handle];
}

// Ignores the lightmap index and never creates a shader. The default shader serves as the answer
// for "not found".
static render_shader_t *R_StoredShaderByName(const char *name)
{
    if (!name || !name[0])
        return r_shaders.defaultShader;
    char stripped[MAX_SHADER_NAME];
    R_StripExtension(name, stripped, sizeof(stripped));
    for (render_shader_t *s = r_shaders.hashTable[R_HashName(stripped)]; s; s = s->next)
        if (!K_CompareNoCase(s->name, stripped))
            return s;
    return r_shaders.defaultShader;
}

// A stored shader by name, registered with lightmap 0 when none is stored yet.
static render_shader_t *R_ShaderForRemap(const char *name)
{
    render_shader_t *s = R_StoredShaderByName(name);
    if (s == r_shaders.defaultShader)
        s = R_GetShaderByHandle(RE_RegisterShaderWithLightmap(name, 0));
    return s;
}

// Redirects the stored variants of one name to another shader. Both names are resolved before
// anything changes, so a failure leaves existing remaps alone.
void R_RemapShader(const char *oldName, const char *newName, const char *timeOffset)
{
    render_shader_t *old = R_ShaderForRemap(oldName);
    if (old == r_shaders.defaultShader)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", oldName);
        return;
    }
    render_shader_t *replacement = R_ShaderForRemap(newName);
    if (replacement == r_shaders.defaultShader)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: R_RemapShader: new shader %s not found\n", newName);
        return;
    }
    char stripped[MAX_SHADER_NAME];
    R_StripExtension(oldName, stripped, sizeof(stripped));
    for (render_shader_t *s = r_shaders.hashTable[R_HashName(stripped)]; s; s = s->next)
        if (!K_CompareNoCase(s->name, stripped))
            s->remappedShader = s == replacement ? nullptr : replacement;
    if (timeOffset)
        replacement->timeOffset = Cvar_ParseFloat(timeOffset);
}

// Needs the built-in images loaded beforehand. The default shader comes first, which gives it
// index 0, and the scripts are loaded before the named lookups so that those can find their
// definitions.
void R_StartShaders()
{
    re_services.Printf(PRINT_DEVELOPER, "Initializing Shaders\n");
    memset(&r_shaders, 0, sizeof(r_shaders));
    R_ClearParseShader("<default>", LIGHTMAP_NONE);
    parseStages[0].bundles[0].images[0] = r_images.defaultImage;
    parseStages[0].active = 1;
    parseStages[0].stateBits = GLSB_DEPTH_WRITE;
    r_shaders.defaultShader = R_CompleteShader();
    // The scratch shader isn't cleared, so this one reuses the default's stage under a new name.
    // The preset sort survives completion.
    snprintf(parse.name, sizeof(parse.name), "%s", "<stencil shadow>");
    parse.sort = SS_STENCIL_SHADOW;
    r_shaders.shadowShader = R_CompleteShader();
    R_LoadShaderScripts();
    r_shaders.projectionShadowShader = R_LookupOrCreateShader("projectionShadow", LIGHTMAP_NONE, true);
    r_shaders.flareShader = R_LookupOrCreateShader("flareShader", LIGHTMAP_NONE, true);
    if (!r_shaders.flareShader->defaulted)
        for (int i = 0; i < r_shaders.flareShader->numUnfoggedPasses; i++)
        {
            r_shaders.flareShader->stages[i]->fogAdjust = 0;
            r_shaders.flareShader->stages[i]->stateBits |= GLSB_NO_DEPTH_TEST;
        }
    r_shaders.sunShader = R_LookupOrCreateShader("sun", LIGHTMAP_NONE, true);
}

void R_ShaderList_f()
{
    re_services.Printf(PRINT_ALL, "-----------------------\n");
    bool bySort = re_services.Cmd_Argc() > 1;
    // Indexed by iteratorKind, so the order must follow the SI_ values. Equal widths keep the
    // columns aligned.
    static const char *const iterators[] = {"gen ", "sky ", "vlt ", "lmmt"};
    for (int i = 0; i < r_shaders.count; i++)
    {
        const render_shader_t *s = bySort ? r_shaders.sorted[i] : r_shaders.shaders[i];
        re_services.Printf(PRINT_ALL, "%i ", s->numUnfoggedPasses);
        re_services.Printf(PRINT_ALL, s->lightmapIndex >= 0 ? "L " : "  ");
        re_services.Printf(PRINT_ALL, s->multitextureEnv == GL_ADD        ? "MT(a) "
                                      : s->multitextureEnv == GL_MODULATE ? "MT(m) "
                                      : s->multitextureEnv == GL_DECAL    ? "MT(d) "
                                                                          : "      ");
        re_services.Printf(PRINT_ALL, s->fromScript ? "E " : "  ");
        re_services.Printf(PRINT_ALL, "%s", iterators[s->iteratorKind]);
        re_services.Printf(PRINT_ALL, s->defaulted ? ": %s (DEFAULTED)\n" : ": %s\n", s->name);
    }
    re_services.Printf(PRINT_ALL, "%i total shaders\n", r_shaders.count);
    re_services.Printf(PRINT_ALL, "------------------\n");
}
