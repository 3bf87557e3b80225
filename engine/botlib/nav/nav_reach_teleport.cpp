// Teleporter reachabilities: from each teleporter area a trigger covers to where a bot lands
// after the push out of the destination.
#include <cmath>
#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// The trigger's absolute box and the name of its destination; 0 when the entity is no
// teleporter trigger or lacks one (with the message).
static int AAS_TeleporterTrigger(int ent, vec3_t absmins, vec3_t absmaxs, char *dest, int size)
{
    // A trigger_teleport names its destination itself. A trigger_multiple takes one step more: its
    // target "a" has to be a target_teleporter with the targetname "a", whose own target is the
    // destination.
    int trigger = AAS_EntityClassIs(ent, "trigger_multiple");
    if (!trigger && !AAS_EntityClassIs(ent, "trigger_teleport"))
        return 0;
    char model[128] = "";
    AAS_BspEntityKeyString(ent, "model", model, sizeof model);
    BotPrint(PRT_MESSAGE, trigger ? "trigger_multiple model = \"%s\"\n" : "trigger_teleport model = \"%s\"\n",
             model);
    int modelnum = 0;
    AAS_EntityModelIndex(ent, &modelnum);
    vec3_t angles = {0, 0, 0}, origin = {0, 0, 0};
    AAS_ModelBounds(modelnum, angles, absmins, absmaxs, origin);
    Vec3Add(absmins, origin, absmins);
    Vec3Add(absmaxs, origin, absmaxs);
    char target[128];
    // The target is checked for both kinds of trigger before they part ways, so the error can name
    // the class and the place.
    if (!AAS_BspEntityKeyString(ent, "target", target, sizeof target))
    {
        BotPrint(PRT_ERROR,
                 trigger ? "trigger_multiple at %1.0f %1.0f %1.0f without target\n"
                         : "trigger_teleport at %1.0f %1.0f %1.0f without target\n",
                 origin[0], origin[1], origin[2]);
        return 0;
    }
    if (!trigger)
        return AAS_BspEntityKeyString(ent, "target", dest, size);
    int ent2 = 0;
    char name[128];
    // The class is compared before the name, and the first match ends the walk.
    for (int e = AAS_BspEntityNext(0); e && !ent2; e = AAS_BspEntityNext(e))
        if (AAS_EntityClassIs(e, "target_teleporter") &&
            AAS_BspEntityKeyString(e, "targetname", name, sizeof name) && !strcmp(name, target))
            ent2 = e;
    // There is no message here, because a trigger_multiple may just as well set off something that
    // has nothing to do with teleporting.
    if (!ent2)
        return 0;
    // A target_teleporter without a target, on the other hand, is an error of the map and is
    // reported.
    if (!AAS_BspEntityKeyString(ent2, "target", dest, size))
    {
        BotPrint(PRT_ERROR, "target_teleporter without target\n");
        return 0;
    }
    return 1;
}

// Where a bot ends up after arriving at the destination; 0 on a map error (with the message).
static int AAS_TeleporterLanding(const char *dest, vec3_t origin, int *area)
{
    int ent = AAS_FindTargetEntity(dest);
    if (!ent)
    {
        BotPrint(PRT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", dest);
        return 0;
    }
    if (!AAS_BspEntityKeyVector(ent, "origin", origin))
    {
        BotPrint(PRT_ERROR, "teleporter destination (%s) without origin\n", dest);
        return 0;
    }
    *area = AAS_PointAreaNum(origin);
    // A destination inside another teleporter or a jump pad moves the bot on at once, so the point
    // is taken as it is and no push is simulated. The origin then stays that of the entity.
    if (*area && (AAS_AreaIsTeleporter(*area) || AAS_AreaIsJumpPad(*area)))
        return 1;
    vec3_t down = {origin[0], origin[1], origin[2] - 64};
    // The trace serves to find a destination stuck in solid; where it ends is not used.
    aas_box_trace_t trace = AAS_TraceBoundingBox(origin, down, PRESENCE_CROUCH, -1);
    if (trace.startsolid)
    {
        BotPrint(PRT_ERROR, "teleporter destination (%s) in solid\n", dest);
        return 0;
    }
    float angle = 0;
    AAS_BspEntityKeyFloat(ent, "angle", &angle);
    vec3_t velocity = {0, 0, 0};
    if (angle)
    {
        // The bot leaves the destination at 400 units a second in the direction of the angle: 90
        // degrees give about (0, 400).
        velocity[0] = cosf(angle * DEG_TO_RAD) * 400;
        velocity[1] = sinf(angle * DEG_TO_RAD) * 400;
    }
    const vec3_t zero = {0, 0, 0};
    aas_predicted_move_t move;
    // The bot is left to the push and gravity without a command until it touches ground, a liquid,
    // a jump pad or a teleporter, for at most 30 frames of 0.1 seconds.
    PredictMovement(&move, -1, origin, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f,
                    STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                        STOP_HIT_GROUND_DAMAGE | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER,
                    0, zero, zero, 0);
    *area = move.endarea;
    // The caller's origin changes from the place of the destination to the place where the bot
    // came to rest, and that becomes the end of the link.
    Vec3Copy(move.endpos, origin);
    // Slime or lava brings just a warning; the landing is still returned and linked.
    if (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA))
        BotPrint(PRT_WARNING, "teleported into slime or lava at dest %s\n", dest);
    return 1;
}

void AAS_AddTeleporterReach()
{
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
    {
        vec3_t absmins, absmaxs, destorigin;
        char dest[128];
        int destarea = 0;
        // The landing is worked out once for each trigger and shared by the links from all areas
        // the trigger covers.
        if (!AAS_TeleporterTrigger(ent, absmins, absmaxs, dest, sizeof dest) ||
            !AAS_TeleporterLanding(dest, destorigin, &destarea))
            continue;
        // The crouching box is used so that areas a bot can enter only by crouching are found as
        // well.
        aas_link_t *chain = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
        if (!chain)
            BotPrint(PRT_MESSAGE, "trigger_multiple not in any area\n");
        vec3_t mid;
        // The links start at the middle of the trigger, whichever of its areas they belong to.
        for (int i = 0; i < 3; i++)
            mid[i] = (absmins[i] + absmaxs[i]) * 0.5f;
        int kind = TRAVEL_TELEPORT | AAS_TeamMarksOf(ent);
        int full = 0;
        // A trigger can also reach into ordinary areas; they get no link. The first failed add
        // ends the loop.
        for (aas_link_t *link = chain; link && !full; link = link->next_area)
        {
            if (!AAS_AreaIsTeleporter(link->areanum))
                continue;
            aas_reach_t r = AAS_MakeReach(destarea, 0, 0, mid, destorigin, kind, aassettings.rs_teleport);
            full = !AAS_AddReachLink(link->areanum, &r);
        }
        // Unlinking comes before the early return, so the areas are released when the link heap
        // has run out as well.
        AAS_UnlinkEntityAreas(chain);
        if (full)
            return;
    }
}
