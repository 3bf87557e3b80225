// The surfaces of MD3 and MD4 model entities: frame checks, level of detail, culling,
// lighting, fog, the shader from custom shader, skin or skin number, and shadow surfaces.
#include <cmath>
#include <cstring>

#include "common/vec3.h"
#include "engine/core/cvar.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/scene.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/skins.h"
#include "engine/renderer/front/view.h"
#include "engine/renderer/front/world.h"
#include "engine/shared/ref_scene.h"

// Turns a model entity into queued draw surfaces, working on r_globals.currentModel and the
// current view, which must both be set beforehand. For MD3 the entity's frames are first forced
// into range, because the level choice, culling and fog test all index frame records with them.
// The chosen level is then culled and lit, and its surfaces are walked by their ofsEnd, each with
// its own shader and possible shadow surfaces. MD4 entities take a shorter path that queues the
// surfaces of the first level with their own shaders. Frame corrections are written back into the
// entity.
static const md3_frame_t *R_MD3Frame(const md3_header_t *header, int frame)
{
    return (const md3_frame_t *)((const uint8_t *)header + header->ofsFrames) + frame;
}

// Projects a point radius units up from the view axis, at the location's depth, and returns its
// height as a share of the half screen, at most 1.
float R_ScreenRadius(float radius, const float location[3])
{
    const view_setup_t &view = r_globals.viewParms;
    float dist = Vec3Dot(view.orient.axis[0], location) - Vec3Dot(view.orient.axis[0], view.orient.origin);
    // At or behind the eye plane there is nothing to project; the 0 makes R_ChooseModelLod start
    // from the finest level.
    if (dist <= 0)
        return 0;
    // The eye looks down negative z, so a point ahead has z of -dist.
    float point[4] = {0, fabsf(radius), -dist, 1};
    float clip[4];
    for (int row = 0; row < 4; row++)
    {
        clip[row] = 0;
        // The matrix is stored column by column, hence col * 4 + row.
        for (int col = 0; col < 4; col++)
            clip[row] += view.projection[col * 4 + row] * point[col];
    }
    float p = clip[3] != 0 ? clip[1] / clip[3] : 0;
    return p > 1 ? 1 : p;
}

int R_ChooseModelLod(const scene_entity_t *ent)
{
    const model_def_t *model = r_globals.currentModel;
    int lod = 0;
    if (model->numLods > 1)
    {
        const md3_frame_t *frame = R_MD3Frame(model->md3[0], ent->e.frame);
        vec3_t corner;
        // The larger absolute bound on each axis gives the corner farthest from the model origin,
        // so the sphere around the origin encloses the whole box.
        for (int i = 0; i < 3; i++)
            corner[i] = fmaxf(fabsf(frame->bounds[0][i]), fabsf(frame->bounds[1][i]));
        float p = R_ScreenRadius(Vec3Length(corner), ent->e.origin);
        float scale = fminf(r_cvars.lodscale->value, 20);
        // The larger the model on screen, the lower the level. With 3 levels, p 0.125 and scale 5,
        // flod is 0.375 and 1.125 rounds to level 1; at p 0.0625 and scale 4, 2.25 gives level 2.
        // A large p turns flod negative, which the clamp below brings back to 0.
        float flod = p == 0 ? 0 : 1 - p * scale;
        lod = (int)lrintf(flod * (float)model->numLods);
        if (lod < 0)
            lod = 0;
        if (lod >= model->numLods)
            lod = model->numLods - 1;
    }
    // The bias applies to single-level models too, so the range has to be enforced again after it.
    lod += r_cvars.lodbias->integer;
    if (lod >= model->numLods)
        lod = model->numLods - 1;
    return lod < 0 ? 0 : lod;
}

// CULL_IN, CULL_CLIP or CULL_OUT for the entity's two frames.
static int R_CullMD3Frames(const md3_header_t *header, const scene_entity_t *ent)
{
    const md3_frame_t *now = R_MD3Frame(header, ent->e.frame);
    const md3_frame_t *old = R_MD3Frame(header, ent->e.oldframe);
    // The spheres are a quick test, skipped for axes flagged as not normalised. They settle the
    // matter only if both frames are fully in or both fully out.
    if (!ent->e.nonNormalizedAxes)
    {
        int a = R_CullModelSphere(now->localOrigin, now->radius);
        int b = ent->e.frame == ent->e.oldframe ? a : R_CullModelSphere(old->localOrigin, old->radius);
        if (a == b && a != CULL_CLIP)
            return a;
    }
    // The box enclosing both frames, since the drawn pose lies between them.
    vec3_t bounds[2];
    for (int i = 0; i < 3; i++)
    {
        bounds[0][i] = fminf(now->bounds[0][i], old->bounds[0][i]);
        bounds[1][i] = fmaxf(now->bounds[1][i], old->bounds[1][i]);
    }
    return R_CullModelBox(bounds);
}

static int R_ModelFogIndex(const md3_header_t *header, const scene_entity_t *ent)
{
    // Fog 0 means no fog, which is why the search below starts at 1.
    if ((r_globals.refdef.rdflags & RDF_NOWORLDMODEL) || !r_world)
        return 0;
    const md3_frame_t *frame = R_MD3Frame(header, ent->e.frame);
    vec3_t centre;
    // Only the origin is added; the entity's rotation is not applied to the frame's centre.
    Vec3Add(ent->e.origin, frame->localOrigin, centre);
    for (int i = 1; i < r_world->numFogs; i++)
    {
        const world_fog_t *fog = &r_world->fogs[i];
        int j = 0;
        // Counts the axes on which the sphere's extent overlaps the fog box; all three must. With
        // centre 0 and radius 10, a fog from 5 to 50 overlaps, but one starting at exactly 10 does
        // not. The first match wins.
        while (j < 3 && centre[j] - frame->radius < fog->bounds[1][j] &&
               centre[j] + frame->radius > fog->bounds[0][j])
            j++;
        if (j == 3)
            return i;
    }
    return 0;
}

// The shader a skin gives a surface, with the warnings for names it lacks.
static const render_shader_t *R_SkinSurfaceShader(const skin_def_t *skin, const char *surfaceName)
{
    for (int i = 0; i < skin->numSurfaces; i++)
    {
        const skin_part_t *part = skin->surfaces[i];
        // A part that maps to the default shader is treated as no match, so it ends in the warning
        // below. The comparison is exact, and the loader has lower-cased the surface name and cut
        // its level suffix.
        if (strcmp(part->name, surfaceName) || part->shader == r_shaders.defaultShader)
            continue;
        // A defaulted shader is reported but still returned.
        if (part->shader->defaulted)
            re_services.Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n",
                               part->shader->name, skin->name);
        return part->shader;
    }
    re_services.Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surfaceName,
                       skin->name);
    return r_shaders.defaultShader;
}

static const render_shader_t *R_MD3SurfaceShader(const scene_entity_t *ent, const md3_surface_t *surface)
{
    // The first source that applies wins. A skin handle of 0 or out of range is passed over and
    // the surface's own shaders are used.
    if (ent->e.customShader)
        return R_GetShaderByHandle(ent->e.customShader);
    if (ent->e.customSkin > 0 && ent->e.customSkin < r_skins.numSkins)
        return R_SkinSurfaceShader(R_SkinForHandle(ent->e.customSkin), surface->name);
    // The test also keeps the modulo from dividing by zero. With 3 shaders, skin number 4 picks
    // record 1 and -1 picks record 2.
    if (surface->numShaders > 0)
    {
        // A negative skin number counts from the end rather than indexing before the records.
        int index = ((ent->e.skinNum % surface->numShaders) + surface->numShaders) % surface->numShaders;
        const md3_shader_t *shaders = (const md3_shader_t *)((const uint8_t *)surface + surface->ofsShaders);
        return R_GetShaderByHandle(shaders[index].shaderIndex);
    }
    return r_shaders.defaultShader;
}

// Both frames in range: wrapped when the entity asks, else both 0 with a message.
static void R_CheckModelFrames(scene_entity_t *ent, const model_def_t *model, int numFrames)
{
    if (ent->e.renderfx & RF_WRAP_FRAMES)
    {
        // With 10 frames, 12 becomes 2 and -1 becomes 9. numFrames must be at least 1, as it is
        // the divisor.
        ent->e.frame = ((ent->e.frame % numFrames) + numFrames) % numFrames;
        ent->e.oldframe = ((ent->e.oldframe % numFrames) + numFrames) % numFrames;
    }
    if (ent->e.frame < 0 || ent->e.frame >= numFrames || ent->e.oldframe < 0 || ent->e.oldframe >= numFrames)
    {
        re_services.Printf(PRINT_DEVELOPER, "R_AddMD3Surfaces: no such frame %d to %d for '%s'\n",
                           ent->e.oldframe, ent->e.frame, model->name);
        ent->e.frame = 0;
        ent->e.oldframe = 0;
    }
}

void R_AddMD3Surfaces(scene_entity_t *ent)
{
    const model_def_t *model = r_globals.currentModel;
    // An entity marked third person is left out of the direct view but drawn when seen through a
    // portal.
    bool personal = (ent->e.renderfx & RF_THIRD_PERSON) && !r_globals.viewParms.throughPortal;
    // Must come before the level choice, which reads the bounds of this frame in the finest level.
    R_CheckModelFrames(ent, model, model->md3[0]->numFrames);
    int lod = R_ChooseModelLod(ent);
    const md3_header_t *header = model->md3[lod];
    // A coarser level may hold fewer frames than the finest one.
    if (ent->e.frame >= header->numFrames)
        ent->e.frame = header->numFrames - 1;
    if (ent->e.oldframe >= header->numFrames)
        ent->e.oldframe = header->numFrames - 1;
    if (R_CullMD3Frames(header, ent) == CULL_OUT)
        return;
    int shadows = r_cvars.cgshadows->integer;
    // A hidden personal entity is still lit when shadows are above 1, as mode 3 can queue a shadow
    // for it.
    if (!personal || shadows > 1)
        R_LightSceneEntity(&r_globals.refdef, ent);
    int fog = R_ModelFogIndex(header, ent);
    uint8_t *at = (uint8_t *)header + header->ofsSurfaces;
    for (int i = 0; i < header->numSurfaces; i++)
    {
        md3_surface_t *surface = (md3_surface_t *)at;
        const render_shader_t *shader = R_MD3SurfaceShader(ent, surface);
        // The loader set ident to ST_MD3, so the field's address serves as the surface tag.
        surface_tag_t *tag = (surface_tag_t *)&surface->ident;
        bool opaque = shader->sort == SS_OPAQUE;
        // Mode 2 leaves out personal entities, while mode 3 below does not. Both need an opaque
        // shader and an entity outside fog.
        if (shadows == 2 && fog == 0 && !(ent->e.renderfx & (RF_DEPTH_HACK | RF_NO_SHADOW)) && opaque &&
            !personal)
            R_QueueDrawSurface(tag, r_shaders.shadowShader, 0, 0);
        if (shadows == 3 && fog == 0 && (ent->e.renderfx & RF_SHADOW_PLANE) && opaque)
            R_QueueDrawSurface(tag, r_shaders.projectionShadowShader, 0, 0);
        if (!personal)
            R_QueueDrawSurface(tag, shader, fog, 0);
        // The offset counts from this surface's start, so the step leads to the next header.
        at += surface->ofsEnd;
    }
}

void R_AddMD4Surfaces(scene_entity_t *ent)
{
    const md4_header_t *header = r_globals.currentModel->md4;
    // The bone blending reads both frames: checked as for MD3.
    R_CheckModelFrames(ent, r_globals.currentModel, header->numFrames);
    // The first level is used whatever the distance.
    const uint8_t *lodAt = (const uint8_t *)header + header->ofsLODs;
    const md4_lod_t *lod = (const md4_lod_t *)lodAt;
    uint8_t *at = (uint8_t *)lodAt + lod->ofsSurfaces;
    for (int i = 0; i < lod->numSurfaces; i++)
    {
        md4_surface_t *surface = (md4_surface_t *)at;
        // The handle comes from the loader; the entity's custom shader and skin are not consulted,
        // and the fog index is 0.
        R_QueueDrawSurface((surface_tag_t *)&surface->ident, R_GetShaderByHandle(surface->shaderIndex), 0, 0);
        at += surface->ofsEnd;
    }
}
