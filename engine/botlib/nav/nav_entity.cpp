// Navigation entities: updates from the game, relinking into areas, and entity queries.
#include "engine/botlib/nav/nav_entity.h"

#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// Keeps one record per entity number current and keeps its chain of area links in step with where
// the entity stands. AAS_UpdateEntity copies the game's state into the record and, when the entity
// has moved, turned or changed size, replaces its links with those for the new box. For a frame,
// AAS_MarkEntitiesStale clears the valid marks, the updates set them again, and
// AAS_UnlinkStaleEntities then takes whatever was not updated out of its areas. The query
// functions read the same records in aasworld and do not touch the links.
static bool VectorsEqual(const vec3_t a, const vec3_t b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

static void VectorCopy3(const vec3_t in, vec3_t out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

// Also false while the entity array is absent, so one test guards both the index and the pointer.
static bool EntityNumberInRange(int entnum)
{
    return entnum >= 0 && entnum < aasworld.maxentities && aasworld.entities;
}

// Returns early when nothing that affects the links has changed, because relinking is the costly
// part. The plain fields are stored on every update that carries a state.
int AAS_UpdateEntity(int entnum, const bot_entity_update_t *state)
{
    if (!aasworld.loaded)
    {
        BotPrint(PRT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
        return BLERR_NOAASFILE;
    }
    aas_entity_t *ent = &aasworld.entities[entnum];
    // No state means the entity has left the world: it comes out of its areas, but its record
    // keeps the last values, and valid is not set.
    if (!state)
    {
        ent->areas = AAS_UnlinkEntityAreas(ent->areas);
        return BLERR_NOERROR;
    }
    // Must come before ltime is overwritten below, as it measures the time since the previous
    // update. With ltime 10.0 and a world time of 10.1, update_time becomes 0.1.
    ent->i.update_time = aasworld.time - ent->i.ltime;
    ent->i.type = state->type;
    ent->i.flags = state->flags;
    ent->i.ltime = aasworld.time;
    // The old origin is saved here, before the new one replaces it further down.
    VectorCopy3(ent->i.origin, ent->i.lastvisorigin);
    VectorCopy3(state->oldOrigin, ent->i.old_origin);
    ent->i.solid = state->solid;
    ent->i.groundent = state->groundEntity;
    ent->i.modelindex = state->modelIndex;
    ent->i.modelindex2 = state->modelIndex2;
    ent->i.frame = state->frame;
    ent->i.event = state->event;
    ent->i.eventParm = state->eventParm;
    ent->i.powerups = state->powerups;
    ent->i.weapon = state->weapon;
    ent->i.legsAnim = state->legsAnim;
    ent->i.torsoAnim = state->torsoAnim;
    ent->i.number = entnum;
    ent->i.valid = 1;
    bool relink = aasworld.numframes == 1; // the updates after the first frame link everything
    if (ent->i.solid == 3)
    {
        if (!VectorsEqual(state->angles, ent->i.angles))
        {
            VectorCopy3(state->angles, ent->i.angles);
            relink = true;
        }
        // Works from the angles stored just above, so that copy has to come first. It fills the
        // mins and maxs that the link box is built from.
        AAS_ModelBounds(ent->i.modelindex, ent->i.angles, ent->i.mins, ent->i.maxs, nullptr);
    }
    else if (ent->i.solid == 2)
    {
        if (!VectorsEqual(state->mins, ent->i.mins) || !VectorsEqual(state->maxs, ent->i.maxs))
        {
            VectorCopy3(state->mins, ent->i.mins);
            VectorCopy3(state->maxs, ent->i.maxs);
            relink = true;
        }
        // Turning does not ask for a relink here, since the link box is built from origin, mins
        // and maxs alone.
        VectorCopy3(state->angles, ent->i.angles);
    }
    // A new origin always goes on to the relink. With the same origin, only a relink asked for
    // above gets past this point.
    if (!VectorsEqual(state->origin, ent->i.origin))
        VectorCopy3(state->origin, ent->i.origin);
    else if (!relink)
        return BLERR_NOERROR;
    // Stops only after the record is complete, so queries about this entity still see current
    // values.
    if (entnum == AAS_WORLD_ENTITY)
        return BLERR_NOERROR;
    vec3_t absmins, absmaxs;
    for (int i = 0; i < 3; i++)
    {
        // The bounds are relative to the origin: origin 100 with mins -15 and maxs 15 gives a box
        // from 85 to 115.
        absmins[i] = ent->i.origin[i] + ent->i.mins[i];
        absmaxs[i] = ent->i.origin[i] + ent->i.maxs[i];
    }
    // The old links go first. Overwriting the chain head without this would leave the entity
    // listed in areas it has left, with no way to reach those links.
    ent->areas = AAS_UnlinkEntityAreas(ent->areas);
    ent->areas = AAS_LinkPresenceBox(absmins, absmaxs, entnum, PRESENCE_NORMAL);
    return BLERR_NOERROR;
}

void AAS_EntityInfo(int entnum, void *out)
{
    aas_entity_status_t *info = (aas_entity_status_t *)out;
    if (!aasworld.initialized)
    {
        AAS_FatalMessage("AAS_EntityInfo: aasworld not initialized\n");
        memset(info, 0, sizeof *info);
        return;
    }
    if (!EntityNumberInRange(entnum))
    {
        AAS_FatalMessage("AAS_EntityInfo: entnum %d out of range\n", entnum);
        memset(info, 0, sizeof *info);
        return;
    }
    // Copies the status part only; the area chain stays with the world's own record.
    memcpy(info, &aasworld.entities[entnum].i, sizeof *info);
}

int AAS_EntityModelindex(int entnum)
{
    if (!EntityNumberInRange(entnum))
    {
        AAS_FatalMessage("AAS_EntityModelindex: entnum %d out of range\n", entnum);
        return 0;
    }
    return aasworld.entities[entnum].i.modelindex;
}

// Gives the first mover whose model index matches. When there is none, origin is left as the
// caller had it.
int AAS_MoverOrigin(int modelnum, vec3_t origin)
{
    for (int i = 0; i < aasworld.maxentities && aasworld.entities; i++)
    {
        const aas_entity_status_t &e = aasworld.entities[i].i;
        if (e.type == ET_MOVER && e.modelindex == modelnum)
        {
            VectorCopy3(e.origin, origin);
            return 1;
        }
    }
    return 0;
}

// Searches from the slot after entnum, or from slot 0 when entnum is negative. With 3 and 7 valid,
// passing -1, 3 and 7 gives 3, 7 and then 0 for the end.
int AAS_NextValidEntity(int entnum)
{
    if (!aasworld.loaded || !aasworld.entities)
        return 0;
    for (int i = entnum < 0 ? 0 : entnum + 1; i < aasworld.maxentities; i++)
        if (aasworld.entities[i].i.valid)
            return i;
    return 0;
}

// Traces the box up to 100 units down and moves origin to where it stopped. If the box starts in
// solid, origin is unchanged and the result is 0.
int AAS_SettleOnFloor(vec3_t origin, const vec3_t mins, const vec3_t maxs)
{
    vec3_t end = {origin[0], origin[1], origin[2] - 100};
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, origin, mins, maxs, end, -1, 0x10001);
    if (trace.startSolid)
        return 0;
    VectorCopy3(trace.endPos, origin);
    return 1;
}

// Forgets the chains without giving their links back, so it belongs with a reset of the whole link
// heap. To release one entity's links, use AAS_UnlinkEntityAreas.
void AAS_ClearEntityLinks()
{
    for (int i = 0; i < aasworld.maxentities && aasworld.entities; i++)
        aasworld.entities[i].areas = nullptr;
}

void AAS_MarkEntitiesStale()
{
    for (int i = 0; i < aasworld.maxentities && aasworld.entities; i++)
    {
        aasworld.entities[i].i.valid = 0;
        aasworld.entities[i].i.number = i;
    }
}

void AAS_UnlinkStaleEntities()
{
    for (int i = 0; i < aasworld.maxentities && aasworld.entities; i++)
        if (!aasworld.entities[i].i.valid)
            aasworld.entities[i].areas = AAS_UnlinkEntityAreas(aasworld.entities[i].areas);
}
