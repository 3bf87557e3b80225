// Jump pads: launch data toward their targets, the links of their throws (plain, chained and
// steered in the air) and the pad that throws a bot into a box.
#include <cmath>
#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// The first entity whose "targetname" is the name; 0 when none.
int AAS_FindTargetEntity(const char *name)
{
    char value[128];
    // Entity number 0 both starts the walk over the entities and marks its end, which is why 0 can
    // serve as the answer for no match.
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
        if (AAS_BspEntityKeyString(ent, "targetname", value, sizeof value) && !strcmp(value, name))
            return ent;
    return 0;
}

// Works out the throw that has its highest point at the target entity. The box and the start are
// filled in before the target is looked up, so after a return of 0 they are set while velocity is
// not.
int AAS_JumpPadLaunch(int ent, vec3_t start, vec3_t absmins, vec3_t absmaxs, vec3_t velocity)
{
    int model = 0;
    vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
    AAS_EntityModelIndex(ent, &model);
    AAS_BspEntityKeyVector(ent, "origin", origin);
    AAS_ModelBounds(model, angles, absmins, absmaxs, nullptr);
    // The model's bounds are moved by the entity's origin key to give the trigger's box in the
    // world.
    Vec3Add(absmins, origin, absmins);
    Vec3Add(absmaxs, origin, absmaxs);
    vec3_t centre;
    for (int i = 0; i < 3; i++)
        centre[i] = (absmins[i] + absmaxs[i]) * 0.5f;
    // A crouching box is dropped from 64 units above the trigger's centre down to it, to find a
    // start where a bot fits. If the drop begins in solid, the centre itself has to do and the
    // work goes on.
    vec3_t above = {centre[0], centre[1], centre[2] + 64};
    aas_box_trace_t trace = AAS_TraceBoundingBox(above, centre, PRESENCE_CROUCH, -1);
    if (trace.startsolid)
    {
        BotPrint(PRT_MESSAGE, "trigger_push start solid\n");
        Vec3Copy(centre, start);
    }
    else
        Vec3Copy(trace.endpos, start);
    // The start is lifted an eighth of a unit off whatever stopped the trace.
    start[2] += 0.125f;

    char target[128] = "";
    AAS_BspEntityKeyString(ent, "target", target, sizeof target);
    int dest = AAS_FindTargetEntity(target);
    vec3_t destorigin = {0, 0, 0};
    if (!dest || !AAS_BspEntityKeyVector(dest, "origin", destorigin))
    {
        BotPrint(PRT_MESSAGE, "trigger_push without target entity %s\n", target);
        return 0;
    }
    // a target that is not above the start (or no gravity) gives no flight time at all
    float g = aassettings.phys_gravity, height = destorigin[2] - start[2];
    // The time to fall through the height, from height = g / 2 * time squared, equals the time to
    // rise to it. With a gravity of 800 and a target 100 units up this is the root of 100 / 400,
    // or 0.5 seconds.
    float time = height > 0 && g > 0 ? sqrtf(height / (0.5f * g)) : 0;
    if (!(time > 0))
    {
        BotPrint(PRT_MESSAGE, "trigger_push without time\n");
        return 0;
    }
    vec3_t dir;
    Vec3Sub(destorigin, start, dir);
    dir[2] = height;
    // The height is above 0 at this point, so the length is too and the division below holds.
    float length = Vec3Length(dir);
    Vec3Scale(dir, 1 / length, dir);
    // Scaling the unit vector by length / time gives the distance covered per second, with 10
    // percent added. A target 200 units away horizontally and 0.5 seconds of rise give 440 instead
    // of 400.
    Vec3Scale(dir, length / time * 1.1f, velocity);
    // The vertical part is replaced by the speed that gravity uses up exactly at the top: 0.5
    // seconds at 800 give 400, which rises 100 units. The 10 percent thus affects the horizontal
    // part alone.
    velocity[2] = time * g;
    return 1;
}

// The pad's jump-pad areas among its temporary links (at most MAX_PAD_AREAS).
constexpr int MAX_PAD_AREAS = 64;

static int AAS_PadAreas(const aas_link_t *chain, int *areas)
{
    int n = 0;
    // The box can also cover areas that are not jump pads; these are passed over. Once the array
    // is full the rest of the chain is ignored.
    for (const aas_link_t *link = chain; link && n < MAX_PAD_AREAS; link = link->next_area)
        if (AAS_AreaIsJumpPad(link->areanum))
            areas[n++] = link->areanum;
    return n;
}

static int AAS_AreaInList(int area, const int *areas, int n)
{
    for (int i = 0; i < n; i++)
        if (areas[i] == area)
            return 1;
    return 0;
}

// Links every pad area without one to the destination; 0 when the link heap ran out.
static int AAS_LinkPadAreas(const int *pads, int n, int dest, const aas_reach_t *r)
{
    // The order matters: an area that already has the link is skipped without trying to add one,
    // so 0 comes back for a failed add and not for a duplicate. Links added before the failure
    // stay.
    for (int i = 0; i < n; i++)
        if (!AAS_ReachLinkExists(pads[i], dest) && !AAS_AddReachLink(pads[i], r))
            return 0;
    return 1;
}

// Plain ground contact is left out because the two users differ: the plain throw adds
// STOP_HIT_GROUND to end on the first floor, the steered one adds STOP_HIT_GROUND_AREA to end on
// the floor of one given area.
constexpr int PAD_STOPS = STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE |
                          STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER;

// The plain throw, followed over chained pads; 0 when the link heap ran out.
static int AAS_PadThrowLinks(const int *pads, int n, const vec3_t start, const vec3_t velocity, int kind,
                             int visualize)
{
    const vec3_t zero = {0, 0, 0};
    aas_predicted_move_t move;
    vec3_t from, vel;
    Vec3Copy(start, from);
    Vec3Copy(velocity, vel);
    int chain = 0;
    for (;;)
    {
        // No command is given, so the bot flies as the pad threw it.
        PredictMovement(&move, -1, from, PRESENCE_NORMAL, 0, vel, zero, 0, 30, 0.1f,
                        STOP_HIT_GROUND | PAD_STOPS, 0, zero, zero, visualize);
        // An end inside one of the pad's own areas is not a destination. The flight goes on from
        // there with the velocity it had, until it ends somewhere else.
        if (!AAS_AreaInList(move.endarea, pads, n))
            break;
        // Without this limit a throw that keeps ending in the pad would loop for good. The
        // twentieth such end gives up without a link, and 1 is returned because the link heap is
        // not the cause.
        if (++chain >= 20)
            return 1;
        Vec3Copy(move.endpos, from);
        Vec3Copy(move.velocity, vel);
    }
    // An end outside every area cannot be linked to; this too is no heap failure.
    if (!move.endarea)
        return 1;
    // The face and edge fields of a jump-pad link carry speeds instead: the vertical launch speed
    // and the horizontal one, cut to whole numbers. A velocity of (300, 400, 500.7) stores 500 and
    // 500. Both come from the pad's first throw, even when the link starts at a later point of the
    // chain.
    aas_reach_t r = AAS_MakeReach(move.endarea, (int)velocity[2],
                                  (int)sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]), from,
                                  move.endpos, kind, aassettings.rs_jumppad);
    return AAS_LinkPadAreas(pads, n, move.endarea, &r);
}

// Links to the floors a bot reaches by steering in the air; 0 when the link heap ran out.
static int AAS_PadAirControlLinks(const aas_link_t *chain, const int *pads, int n, const vec3_t start,
                                  const vec3_t velocity, int kind)
{
    const vec3_t zero = {0, 0, 0};
    // Area 0 means no area, so the walk starts at 1.
    for (int j = 1; j < aasworld.numareas; j++)
    {
        if (AAS_AreaInList(j, pads, n))
            continue;
        int linked = 0;
        // The whole chain is asked here, also the covered areas that are no jump pads. One
        // existing link to the area is enough to skip it, which saves the predictions below.
        for (const aas_link_t *link = chain; link && !linked; link = link->next_area)
            linked = AAS_ReachLinkExists(link->areanum, j);
        if (linked)
            continue;
        for (int f = 0; f < aasworld.areas[j].numfaces; f++)
        {
            int facenum = AAS_AreaFaceEntry(j, f);
            facenum = facenum < 0 ? -facenum : facenum;
            if (!(aasworld.faces[facenum].faceflags & FACE_GROUND))
                continue;
            vec3_t mid;
            AAS_FaceMidpoint(facenum, mid);
            // Floors below the start are not looked at.
            if (mid[2] < start[2])
                continue;
            float speed;
            // The speed is the horizontal one needed to come down on the middle of the floor after
            // this vertical launch. From 150 up it counts as too much for steering in the air.
            if (!AAS_JumpRunSpeed(velocity[2], start, mid, &speed) || speed >= 150)
                continue;
            vec3_t cmdmove = {mid[0] - start[0], mid[1] - start[1], 0};
            Vec3NormalizeInPlace(cmdmove);
            Vec3Scale(cmdmove, speed, cmdmove);
            aas_predicted_move_t move;
            // The command is held for the full 30 frames, since the steering has to last the whole
            // flight. Touching the ground of other areas does not end the move; touching that of
            // area j does.
            PredictMovement(&move, -1, start, PRESENCE_NORMAL, 0, velocity, cmdmove, 30, 30, 0.1f,
                            PAD_STOPS | STOP_HIT_GROUND_AREA, j, zero, zero, 0);
            // The throw counts when it stopped in time, without slime, lava or fall damage, on the
            // floor of area j or in a jump pad or teleporter, and not back in this pad. A stop in
            // water alone meets none of the accepted events and is dropped.
            if (move.frames >= 30 ||
                (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE)) ||
                !(move.stopevent & (STOP_HIT_GROUND_AREA | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER)) ||
                AAS_AreaInList(move.endarea, pads, n))
                continue;
            // Here the edge field holds the steering speed rather than the pad's own horizontal
            // speed, and the link ends at the middle of the floor face rather than at the
            // predicted end point.
            aas_reach_t r = AAS_MakeReach(move.endarea, (int)velocity[2],
                                          (int)sqrtf(cmdmove[0] * cmdmove[0] + cmdmove[1] * cmdmove[1]),
                                          start, mid, kind, aassettings.rs_aircontrolledjumppad);
            // tested against j, the link leads where the throw really ends
            for (int p = 0; p < n; p++)
                if (!AAS_ReachLinkExists(pads[p], j) && !AAS_AddReachLink(pads[p], &r))
                    return 0;
        }
    }
    return 1;
}

// A jump pad with its launch data and the jump-pad areas under it, linked while it is used.
struct aas_pad_t
{
    vec3_t start, velocity;
    // These are the jump-pad areas picked out of the chain, at least one for a pad that
    // AAS_NextPad returns. The chain is the full list and is needed to unlink.
    int areas[MAX_PAD_AREAS], numareas;
    aas_link_t *chain;
};

// The next "trigger_push" after the entity with launch data and a jump-pad area under it, its
// areas linked (unlink pad->chain when done); 0 when none is left.
static int AAS_NextPad(int ent, aas_pad_t *pad)
{
    while ((ent = AAS_BspEntityNext(ent)) != 0)
    {
        vec3_t absmins, absmaxs;
        // The class is tested first, so launch data is worked out, and its messages are printed,
        // just for push triggers.
        if (!AAS_EntityClassIs(ent, "trigger_push") ||
            !AAS_JumpPadLaunch(ent, pad->start, absmins, absmaxs, pad->velocity))
            continue;
        pad->chain = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
        pad->numareas = AAS_PadAreas(pad->chain, pad->areas);
        if (pad->numareas)
            return ent;
        BotPrint(PRT_MESSAGE, "trigger_push not in any jump pad area\n");
        // A pad that is passed over is unlinked here, since the callers see and unlink only the
        // pads returned to them. After a return of 0 nothing is left linked.
        AAS_UnlinkEntityAreas(pad->chain);
    }
    return 0;
}

void AAS_AddJumpPadReach()
{
    int visualize = (int)LibVarNumberOf("bot_visualizejumppads");
    aas_pad_t pad;
    for (int ent = AAS_NextPad(0, &pad); ent; ent = AAS_NextPad(ent, &pad))
    {
        const float *v = pad.velocity;
        BotPrint(PRT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", v[0], v[1], v[2]);
        // The team marks share one value with the travel type.
        int kind = TRAVEL_JUMPPAD | AAS_TeamMarksOf(ent);
        int ok = 1;
        // A throw straight up falls back on the pad, so it has no plain landing to link; such a
        // pad depends on the steered links.
        if (v[0] || v[1])
            ok = AAS_PadThrowLinks(pad.areas, pad.numareas, pad.start, v, kind, visualize);
        // Steering is tried when the throw itself drifts little. Each axis is tested on its own:
        // (80, -90) passes although its length is about 120, (101, 0) does not.
        if (ok && std::fabs(v[0]) <= 100 && std::fabs(v[1]) <= 100)
            ok = AAS_PadAirControlLinks(pad.chain, pad.areas, pad.numareas, pad.start, v, kind);
        // The areas are unlinked before the result is looked at, so a full link heap does not
        // leave them linked.
        AAS_UnlinkEntityAreas(pad.chain);
        if (!ok)
            return;
    }
}

int AAS_BestJumpPadArea(const vec3_t origin, const vec3_t mins, const vec3_t maxs)
{
    int visualize = (int)LibVarNumberOf("bot_visualizejumppads");
    vec3_t boxmins, boxmaxs;
    Vec3Add(origin, mins, boxmins);
    Vec3Add(origin, maxs, boxmaxs);
    const vec3_t zero = {0, 0, 0};
    aas_pad_t pad;
    for (int ent = AAS_NextPad(0, &pad); ent; ent = AAS_NextPad(ent, &pad))
    {
        aas_predicted_move_t move;
        // The prediction runs against the wanted box; fewer than 30 frames means that the throw
        // got there before its 3 seconds were over.
        AAS_ForecastMoveToBox(&move, -1, pad.start, PRESENCE_NORMAL, 0, pad.velocity, zero, 0, 30, 0.1f,
                              boxmins, boxmaxs, visualize);
        int best = 0;
        if (move.frames < 30)
        {
            // Starting below any volume makes sure that some area is chosen. Equal volumes go to
            // the later one: with 500, 900 and 900 the third area wins.
            float bestvolume = -1;
            for (int i = 0; i < pad.numareas; i++)
            {
                float volume = AAS_AreaVolume(pad.areas[i]);
                if (volume >= bestvolume)
                {
                    bestvolume = volume;
                    best = pad.areas[i];
                }
            }
        }
        AAS_UnlinkEntityAreas(pad.chain);
        // The first pad in entity order that throws into the box decides; later ones are not
        // compared with it. The return comes after the unlinking for the same reason as in
        // AAS_AddJumpPadReach.
        if (best)
            return best;
    }
    return 0;
}
