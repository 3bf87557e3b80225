// The fixed-function stage iterators: per-stage colours and texture coordinates, the
// multitexture pass, the dynamic-light and fog passes and the debug overlays.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"
#include "engine/shared/surface_flags.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Draws the batch gathered in tess with fixed-function OpenGL. RB_IteratorForKind picks the
// routine for a shader kind. The general one deforms the geometry, then for each stage fills
// tess.svars with colours and texture coordinates and draws the batch's triangles again, while the
// vertex-lit and lightmapped ones draw a single stage directly from the tess arrays. These three
// end in RB_FinishPasses, which lays dynamic light and then fog over what the stages drew. tess,
// rb_shade and the GL state are shared throughout, so array pointers, array locks and the selected
// texture unit must be left as the next step expects them.
constexpr uint32_t DLIGHT_ADDITIVE_STATE = GLSB_SRC_ONE | GLSB_DST_ONE | GLSB_DEPTH_EQUAL;
// The result is dst + src * dst, so the light scales with what is already on screen: a light of
// 0.5 over a pixel of 0.4 gives 0.6. The equal depth test keeps the light to pixels whose depth
// this same geometry has written.
constexpr uint32_t DLIGHT_MODULATE_STATE = GLSB_SRC_DST_COLOR | GLSB_DST_ONE | GLSB_DEPTH_EQUAL;
constexpr uint32_t FOG_STATE = GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA;
constexpr uint32_t FOG_DEPTH_EQUAL_STATE = FOG_STATE | GLSB_DEPTH_EQUAL;
constexpr uint32_t OVERLAY_STATE = GLSB_DEPTH_WRITE | GLSB_POLY_LINE;

static void RB_FillFogColor(tess_color_t *colors)
{
    // The colour is kept as four bytes packed in an integer and copied by memory, so its byte
    // order must already be the one the colour array uses.
    uint32_t packed = rb_shade.fogs[tess.fogNum].colorInt;
    for (int i = 0; i < tess.numVertexes; i++)
        memcpy(colors[i], &packed, 4);
}

// Red, green and blue of a vertex colour scaled by the identity light, truncated.
static uint8_t RB_IdentityScaled(int value)
{
    // With an identityLight of 0.5, 255 becomes 127.5 and is stored as 127.
    return (uint8_t)(int)(value * r_images.identityLight);
}

// Some kinds write all four bytes and others only the first three. RB_FillAlpha runs next and
// relies on knowing which kinds have already stored an alpha, so a change here must be matched
// there.
static void RB_FillRgb(const stage_def_t *stage, tess_color_t *colors)
{
    int n = tess.numVertexes;
    float identity = r_images.identityLight;
    switch (stage->rgbGen)
    {
    case CGEN_IDENTITY:
        memset(colors, 255, (size_t)n * 4);
        break;
    case CGEN_ENTITY:
        RB_EntityColors(colors);
        break;
    case CGEN_ONE_MINUS_ENTITY:
        RB_OneMinusEntityColors(colors);
        break;
    case CGEN_EXACT_VERTEX:
        memcpy(colors, tess.vertexColors, (size_t)n * 4);
        break;
    case CGEN_VERTEX:
        if (identity == 1)
            memcpy(colors, tess.vertexColors, (size_t)n * 4);
        else
            for (int i = 0; i < n; i++)
            {
                // Only the colour is scaled; the vertex alpha is copied unchanged, which lets
                // RB_FillAlpha skip AGEN_VERTEX for this kind.
                for (int c = 0; c < 3; c++)
                    colors[i][c] = RB_IdentityScaled(tess.vertexColors[i][c]);
                colors[i][3] = tess.vertexColors[i][3];
            }
        break;
    case CGEN_ONE_MINUS_VERTEX:
        // The alpha byte is not written here and keeps what the array held unless RB_FillAlpha
        // sets it.
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 3; c++)
                colors[i][c] = identity == 1 ? (uint8_t)(255 - tess.vertexColors[i][c])
                                             : RB_IdentityScaled(255 - tess.vertexColors[i][c]);
        break;
    case CGEN_WAVEFORM:
        RB_WaveColors(&stage->rgbWave, colors);
        break;
    case CGEN_LIGHTING_DIFFUSE:
        RB_DiffuseColors(colors);
        break;
    case CGEN_FOG:
        RB_FillFogColor(colors);
        break;
    case CGEN_CONST:
        for (int i = 0; i < n; i++)
            memcpy(colors[i], stage->constantColor, 4);
        break;
    default:
        // Unknown kinds get a uniform grey at the identity level, and the same byte lands in the
        // alpha too.
        memset(colors, r_images.identityLightByte, (size_t)n * 4);
        break;
    }
}

static void RB_FillAlpha(const stage_def_t *stage, tess_color_t *colors)
{
    int n = tess.numVertexes;
    switch (stage->alphaGen)
    {
    case AGEN_IDENTITY:
        // CGEN_IDENTITY has already stored 255 in the alphas. With CGEN_VERTEX and an
        // identityLight of 1 the alphas copied from the vertices stay in place; with any other
        // identityLight they are overwritten by 255.
        if (stage->rgbGen == CGEN_IDENTITY || (stage->rgbGen == CGEN_VERTEX && r_images.identityLight == 1))
            break;
        for (int i = 0; i < n; i++)
            colors[i][3] = 255;
        break;
    case AGEN_ENTITY:
        RB_EntityAlphas(colors);
        break;
    case AGEN_ONE_MINUS_ENTITY:
        RB_OneMinusEntityAlphas(colors);
        break;
    case AGEN_LIGHTING_SPECULAR:
        RB_SpecularAlphas(colors);
        break;
    case AGEN_WAVEFORM:
        RB_WaveAlphas(&stage->alphaWave, colors);
        break;
    case AGEN_VERTEX:
        // CGEN_VERTEX has copied the vertex alpha in both of its branches, so only the other
        // colour kinds need it here.
        if (stage->rgbGen != CGEN_VERTEX)
            for (int i = 0; i < n; i++)
                colors[i][3] = tess.vertexColors[i][3];
        break;
    case AGEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < n; i++)
            colors[i][3] = (uint8_t)(255 - tess.vertexColors[i][3]);
        break;
    case AGEN_PORTAL:
        for (int i = 0; i < n; i++)
        {
            // Alpha grows with the distance from the view origin and is full from portalRange
            // outwards. With a range of 256, a vertex 64 away has ratio 0.25, and 63.75 is stored
            // as 63.
            float d[3];
            for (int c = 0; c < 3; c++)
                d[c] = tess.xyz[i][c] - rb_shade.orient.viewOrigin[c];
            float ratio = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / tess.shader->portalRange;
            colors[i][3] = ratio < 0 ? 0 : ratio > 1 ? 255 : (uint8_t)(int)(ratio * 255);
        }
        break;
    case AGEN_CONST:
        if (stage->rgbGen != CGEN_CONST)
            for (int i = 0; i < n; i++)
                colors[i][3] = stage->constantColor[3];
        break;
    default: // skip and unknown kinds leave the alphas as they are
        break;
    }
}

// Colour comes first, then alpha, then fog, because each step changes or builds on the bytes the
// one before left in tess.svars.colors. The drawing code points GL at this same array, so the
// result has to be drawn before the next stage refills it.
void RB_FillStageColors(const stage_def_t *stage)
{
    tess_color_t *colors = tess.svars.colors;
    RB_FillRgb(stage, colors);
    RB_FillAlpha(stage, colors);
    if (tess.fogNum)
    {
        if (stage->fogAdjust == 1)
            RB_FogModulateColors(colors);
        else if (stage->fogAdjust == 2)
            RB_FogModulateAlphas(colors);
        else if (stage->fogAdjust == 3)
            RB_FogModulateRGBA(colors);
    }
    // Grey is taken last so that it averages the fogged colour; 30, 60 and 90 all become 60. Alpha
    // is left alone, so blending does not change.
    if (r_cvars.greyscale->integer)
        for (int i = 0; i < tess.numVertexes; i++)
        {
            uint8_t grey = (uint8_t)((colors[i][0] + colors[i][1] + colors[i][2]) / 3);
            colors[i][0] = colors[i][1] = colors[i][2] = grey;
        }
}

// Each modifier rewrites the coordinates in place for the whole batch. The caller stops at
// TMOD_NONE, so that kind never gets here and an unknown one raises a drop error.
static void RB_ApplyTexMod(const tc_mod_t *mod, tess_tex_pair_t *st)
{
    switch (mod->kind)
    {
    case TMOD_TRANSFORM:
        RB_TransformTexCoords(mod, st);
        break;
    case TMOD_TURBULENT:
        RB_TurbTexCoords(&mod->wave, st);
        break;
    case TMOD_SCROLL:
        RB_ScrollTexCoords(mod->scroll, st);
        break;
    case TMOD_SCALE:
        RB_ScaleTexCoords(mod->scale, st);
        break;
    case TMOD_STRETCH:
        RB_StretchTexCoords(&mod->wave, st);
        break;
    case TMOD_ROTATE:
        RB_RotateTexCoords(mod->rotateSpeed, st);
        break;
    case TMOD_ENTITY_TRANSLATE:
        // An entity translation is a scroll whose two speeds come from the current entity instead
        // of the shader.
        RB_ScrollTexCoords(rb_shade.entity.shaderTexCoord, st);
        break;
    default:
        re_services.Error(ERR_DROP, "ERROR: unknown texmod '%d' in shader '%s'\n", mod->kind,
                          tess.shader->name);
    }
}

void RB_FillStageTexCoords(const stage_def_t *stage)
{
    for (int b = 0; b < 2; b++)
    {
        const stage_texture_t *bundle = &stage->bundles[b];
        tess_tex_pair_t *st = tess.svars.texcoords[b];
        int n = tess.numVertexes;
        switch (bundle->tcGen)
        {
        case TCGEN_BAD:
            // This leaves the whole function, not just the bundle: a bad first bundle means the
            // second is not computed either, and no modifiers run for the bad one.
            return;
        case TCGEN_IDENTITY:
            // With every coordinate at zero, all vertices sample the same point of the image,
            // unless a modifier moves them.
            memset(st, 0, sizeof(tess_tex_pair_t) * (size_t)n);
            break;
        case TCGEN_LIGHTMAP:
        case TCGEN_TEXTURE:
            for (int i = 0; i < n; i++)
            {
                // The comparison serves as the index: false picks pair 0, the base texture, and
                // true picks pair 1, the lightmap.
                st[i][0] = tess.texCoords[i][bundle->tcGen == TCGEN_LIGHTMAP][0];
                st[i][1] = tess.texCoords[i][bundle->tcGen == TCGEN_LIGHTMAP][1];
            }
            break;
        case TCGEN_ENVIRONMENT_MAPPED:
            RB_EnvironmentTexCoords(st);
            break;
        case TCGEN_FOG:
            RB_FogTexCoords(st);
            break;
        case TCGEN_VECTOR:
            for (int i = 0; i < n; i++)
                for (int a = 0; a < 2; a++)
                {
                    const float *v = bundle->tcGenVectors[a];
                    // Each coordinate is the dot product of the position and one vector, which
                    // projects the texture onto the surface along a plane. With the vector (0.5,
                    // 0, 0), x = 8 gives 4.
                    st[i][a] = tess.xyz[i][0] * v[0] + tess.xyz[i][1] * v[1] + tess.xyz[i][2] * v[2];
                }
            break;
        default:
            break;
        }
        // Modifiers run in list order, each on the output of the last, so the order matters:
        // scaling by 2 and then adding 0.5 turns 1 into 2.5, the reverse gives 3.
        for (int m = 0; m < bundle->numTexMods && bundle->texMods; m++)
        {
            if (bundle->texMods[m].kind == TMOD_NONE)
                break;
            RB_ApplyTexMod(&bundle->texMods[m], st);
        }
    }
}

static void RB_LockArrays()
{
    // The entry point is null when the driver lacks the compiled vertex array extension; drawing
    // then goes on without the lock. Both helpers test their own pointer.
    if (!kglLockArraysEXT)
        return;
    // Locking promises GL that vertices 0 to numVertexes - 1 of the enabled arrays stay put, so
    // the transformed positions can be reused by several passes.
    kglLockArraysEXT(0, tess.numVertexes);
    GLimp_WriteLog("glLockArraysEXT\n");
}

static void RB_UnlockArrays()
{
    if (!kglUnlockArraysEXT)
        return;
    kglUnlockArraysEXT();
    GLimp_WriteLog("glUnlockArraysEXT\n");
}

void RB_LogIterator(const char *name)
{
    if (!r_cvars.logFile->integer)
        return;
    char line[160];
    // A long shader name is cut to fit the 160 bytes, and snprintf still ends the line with a
    // zero.
    snprintf(line, sizeof(line), "--- %s( %s ) ---\n", name, tess.shader->name);
    GLimp_WriteLog(line);
}

static void RB_MultitexturePass(const stage_def_t *stage)
{
    GL_State(stage->stateBits);
    // This comes after GL_State because the state bits can also select the polygon mode.
    if (rb_shade.throughPortal)
        kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    GL_SelectTexture(0);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svars.texcoords[0]);
    R_BindBundleImage(&stage->bundles[0]);
    GL_SelectTexture(1);
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, true);
    GL_EnableTexCoordArray(true);
    // With the lightmap view on, GL_REPLACE makes the second image hide the first instead of
    // combining with it.
    GL_TexEnv(r_cvars.lightmap->integer ? GL_REPLACE : tess.shader->multitextureEnv);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svars.texcoords[1]);
    R_BindBundleImage(&stage->bundles[1]);
    R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
    // Unit 1 is switched off and unit 0 selected again because the single-texture path and the
    // light and fog passes bind to whichever unit is current.
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, false);
    GL_SelectTexture(0);
}

// When arraysSetOnce is true the caller has already pointed GL at the tess.svars arrays, and
// refilling them in place is enough. Otherwise the pointers are set again for each stage, since a
// multitexture stage may have changed them.
static void RB_DrawStagesGeneric(bool arraysSetOnce)
{
    for (int s = 0; s < MAX_SHADER_STAGES; s++)
    {
        const stage_def_t *stage = tess.xstages[s];
        // Stages are packed from the front, so the first null one ends the list.
        if (!stage)
            break;
        RB_FillStageColors(stage);
        RB_FillStageTexCoords(stage);
        if (!arraysSetOnce)
        {
            kglEnableClientState(GL_COLOR_ARRAY);
            kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svars.colors);
        }
        if (stage->bundles[1].images[0])
            RB_MultitexturePass(stage);
        else
        {
            if (!arraysSetOnce)
                kglTexCoordPointer(2, GL_FLOAT, 0, tess.svars.texcoords[0]);
            R_BindBundleImage(&stage->bundles[0]);
            GL_State(stage->stateBits);
            R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
        }
        // In the lightmap view the loop stops after the first stage that uses a lightmap, so later
        // stages do not cover it.
        if (r_cvars.lightmap->integer && (stage->bundles[0].isLightmap || stage->bundles[1].isLightmap))
            break;
    }
}

// Light and fog after the stages, as every fixed-function iterator ends.
static void RB_DlightPass();
static void RB_FogVolumePass();

// Light goes before fog so that the fog also covers the added light. Light is limited to shaders
// that sort no later than SS_OPAQUE. The sky and no-light flags are tested only when the caller
// asks, which the general iterator does.
static void RB_FinishPasses(bool testSurfaceFlags)
{
    const render_shader_t *shader = tess.shader;
    bool flagsAllow = !testSurfaceFlags || !(shader->surfaceFlags & (SURF_SKY | SURF_NODLIGHT));
    if (tess.dlightBits && shader->sort <= SS_OPAQUE && flagsAllow)
        RB_DlightPass();
    if (tess.fogNum && shader->fogPass)
        RB_FogVolumePass();
}

void RB_StageIteratorGeneric()
{
    const render_shader_t *shader = tess.shader;
    // Deforming has to come first: the colours, generated coordinates, light and fog that follow
    // all read the changed positions and normals.
    RB_DeformGeometry();
    RB_LogIterator("RB_StageIteratorGeneric");
    GL_SetFaceCulling(shader->cullType);
    if (shader->polygonOffset)
    {
        kglEnable(GL_POLYGON_OFFSET_FILL);
        kglPolygonOffset(r_cvars.offsetfactor->value, r_cvars.offsetunits->value);
    }
    // Only a single pass without multitexturing can keep one set of pointers for the whole batch.
    bool setOnce = tess.numPasses == 1 && shader->multitextureEnv == 0;
    if (setOnce)
    {
        kglEnableClientState(GL_COLOR_ARRAY);
        kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svars.colors);
        GL_EnableTexCoordArray(true);
        kglTexCoordPointer(2, GL_FLOAT, 0, tess.svars.texcoords[0]);
    }
    else
    {
        // The colour and coordinate arrays are off while the lock is taken, so it covers only the
        // positions. They are refilled for each stage, which would break the promise made by the
        // lock; they are enabled again just after it.
        kglDisableClientState(GL_COLOR_ARRAY);
        GL_EnableTexCoordArray(false);
    }
    // The stride of 16 bytes steps over four floats per position, of which GL reads three.
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_LockArrays();
    if (!setOnce)
    {
        GL_EnableTexCoordArray(true);
        kglEnableClientState(GL_COLOR_ARRAY);
    }
    RB_DrawStagesGeneric(setOnce);
    RB_FinishPasses(true);
    RB_UnlockArrays();
    if (shader->polygonOffset)
        kglDisable(GL_POLYGON_OFFSET_FILL);
}

// Needs only stage 0 and does not deform the geometry. Despite the name, RB_FinishPasses still
// adds fog when the batch and the shader call for it.
static void RB_StageIteratorVertexLitTexturedUnfogged()
{
    const render_shader_t *shader = tess.shader;
    RB_DiffuseColors(tess.svars.colors);
    RB_LogIterator("RB_StageIteratorVertexLitTexturedUnfogged");
    GL_SetFaceCulling(shader->cullType);
    kglEnableClientState(GL_COLOR_ARRAY);
    GL_EnableTexCoordArray(true);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svars.colors);
    // A vertex holds two coordinate pairs, 16 bytes together, so this stride walks the base pairs
    // and skips the lightmap ones.
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_LockArrays();
    R_BindBundleImage(&tess.xstages[0]->bundles[0]);
    GL_State(tess.xstages[0]->stateBits);
    R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
    RB_FinishPasses(false);
    RB_UnlockArrays();
}

// Draws base texture and lightmap in one pass, one on each texture unit. Colours are a constant
// white array and the state is plain depth writing; the stage's own state bits are not consulted.
void RB_StageIteratorLightmappedMultitexture()
{
    const render_shader_t *shader = tess.shader;
    RB_LogIterator("RB_StageIteratorLightmappedMultitexture");
    GL_SetFaceCulling(shader->cullType);
    GL_State(GLSB_DEPTH_WRITE);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.constantColor255);
    GL_SelectTexture(0);
    GL_EnableTexCoordArray(true);
    R_BindBundleImage(&tess.xstages[0]->bundles[0]);
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
    GL_SelectTexture(1);
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, true);
    GL_TexEnv(r_cvars.lightmap->integer ? GL_REPLACE : GL_MODULATE);
    R_BindBundleImage(&tess.xstages[0]->bundles[1]);
    GL_EnableTexCoordArray(true);
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][1]);
    RB_LockArrays();
    R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
    // Unit 1 must be off and unit 0 current before RB_FinishPasses, or the light and fog images
    // would be bound to the wrong unit.
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, false);
    GL_EnableTexCoordArray(false);
    GL_SelectTexture(0);
    RB_FinishPasses(false);
    RB_UnlockArrays();
}

// The dynamic-light pass works on arrays sized for a full buffer.
struct rb_dlight_scratch_t
{
    float texCoords[SHADER_MAX_VERTEXES][2];
    uint8_t colors[SHADER_MAX_VERTEXES][4];
    uint8_t clipBits[SHADER_MAX_VERTEXES];
    int32_t hitIndexes[SHADER_MAX_INDEXES];
};
// One static buffer serves all lights in turn: each light overwrites it and draws from it before
// the next begins, so the passes must not be nested.
static rb_dlight_scratch_t rb_dlightScratch;

// Clip bits of one vertex against a light's box, and its intensity (0 for a vertex that
// faces away: no stale value from the vertex before).
uint8_t RB_DlightVertexClip(const float d[3], const float normal[3], float radius, float *intensity)
{
    float scale = 1.0f / radius;
    *intensity = 0;
    // d runs from the vertex to the light, so a negative dot product means the surface faces away.
    // The value 63 sets all six bits, so such a vertex never keeps a triangle that its other two
    // corners would let go.
    if (!r_cvars.dlightBacks->integer && d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2] < 0)
        return 63;
    // The light image spans half a radius to each side. With radius 200 and d = (50, -150, 0), s
    // is 0.75 and t is -0.25, which sets bit 4 only.
    float s = 0.5f + d[0] * scale, t = 0.5f + d[1] * scale;
    uint8_t bits = 0;
    if (s < 0)
        bits |= 1;
    else if (s > 1)
        bits |= 2;
    if (t < 0)
        bits |= 4;
    else if (t > 1)
        bits |= 8;
    if (d[2] > radius)
        bits |= 16;
    else if (d[2] < -radius)
        bits |= 32;
    float dz = fabsf(d[2]);
    // Bits 16 and 32 mean beyond the radius in depth. Inside it the light is full up to half the
    // radius and then falls in a line to zero: radius 200 and dz 150 give 2 * 50 / 200 = 0.5.
    if (bits & 48)
        *intensity = 0;
    else if (dz < 0.5f * radius)
        *intensity = 1.0f;
    else
        *intensity = 2.0f * (radius - dz) * scale;
    return bits;
}

// For each light that touches the batch, computes coordinates, colours and clip bits for all
// vertices, collects the triangles the light can reach and draws those once more with the light
// image.
static void RB_DlightPass()
{
    rb_dlight_scratch_t &sc = rb_dlightScratch;
    for (int l = 0; l < rb_shade.numDlights; l++)
    {
        if (!(tess.dlightBits & (1 << l)))
            continue;
        const rb_dlight_t *light = &rb_shade.dlights[l];
        float radius = light->radius, scale = 1.0f / radius;
        float c[3];
        for (int k = 0; k < 3; k++)
            c[k] = 255 * light->color[k];
        if (r_cvars.greyscale->integer)
            c[0] = c[1] = c[2] = (255 * (light->color[0] + light->color[1] + light->color[2])) / 3;
        for (int i = 0; i < tess.numVertexes; i++)
        {
            backEnd.pc.dlightVertexes++;
            float d[3];
            for (int k = 0; k < 3; k++)
                d[k] = light->transformed[k] - tess.xyz[i][k];
            sc.texCoords[i][0] = 0.5f + d[0] * scale;
            sc.texCoords[i][1] = 0.5f + d[1] * scale;
            float intensity;
            sc.clipBits[i] = RB_DlightVertexClip(d, tess.normal[i], radius, &intensity);
            for (int k = 0; k < 3; k++)
                sc.colors[i][k] = (uint8_t)lrintf(c[k] * intensity);
            sc.colors[i][3] = 255;
        }
        int numHit = 0;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3)
        {
            int a = tess.indexes[i], b = tess.indexes[i + 1], cc = tess.indexes[i + 2];
            // A bit shared by all three corners means the triangle lies wholly beyond one side of
            // the box. Bits 1, 5 and 9 share 1 and are skipped; 1, 2 and 4 share none, so the
            // triangle is kept as it may cross the box.
            if (sc.clipBits[a] & sc.clipBits[b] & sc.clipBits[cc])
                continue;
            sc.hitIndexes[numHit++] = a;
            sc.hitIndexes[numHit++] = b;
            sc.hitIndexes[numHit++] = cc;
        }
        if (!numHit)
            continue;
        GL_EnableTexCoordArray(true);
        kglTexCoordPointer(2, GL_FLOAT, 0, sc.texCoords);
        kglEnableClientState(GL_COLOR_ARRAY);
        kglColorPointer(4, GL_UNSIGNED_BYTE, 0, sc.colors);
        GL_Bind(r_images.dlightImage);
        GL_State(light->additive ? DLIGHT_ADDITIVE_STATE : DLIGHT_MODULATE_STATE);
        R_DrawIndexedTriangles(numHit, sc.hitIndexes);
        backEnd.pc.totalIndexes += numHit;
        backEnd.pc.dlightIndexes += numHit;
    }
}

// Reuses tess.svars for its own colours and coordinates, which destroys the last stage's values,
// so it can only run once the stages are drawn.
static void RB_FogVolumePass()
{
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svars.colors);
    GL_EnableTexCoordArray(true);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svars.texcoords[0]);
    RB_FillFogColor(tess.svars.colors);
    RB_FogTexCoords(tess.svars.texcoords[0]);
    GL_Bind(r_images.fogImage);
    GL_State(tess.shader->fogPass == 1 ? FOG_DEPTH_EQUAL_STATE : FOG_STATE);
    R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
}

void RB_DrawTrisOverlay()
{
    GL_Bind(r_images.whiteImage);
    kglColor3f(1, 1, 1);
    GL_State(OVERLAY_STATE);
    // A depth range of 0 to 0 puts the lines at the nearest depth, so they show through walls. The
    // normal range is put back at the end, or later drawing would lose its depth order.
    kglDepthRange(0, 0);
    kglDisableClientState(GL_COLOR_ARRAY);
    GL_EnableTexCoordArray(false);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_LockArrays();
    R_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
    RB_UnlockArrays();
    kglDepthRange(0, 1);
}

void RB_DrawNormalsOverlay()
{
    GL_Bind(r_images.whiteImage);
    kglColor3f(1, 1, 1);
    kglDepthRange(0, 0);
    GL_State(OVERLAY_STATE);
    kglBegin(GL_LINES);
    for (int i = 0; i < tess.numVertexes; i++)
    {
        kglVertex3fv(tess.xyz[i]);
        float end[3];
        // Each line runs from the vertex along its normal, two units long for a unit normal.
        for (int k = 0; k < 3; k++)
            end[k] = tess.xyz[i][k] + 2 * tess.normal[i][k];
        kglVertex3fv(end);
    }
    kglEnd();
    kglDepthRange(0, 1);
}

stage_iterator_t RB_IteratorForKind(int kind)
{
    // The kind is used directly as the index, so the entries must stay in the order of the SI_
    // values. A kind outside the table gets the general iterator.
    static const stage_iterator_t iterators[] = {
        RB_StageIteratorGeneric,                   // SI_GENERIC
        RB_SkyStageIterator,                       // SI_SKY
        RB_StageIteratorVertexLitTexturedUnfogged, // SI_VERTEX_LIT_TEXTURED
        RB_StageIteratorLightmappedMultitexture,   // SI_LIGHTMAPPED_MULTITEXTURE
    };
    if (kind < 0 || kind >= (int)(sizeof(iterators) / sizeof(iterators[0])))
        return RB_StageIteratorGeneric;
    return iterators[kind];
}
