// GLSL twins of world shaders: the acceptance tests, the offers with and without
// r_simpleshaders, the stored twin copies and the implicit normal and bump maps.
#include "engine/renderer/front/glsl_twins.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shader_scripts.h"
#include "engine/renderer/front/shaders.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_string.h"

#include <cstdio>
#include <cstring>

// Decides whether a world shader can be drawn by the GLSL iterators and returns the shader to draw
// with. R_OfferShaderToGLSL tries water, vertex-lit, terrain and lightmapped shapes in that order,
// and r_simpleshaders diverts to a shorter list. Water shaders are changed in place, while the
// other shapes get a stored copy from R_MakeGLSLTwin whose iterator and program are then set.
// Implicit maps go onto the twin before its program is picked, because the choice reads them.
// Where no shape fits or no twin can be made, the caller gets its own shader back.
static const char GLSL_TWIN_SUFFIX[] = "_GLSL";

// Accepts no deform at all or exactly one wave; two waves are already refused.
static bool R_DeformsAcceptable(const render_shader_t *shader)
{
    return shader->numDeforms == 0 || (shader->numDeforms == 1 && shader->deforms[0].kind == DEFORM_WAVE);
}

// Refuses a bundle whose texture coordinates come from an environment map or fog, or that carries
// a refused texture modifier.
static bool R_BundleAcceptable(const stage_texture_t &bundle)
{
    if (bundle.tcGen == TCGEN_ENVIRONMENT_MAPPED || bundle.tcGen == TCGEN_FOG)
        return false;
    for (int i = 0; i < bundle.numTexMods; i++)
    {
        // The list ends at the first TMOD_NONE, so that test has to come before the range test.
        // The range test depends on the order of the enumerators: a kind placed at or below
        // TMOD_ENTITY_TRANSLATE is refused, one above it passes.
        int kind = bundle.texMods[i].kind;
        if (kind == TMOD_NONE)
            break;
        if (kind <= TMOD_ENTITY_TRANSLATE)
            return false;
    }
    return true;
}

// A missing stage is refused here, so callers may pass stages[0] unchecked. Both bundles have to
// pass, not just the one holding the main texture.
static bool R_StageAcceptable(const stage_def_t *stage)
{
    static const int refusedRgb[] = {CGEN_BAD,      CGEN_ENTITY,           CGEN_ONE_MINUS_ENTITY,
                                     CGEN_WAVEFORM, CGEN_LIGHTING_DIFFUSE, CGEN_FOG};
    static const int refusedAlpha[] = {AGEN_ENTITY, AGEN_ONE_MINUS_ENTITY, AGEN_LIGHTING_SPECULAR,
                                       AGEN_WAVEFORM, AGEN_PORTAL};
    if (!stage)
        return false;
    for (int gen : refusedRgb)
        if (stage->rgbGen == gen)
            return false;
    for (int gen : refusedAlpha)
        if (stage->alphaGen == gen)
            return false;
    return R_BundleAcceptable(stage->bundles[0]) && R_BundleAcceptable(stage->bundles[1]);
}

// Counts the leading run of active stages and stops at the first null or inactive one. A result of
// n therefore guarantees that stages 0 to n - 1 exist, which the shape tests rely on before they
// read stages[1] or stages[2].
static int R_CountStages(const render_shader_t *shader)
{
    int count = 0;
    while (count < MAX_SHADER_STAGES && shader->stages[count] && shader->stages[count]->active)
        count++;
    return count;
}

// The cvars alone are not enough: a twin's iterator needs programs and the static buffers.
static bool R_GLSLEnabled()
{
    return r_cvars.ext_vertex_buffer_object->integer && R_GLSLPathOn() && gl_extensions.shaderObjects &&
           gl_extensions.vertexBufferObjects;
}

// Looks at the deforms and at stage 0 alone; a second stage is judged by the callers' own
// conditions.
static bool R_FirstStageAcceptable(const render_shader_t *shader)
{
    return R_DeformsAcceptable(shader) && R_StageAcceptable(shader->stages[0]);
}

// Vertex-lit means no lightmap index and the generic iterator, with one stage, or two when the
// shader is flagged vertexLitLightmapStage.
static bool R_IsVertexLit(const render_shader_t *shader, int stages)
{
    return shader->stageIterator == RB_StageIteratorGeneric && shader->lightmapIndex < 0 &&
           R_FirstStageAcceptable(shader) && (stages == 1 || (stages == 2 && shader->vertexLitLightmapStage));
}

static bool R_IsTerrain(const render_shader_t *shader, int stages)
{
    // The stage count is tested first because the later terms read stages[1] and stages[2]. The
    // null test on r_worldLightmap keeps a stage without an image from matching a lightmap that
    // does not exist.
    return stages == 3 && shader->numDeforms == 0 && shader->stageIterator == RB_StageIteratorGeneric &&
           r_worldLightmap && shader->stages[2]->bundles[0].images[0] == r_worldLightmap &&
           shader->stages[1]->alphaGen == AGEN_VERTEX;
}

static bool R_HasLightmapSecondStage(const render_shader_t *shader, int stages)
{
    // The count test short-circuits, so stages[1] is read only when it exists.
    return stages == 2 && shader->stages[1]->bundles[0].isLightmap && R_FirstStageAcceptable(shader);
}

// Marks a shader as drawn through GLSL and as geometry for the static buffers.
static void R_MarkGLSL(render_shader_t *shader)
{
    shader->glslTwinFlags[0] = shader->glslTwinFlags[1] = 1;
}

// The lightmapped and vertex-lit twins: the texture stage takes the lightmap stage's colours
// unless it carries vertex colours of its own.
static render_shader_t *R_FinishLightmappedTwin(render_shader_t *twin, int program)
{
    twin->stageIterator = RB_StageIteratorLightmappedMultitexture_GLSL;
    twin->stages[0]->glslProgram = &rb_glslPrograms[program];
    R_MarkGLSL(twin);
    // A stage set to CGEN_VERTEX or CGEN_EXACT_VERTEX keeps its own colours. With a single stage
    // there is nothing to copy from, hence the count test.
    int rgbGen = twin->stages[0]->rgbGen;
    if (R_CountStages(twin) >= 2 && rgbGen != CGEN_EXACT_VERTEX && rgbGen != CGEN_VERTEX)
        twin->stages[0]->rgbGen = twin->stages[1]->rgbGen;
    return twin;
}

// Builds both names from the first image's name without its extension: "textures/a/wall.tga" gives
// "textures/a/wall_n.tga" and "textures/a/wall_b.tga". The caller has already checked that
// images[0] is set.
static void R_AddStageImplicitMaps(render_shader_t *shader, stage_def_t *stage)
{
    char base[128], name[160];
    Com_DropExtension(stage->bundles[0].images[0]->name, base, sizeof(base));
    snprintf(name, sizeof(name), "%s_n.tga", base);
    stage->normalMap = R_FindImageFile(name, true, true, GL_REPEAT, true, true);
    if (!stage->normalMap)
        re_services.Printf(PRINT_DEVELOPER, "No implict *_n normal map for shader %s\n", name);
    snprintf(name, sizeof(name), "%s_b.tga", base);
    stage->bumpMap = R_FindImageFile(name, true, true, GL_REPEAT, false, false);
    if (stage->bumpMap)
    {
        // With both maps found, offset mapping is switched on for the whole shader. With the bump
        // image alone, a normal map is computed from it, since name still holds the "_b.tga" name
        // here, and its alpha is kept if it has one.
        if (stage->normalMap)
            shader->hasOffsetMapping = 1;
        else
            stage->normalMap = R_GenerateNormalMap(name, true);
    }
    else
        re_services.Printf(PRINT_DEVELOPER, "No implict *_b bump/offset map for shader %s\n", name);
    // Last resort, when r_autobump is on: derive the normals from the texture itself. base has no
    // extension, so the loader goes through the formats in its table order.
    if (r_cvars.autobump->integer > 0 && !stage->normalMap)
        stage->normalMap = R_GenerateNormalMap(base, false);
}

// Finds "<image>_n.tga" and "<image>_b.tga" for every texture stage, once per shader.
static void R_AddImplicitMaps(render_shader_t *shader)
{
    // R_MakeGLSLTwin returns the same stored twin on later requests, so without this flag the
    // lookups for missing files would run again each time.
    if (shader->implicitMapsDone)
        return;
    shader->implicitMapsDone = 1;
    for (int i = 0; i < MAX_SHADER_STAGES; i++)
    {
        stage_def_t *stage = shader->stages[i];
        if (!stage || !stage->active)
            break;
        // Video maps, lightmaps, stages that already have a normal or bump map and stages without
        // an image are passed over, but the stages after them are still visited.
        if (stage->bundles[0].isVideoMap || stage->bundles[0].isLightmap || stage->normalMap ||
            stage->bumpMap || !stage->bundles[0].images[0])
            continue;
        R_AddStageImplicitMaps(shader, stage);
    }
}

// With cheapOnly the plain terrain program is used even if a normal map was found; otherwise stage
// 0's normal map decides.
static render_shader_t *R_TerrainTwin(render_shader_t *shader, bool cheapOnly)
{
    render_shader_t *twin = R_MakeGLSLTwin(shader);
    if (!twin)
        return shader;
    R_AddImplicitMaps(twin);
    twin->stageIterator = RB_StageIteratorTerrainAlpha_GLSL;
    bool bumped = !cheapOnly && twin->stages[0]->normalMap;
    twin->stages[0]->glslProgram = &rb_glslPrograms[bumped ? GLSL_TERRAIN_ALPHA : GLSL_TERRAIN_ALPHA_CHEAP];
    // Replaces the state bits instead of adding to them, so blending set by the script's first
    // stage is dropped.
    twin->stages[0]->stateBits = GLSB_DEPTH_WRITE;
    R_MarkGLSL(twin);
    return twin;
}

// A twin with its implicit maps, whose program is chosen once the maps are known.
static render_shader_t *R_LightmappedTwin(render_shader_t *shader, bool implicitMaps,
                                          int (*program)(const stage_def_t *, const render_shader_t *))
{
    render_shader_t *twin = R_MakeGLSLTwin(shader);
    if (!twin)
        return shader;
    if (implicitMaps)
        R_AddImplicitMaps(twin);
    // The callback is given the twin's stage, not the original's, because the implicit maps were
    // stored on the twin.
    return R_FinishLightmappedTwin(twin, program(twin->stages[0], twin));
}

static int R_VertexLightProgram(const stage_def_t *stage, const render_shader_t *)
{
    return stage->normalMap ? GLSL_VERTEX_LIGHT : GLSL_VERTEX_LIGHT_CHEAP;
}

static int R_LightmappedProgram(const stage_def_t *stage, const render_shader_t *twin)
{
    if (!stage->normalMap)
        return GLSL_WORLD_CHEAP;
    // hasOffsetMapping covers the whole shader and may have been set by another stage, so stage 0
    // must also have its own bump map.
    return stage->bumpMap && twin->hasOffsetMapping ? GLSL_RADBUMP_OFFSET : GLSL_RADBUMP;
}

static int R_VertexLightCheapProgram(const stage_def_t *, const render_shader_t *)
{
    return GLSL_VERTEX_LIGHT_CHEAP;
}

static int R_WorldCheapProgram(const stage_def_t *, const render_shader_t *)
{
    return GLSL_WORLD_CHEAP;
}

// The check on stages[0] matters beyond this test: the water branches write to that stage without
// looking again.
static bool R_OfferedAtAll(const render_shader_t *shader)
{
    return R_GLSLEnabled() && shader->stages[0] && !shader->isSky && shader->sort != SS_PORTAL;
}

// The same with r_simpleshaders: cheap programs only, water left alone.
static render_shader_t *R_OfferShaderToSimpleGLSL(render_shader_t *shader)
{
    if (!R_OfferedAtAll(shader))
        return shader;
    int stages = R_CountStages(shader);
    // No implicit maps are requested here, as the cheap world program is chosen whatever the stage
    // carries.
    if (stages == 1 && R_FirstStageAcceptable(shader) &&
        shader->stageIterator == RB_StageIteratorLightmappedMultitexture)
        return R_LightmappedTwin(shader, false, R_WorldCheapProgram);
    if (R_IsVertexLit(shader, stages))
        return R_LightmappedTwin(shader, true, R_VertexLightCheapProgram);
    if (R_IsTerrain(shader, stages))
        return R_TerrainTwin(shader, true);
    if (R_HasLightmapSecondStage(shader, stages))
        return R_LightmappedTwin(shader, true, R_WorldCheapProgram);
    return shader;
}

// Water is tested before the general shapes, so a water shader that the cvar enables never becomes
// a twin.
render_shader_t *R_OfferShaderToGLSL(render_shader_t *shader)
{
    if (!R_OfferedAtAll(shader))
        return shader;
    if (r_cvars.simpleshaders->integer)
        return R_OfferShaderToSimpleGLSL(shader);
    int fancy = r_cvars.fancywater->integer;
    // Kind 1 water gets the full program when r_fancywater is 1 and the cheap one when it is 2;
    // kind 2 gets the cheap one for any nonzero value. Kind 1 with a value of 3 matches neither
    // branch and goes on to the ordinary tests.
    if (shader->waterKind == 1 && fancy == 1)
    {
        re_services.Printf(PRINT_DEVELOPER, "Shader %s is fancy water!\n", shader->name);
        shader->stageIterator = RB_StageIteratorWater;
        shader->stages[0]->glslProgram = &rb_glslPrograms[GLSL_WATER];
        R_MarkGLSL(shader);
        shader->stages[0]->stateBits = GLSB_DEPTH_WRITE;
        return shader;
    }
    if ((shader->waterKind == 2 && fancy) || (shader->waterKind == 1 && fancy == 2))
    {
        re_services.Printf(PRINT_DEVELOPER, "Shader %s is cheap fancy water!\n", shader->name);
        shader->stageIterator = RB_StageIteratorCheapFancyWater_GLSL;
        shader->stages[0]->glslProgram = &rb_glslPrograms[GLSL_WATER_CHEAP];
        R_MarkGLSL(shader);
        shader->stages[0]->normalMap = r_images.waterNormalImage;
        shader->stages[0]->stateBits = GLSB_DEPTH_WRITE | GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA;
        return shader;
    }
    int stages = R_CountStages(shader);
    // Comes before the lightmapped test because a two-stage shader could satisfy both, and the
    // vertex-lit program then wins. Terrain needs three stages, so it cannot clash with either.
    if (R_IsVertexLit(shader, stages))
        return R_LightmappedTwin(shader, true, R_VertexLightProgram);
    if (R_IsTerrain(shader, stages))
        return R_TerrainTwin(shader, false);
    if ((stages == 1 && R_FirstStageAcceptable(shader) &&
         shader->stageIterator == RB_StageIteratorLightmappedMultitexture) ||
        R_HasLightmapSecondStage(shader, stages))
        return R_LightmappedTwin(shader, true, R_LightmappedProgram);
    // Shaders already marked for GLSL, such as a finished twin offered again, are returned without
    // the message.
    if (!shader->glslTwinFlags[0])
        re_services.Printf(PRINT_DEVELOPER, "Shader %s is unable to be optimized!\n", shader->name);
    return shader;
}

render_shader_t *R_MakeGLSLTwin(render_shader_t *shader)
{
    char twinName[MAX_SHADER_NAME];
    // A cut name would be the twin of every shader that shares its first 58 characters.
    if (strlen(shader->name) + sizeof(GLSL_TWIN_SUFFIX) > sizeof(twinName))
        return nullptr;
    snprintf(twinName, sizeof(twinName), "%s%s", shader->name, GLSL_TWIN_SUFFIX);
    int hash = R_ShaderNameHash(twinName);
    // The hash alone confuses names whose characters swap four places apart: the name decides.
    for (int i = 0; i < r_shaders.count; i++)
    {
        // The lightmap index is part of the match, so one script name used with two lightmaps gets
        // two twins. Comparing the hash first avoids most string comparisons.
        render_shader_t *stored = r_shaders.shaders[i];
        if (stored != r_shaders.defaultShader && stored->nameHash == hash &&
            stored->lightmapIndex == shader->lightmapIndex && !strcmp(stored->name, twinName))
            return stored;
    }
    // The source shader is renamed for the duration of GeneratePermanentShader so that the copy is
    // stored under the twin's name and hash. Both fields must be put back afterwards, or lookups
    // of the original would miss it.
    char ownName[MAX_SHADER_NAME];
    memcpy(ownName, shader->name, sizeof(ownName));
    int ownHash = shader->nameHash;
    memcpy(shader->name, twinName, sizeof(twinName));
    shader->nameHash = hash;
    render_shader_t *twin = GeneratePermanentShader(shader);
    memcpy(shader->name, ownName, sizeof(ownName));
    shader->nameHash = ownHash;
    // Getting the default shader back counts as failure. Null makes the callers keep the original
    // instead of altering the shared default shader.
    return twin == r_shaders.defaultShader ? nullptr : twin;
}
