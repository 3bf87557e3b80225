// Movement prediction: the player physics stepped per frame over navigation box traces, ending
// at the first event the caller asked for.
#include "engine/botlib/nav/nav_predict.h"

#include <cmath>
#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/shared/surface_flags.h"

// Simulates player motion frame by frame: PredictMovement applies gravity, friction and commanded
// acceleration, then traces the move through the navigation data, sliding along planes and
// climbing steps. During and after each frame it tests the events asked for, and AAS_PredictEnd
// writes the result at the first match. Velocity is carried as distance per frame in framevel and
// turned into units per second where friction, acceleration or the result need it. The forecast
// functions and AAS_RunUpStartForJump only choose its arguments and use its result. The remaining
// queries test a position for liquid, ground or a ladder.
constexpr int MAX_PREDICT_TRACE_STEPS = 20;
constexpr int MAX_PREDICT_CROSSED_AREAS = 20;

int AAS_OriginInLiquid(vec3_t origin)
{
    vec3_t point = {origin[0], origin[1], origin[2] - 2};
    return (AAS_ContentsAtPoint(point) & CONTENTS_LIQUIDS) != 0;
}

// Looks for a floor within 10 units below the origin. A start in solid or a trace that hits
// nothing gives 0, and so does a slope too steep to stand on: by default the plane normal's upward
// part must reach 0.7, about 45 degrees.
int AAS_StandsOnGround(const vec3_t origin, int presencetype, int passent)
{
    vec3_t end = {origin[0], origin[1], origin[2] - 10};
    aas_box_trace_t trace = AAS_TraceBoundingBox(origin, end, presencetype, passent);
    if (trace.startsolid || trace.fraction >= 1 || origin[2] - trace.endpos[2] > 10)
        return 0;
    return aasworld.planes[trace.planenum].normal[2] >= aassettings.phys_maxsteepness;
}

int AAS_TouchesLadder(const vec3_t origin)
{
    // Nearby points stand in when the origin itself lies in no area; the first one that does
    // supplies the area.
    const float offsets[5][2] = {{0, 0}, {1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
    int areanum = 0;
    for (int i = 0; i < 5 && !areanum; i++)
    {
        vec3_t point = {origin[0] + offsets[i][0], origin[1] + offsets[i][1], origin[2]};
        areanum = AAS_PointAreaNum(point);
    }
    if (!areanum)
        return 0;
    const aas_area_traits_t *s = &aasworld.areasettings[areanum];
    if (!(s->areaflags & AREA_LADDER) || !(s->presencetype & PRESENCE_NORMAL))
        return 0;
    for (int i = 0; i < aasworld.areas[areanum].numfaces; i++)
    {
        int entry = AAS_AreaFaceEntry(areanum, i);
        int facenum = entry < 0 ? -entry : entry;
        const aas_face_rec_t *face = &aasworld.faces[facenum];
        if (!(face->faceflags & FACE_LADDER))
            continue;
        const aas_split_plane_t *plane = &aasworld.planes[face->planenum];
        float dist = Vec3Dot(plane->normal, origin) - plane->dist;
        float side = entry < 0 ? -dist : dist; // compared as a float: a NaN origin is no side
        // The origin must be less than 3 units from the ladder's plane, on either side, and also
        // lie within the face's outline.
        if (side > -3 && side < 3 && AAS_PointWithinFace(facenum, origin, 0.1f))
            return 1;
    }
    return 0;
}

// Tests a moving player box against a target box by growing the target by the player's extents and
// moving only a point. On a hit *trace gets the crossing point and 1 is returned; otherwise *trace
// is untouched.
int AAS_ClipMoveToBox(const vec3_t start, const vec3_t end, int presencetype, const vec3_t mins,
                      const vec3_t maxs, aas_box_trace_t *trace)
{
    vec3_t bmins, bmaxs, absmins, absmaxs, dir;
    AAS_PresenceTypeBoundingBox(presencetype, bmins, bmaxs);
    // A target starting at -16 and a player box reaching 15 give -31, the position at which the
    // two begin to touch.
    Vec3Sub(mins, bmaxs, absmins);
    Vec3Sub(maxs, bmins, absmaxs);
    for (int i = 0; i < 3; i++)
        if ((start[i] < absmins[i] && end[i] < absmins[i]) || (start[i] > absmaxs[i] && end[i] > absmaxs[i]))
            return 0;
    Vec3Sub(end, start, dir);
    for (int i = 0; i < 3; i++)
    {
        float plane = dir[i] > 0 ? absmins[i] : absmaxs[i];
        float front = start[i] - plane, back = end[i] - plane;
        if (front == back)
            continue; // moving along this axis's planes never crosses them
        // Signed distances of -20 at the start and 20 at the end give -20 / -40 = 0.5, halfway
        // along the move.
        float frac = front / (front - back);
        int a = (i + 1) % 3, b = (i + 2) % 3;
        float pa = start[a] + dir[a] * frac, pb = start[b] + dir[b] * frac;
        // The crossing counts only strictly inside the other two ranges, so sliding exactly along
        // a side is no hit.
        if (!(pa > absmins[a] && pa < absmaxs[a] && pb > absmins[b] && pb < absmaxs[b]))
            continue;
        trace->startsolid = 0;
        trace->fraction = frac;
        Vec3MA(start, frac, dir, trace->endpos);
        trace->ent = 0;
        trace->lastarea = 0;
        trace->area = 0;
        trace->planenum = 0;
        return 1;
    }
    return 0;
}

// Ground or water friction on the horizontal speed.
static void AAS_ApplyFriction(vec3_t vel, float friction, float stopspeed, float frametime)
{
    float speed = sqrtf(vel[0] * vel[0] + vel[1] * vel[1]);
    if (speed == 0)
        return;
    // Below stopspeed the loss is worked out from stopspeed, so slow movement comes to rest
    // instead of shrinking forever. Speed 50 with stopspeed 100, friction 6 and 0.1 s loses 60 and
    // is clamped to a full stop.
    float control = speed < stopspeed ? stopspeed : speed;
    float newspeed = speed - frametime * control * friction;
    if (newspeed < 0)
        newspeed = 0;
    vel[0] *= newspeed / speed;
    vel[1] *= newspeed / speed;
}

// Adds speed along wishdir only, and only up to wishspeed. With wishspeed 320 and 0.1 s, accel 10
// gives a step of 320, full speed from rest in one frame, while accel 1 adds 32.
static void AAS_Accelerate(vec3_t vel, float frametime, const vec3_t wishdir, float wishspeed, float accel)
{
    float add = wishspeed - Vec3Dot(vel, wishdir);
    if (add <= 0)
        return;
    float step = accel * frametime * wishspeed;
    if (step > add)
        step = add;
    Vec3MA(vel, step, wishdir, vel);
}

// Removes the part along the plane normal, one component after the other, each with the dot
// product over the components already updated (the game's own clipping does the same).
static void AAS_ProjectOntoPlane(vec3_t v, const vec3_t normal)
{
    for (int i = 0; i < 3; i++)
        v[i] -= Vec3Dot(v, normal) * normal[i];
}

struct predict_state_t
{
    aas_predicted_move_t *move;
    vec3_t framevel;
    float frametime;
    int presencetype;
    aas_box_trace_t trace;
};

static int AAS_PredictEnd(predict_state_t *st, const vec3_t pos, int area, int event, int contents,
                          int frames)
{
    aas_predicted_move_t *m = st->move;
    Vec3Copy(pos, m->endpos);
    // A negative area asks for a lookup at the end position; callers that know the area pass it.
    m->endarea = area >= 0 ? area : AAS_PointAreaNum(m->endpos);
    Vec3Scale(st->framevel, 1 / st->frametime, m->velocity);
    m->trace = st->trace;
    m->presencetype = st->presencetype;
    m->stopevent = event;
    m->endcontents = contents;
    m->frames = frames;
    // An event in the first frame gives frames 0 and time 0; a run without events counts all its
    // frames.
    m->time = frames * st->frametime;
    return 1;
}

// The first area crossed by the step that is one of the wanted stops; 0 when none.
static int AAS_CrossedStopArea(const vec3_t from, const vec3_t to, int stopevent, int stopareanum, int frame,
                               vec3_t entry, int *event)
{
    int areas[MAX_PREDICT_CROSSED_AREAS];
    vec3_t points[MAX_PREDICT_CROSSED_AREAS];
    int n = AAS_TraceAreas((float *)from, (float *)to, areas, points, MAX_PREDICT_CROSSED_AREAS);
    for (int i = 0; i < n; i++)
    {
        int contents = aasworld.areasettings[areas[i]].contents;
        *event = 0;
        // One event is reported per area, in this order of preference. The jump pad test is off in
        // frame 0, so a move that begins on a pad does not end at once.
        if ((stopevent & STOP_ENTER_AREA) && areas[i] == stopareanum)
            *event = STOP_ENTER_AREA;
        else if ((stopevent & STOP_TOUCH_JUMPPAD) && frame > 0 && (contents & AREACONTENTS_JUMPPAD))
            *event = STOP_TOUCH_JUMPPAD;
        else if ((stopevent & STOP_TOUCH_TELEPORTER) && (contents & AREACONTENTS_TELEPORTER))
            *event = STOP_TOUCH_TELEPORTER;
        else if ((stopevent & STOP_TOUCH_CLUSTER_PORTAL) && (contents & AREACONTENTS_CLUSTERPORTAL))
            *event = STOP_TOUCH_CLUSTER_PORTAL;
        if (*event)
        {
            Vec3Copy(points[i], entry);
            return areas[i];
        }
    }
    return 0;
}

// The landing's hurt value, 0 for none.
static float AAS_LandingHurt(float oldz, float newz, int onground)
{
    float delta = 0;
    if (oldz < 0 && newz > oldz && !onground)
        delta = oldz;
    else if (onground)
        delta = newz - oldz;
    if (delta == 0)
        return 0;
    // A change of 64 per frame gives 640 * 640 * 0.0001 = 40.96, just over the 40 that
    // PredictMovement treats as damage; 63 gives 39.69.
    delta *= 10;
    return delta * delta * 0.0001f;
}

// Returns 1 with *move filled, or 0 with *move zeroed when one frame needs more than 20 traces.
// Running out of maxframes is a normal end with stopevent 0. cmdmove steers only the first
// cmdframes frames; after them the player coasts. mins and maxs matter only with STOP_HIT_BOX.
int PredictMovement(aas_predicted_move_t *move, int entnum, const vec3_t origin, int presencetype,
                    int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                    float frametime, int stopevent, int stopareanum, const vec3_t mins, const vec3_t maxs,
                    int visualize)
{
    const aas_movement_settings_t &s = aassettings;
    const int areaevents =
        STOP_ENTER_AREA | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER | STOP_TOUCH_CLUSTER_PORTAL;
    const int liquidevents = STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA;
    predict_state_t st;
    memset(&st, 0, sizeof st);
    memset(move, 0, sizeof *move);
    st.move = move;
    // A frame time of 0 or less becomes 0.1, which keeps the divisions by it valid.
    st.frametime = frametime > 0 ? frametime : 0.1f;
    st.presencetype = presencetype;
    st.trace.fraction = 1;
    vec3_t org;
    Vec3Copy(origin, org);
    org[2] += 0.25f;
    Vec3Scale(velocity, st.frametime, st.framevel);
    const float ft = st.frametime;
    int jumpframe = -1;
    int n = 0;
    for (; n < maxframes; n++)
    {
        int swimming = AAS_OriginInLiquid(org);
        float gravity = swimming ? s.phys_watergravity : s.phys_gravity;
        // With gravity 800 and 0.1 s this takes 8 from the distance per frame, which equals 80
        // units per second.
        st.framevel[2] -= gravity * 0.1f * ft;
        vec3_t vel;
        if (onground || swimming)
        {
            Vec3Scale(st.framevel, 1 / ft, vel);
            AAS_ApplyFriction(vel, swimming ? s.phys_friction : s.phys_waterfriction, s.phys_stopspeed, ft);
            Vec3Scale(vel, ft, st.framevel);
        }
        int crouch = 0;
        if (n < cmdframes)
        {
            float maxvel = s.phys_maxwalkvelocity, accel = s.phys_airaccelerate;
            vec3_t wishdir;
            Vec3Copy(cmdmove, wishdir);
            if (onground)
            {
                if (cmdmove[2] < -300)
                {
                    crouch = 1;
                    maxvel = s.phys_maxcrouchvelocity;
                }
                if (!swimming && cmdmove[2] > 1)
                {
                    // With the defaults and 0.1 s this is 27 - 8 + 5 = 24 units for the frame. It
                    // replaces the vertical speed instead of adding to it.
                    st.framevel[2] = s.phys_jumpvel * ft - gravity * 0.1f * ft + 5;
                    jumpframe = n;
                }
                else
                    accel = s.phys_walkaccelerate;
            }
            if (swimming)
            {
                maxvel = s.phys_maxswimvelocity;
                accel = s.phys_swimaccelerate;
            }
            else
                wishdir[2] = 0;
            // The length of the command is the wanted speed, capped at maxvel. Out of liquid its
            // vertical part is already cleared, so cmdmove[2] selects a jump or crouch but does
            // not accelerate.
            float wishspeed = Vec3NormalizeInPlace(wishdir);
            if (wishspeed > maxvel)
                wishspeed = maxvel;
            Vec3Scale(st.framevel, 1 / ft, vel);
            AAS_Accelerate(vel, ft, wishdir, wishspeed, accel);
            Vec3Scale(vel, ft, st.framevel);
        }
        // Standing up waits for a place that admits the normal presence type, so a player under a
        // low ceiling stays crouched after the command ends.
        if (crouch)
            st.presencetype = PRESENCE_CROUCH;
        else if (st.presencetype == PRESENCE_CROUCH && (AAS_PresenceAtPoint(org) & PRESENCE_NORMAL))
            st.presencetype = PRESENCE_NORMAL;

        // left is the part of the move still to be traced. framestart is kept for the gap test,
        // which reports the position before the drop.
        vec3_t left, framestart;
        Vec3Copy(st.framevel, left);
        Vec3Copy(org, framestart);
        int steps = 0;
        do
        {
            // Planes meeting in a corner can keep deflecting the move, so the number of traces per
            // frame is capped.
            if (++steps > MAX_PREDICT_TRACE_STEPS)
                return 0;
            vec3_t end;
            Vec3Add(org, left, end);
            st.trace = AAS_TraceBoundingBox(org, end, st.presencetype, entnum);
            if (visualize)
            {
                if (st.trace.startsolid)
                    BotPrint(PRT_MESSAGE, "PredictMovement: start solid\n");
                AAS_ShowDebugLine(org, st.trace.endpos, 1);
            }
            // Area and box events are tested before org moves, because they need the segment from
            // org to the trace end.
            if (stopevent & areaevents)
            {
                vec3_t entry;
                int event = 0;
                int area =
                    AAS_CrossedStopArea(org, st.trace.endpos, stopevent, stopareanum, n, entry, &event);
                if (area)
                    return AAS_PredictEnd(&st, entry, area, event, 0, n);
            }
            if (stopevent & STOP_HIT_BOX)
            {
                aas_box_trace_t clipped = st.trace;
                if (AAS_ClipMoveToBox(org, st.trace.endpos, st.presencetype, mins, maxs, &clipped))
                {
                    st.trace = clipped;
                    return AAS_PredictEnd(&st, clipped.endpos, -1, STOP_HIT_BOX, 0, n);
                }
            }
            Vec3Copy(st.trace.endpos, org);
            if (st.trace.fraction >= 1)
                break;
            const aas_split_plane_t *plane = &aasworld.planes[st.trace.planenum];
            if ((stopevent & STOP_HIT_GROUND_AREA) && plane->normal[2] > s.phys_maxsteepness)
            {
                vec3_t above = {org[0], org[1], org[2] + 0.5f};
                if (AAS_PointAreaNum(above) == stopareanum)
                    return AAS_PredictEnd(&st, org, stopareanum, STOP_HIT_GROUND_AREA, 0, n);
            }
            int stepped = 0;
            // Only a vertical plane can be a step. The test is off in the jump frame and the two
            // after it, since climbing sets the vertical speed to 0 and would end the jump.
            if (plane->normal[2] == 0 && (jumpframe < 0 || n - jumpframe > 2))
            {
                vec3_t stepstart, stepend;
                // Traces down from phys_maxstep above the contact point, a quarter unit into the
                // wall. With the default 19, a ledge 16 higher is found, while one 24 higher
                // leaves the trace starting in solid.
                Vec3MA(org, -0.25f, plane->normal, stepend);
                Vec3Copy(stepend, stepstart);
                stepstart[2] += s.phys_maxstep;
                aas_box_trace_t step = AAS_TraceBoundingBox(stepstart, stepend, st.presencetype, entnum);
                if (!step.startsolid && aasworld.planes[step.planenum].normal[2] > s.phys_maxsteepness)
                {
                    Vec3Sub(end, step.endpos, left);
                    left[2] = 0;
                    st.framevel[2] = 0;
                    if (visualize && step.endpos[2] - org[2] > 0.125f)
                    {
                        vec3_t top = {org[0], org[1], step.endpos[2]};
                        AAS_ShowDebugLine(org, top, 3);
                    }
                    org[2] = step.endpos[2];
                    stepped = 1;
                }
            }
            // This goes to the loop condition; the fraction is below 1 here, so the rest of the
            // move is traced from the raised position.
            if (stepped)
                continue;
            // Kept because the projection below changes the vertical speed, and the landing test
            // compares both values.
            float oldz = st.framevel[2];
            AAS_ProjectOntoPlane(left, plane->normal);
            AAS_ProjectOntoPlane(st.framevel, plane->normal);
            if (plane->normal[2] > s.phys_maxsteepness)
                onground = 1;
            if ((stopevent & STOP_HIT_GROUND_DAMAGE) && !swimming &&
                AAS_LandingHurt(oldz, st.framevel[2], onground) > 40)
                return AAS_PredictEnd(&st, org, -1, STOP_HIT_GROUND_DAMAGE, 0, n);
        } while (st.trace.fraction < 1);

        // Rising by more than 10 units per frame skips the liquid events, so a fresh jump at 24
        // does not end in the liquid it leaves.
        if (st.framevel[2] <= 10)
        {
            vec3_t feet = {org[0], org[1], org[2] - 22};
            int contents = AAS_ContentsAtPoint(feet);
            // The point 22 units below the origin and the contents of the origin's area both
            // count; either can raise an event.
            int areacontents = aasworld.areasettings[AAS_PointAreaNum(org)].contents;
            int events = 0;
            if ((contents & CONTENTS_WATER) || (areacontents & AREACONTENTS_WATER))
                events |= STOP_ENTER_WATER;
            if ((contents & CONTENTS_SLIME) || (areacontents & AREACONTENTS_SLIME))
                events |= STOP_ENTER_SLIME;
            if ((contents & CONTENTS_LAVA) || (areacontents & AREACONTENTS_LAVA))
                events |= STOP_ENTER_LAVA;
            if (stopevent & liquidevents & events)
                return AAS_PredictEnd(&st, org, -1, stopevent & events, contents, n);
        }
        // Decided anew after each frame, so a landing noted in the trace loop lasts only up to
        // here.
        onground = AAS_StandsOnGround(org, st.presencetype, entnum);
        if (onground)
        {
            if (stopevent & STOP_HIT_GROUND)
                return AAS_PredictEnd(&st, org, -1, STOP_HIT_GROUND, 0, n);
        }
        else if (stopevent & STOP_LEAVE_GROUND)
            return AAS_PredictEnd(&st, org, -1, STOP_LEAVE_GROUND, 0, n);
        else if (stopevent & STOP_GAP)
        {
            // By default the trace reaches 33 + 48 = 81 units down, and a drop of more than 20
            // without water at the bottom is a gap. The result is the frame's start, still before
            // the drop.
            vec3_t down = {org[0], org[1], org[2] - s.phys_maxbarrier - 48};
            aas_box_trace_t gap = AAS_TraceBoundingBox(org, down, PRESENCE_CROUCH, -1);
            if (!gap.startsolid && org[2] - gap.endpos[2] > s.phys_maxstep + 1 &&
                !(AAS_ContentsAtPoint(gap.endpos) & CONTENTS_WATER))
                return AAS_PredictEnd(&st, framestart, -1, STOP_GAP, 0, n);
        }
    }
    return AAS_PredictEnd(&st, org, -1, 0, 0, n);
}

// move must point to an aas_predicted_move_t, and the other pointers to three floats each.
int AAS_ForecastClientMove(void *move, int entityNum, void *origin, int presenceType, int onGround,
                           void *velocity, void *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                           int stopEvent, int stopAreaNum, int visualize)
{
    const vec3_t zero = {0, 0, 0};
    return PredictMovement((aas_predicted_move_t *)move, entityNum, (const float *)origin, presenceType,
                           onGround, (const float *)velocity, (const float *)cmdMove, cmdFrames, maxFrames,
                           frameTime, stopEvent, stopAreaNum, zero, zero, visualize);
}

// The result is 1 even when the frames run out without a hit, so move->stopevent has to be read to
// tell the two apart.
int AAS_ForecastMoveToBox(aas_predicted_move_t *move, int entnum, const vec3_t origin, int presencetype,
                          int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes,
                          int maxframes, float frametime, const vec3_t mins, const vec3_t maxs, int visualize)
{
    return PredictMovement(move, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes,
                           maxframes, frametime, STOP_HIT_BOX, 0, mins, maxs, visualize);
}

// Finds a run-up point by simulating two frames from the jump's start, directly away from its end.
// Only the first frame is commanded; the second coasts.
void AAS_RunUpStartForJump(const aas_reach_t *reach, vec3_t runstart)
{
    vec3_t dir = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
    Vec3NormalizeInPlace(dir);
    vec3_t start, cmdmove;
    Vec3Copy(reach->start, start);
    start[2] += 1;
    Vec3Scale(dir, 400, cmdmove);
    const vec3_t zero = {0, 0, 0};
    aas_predicted_move_t move;
    PredictMovement(&move, -1, start, PRESENCE_NORMAL, 1, zero, cmdmove, 1, 2, 0.1f,
                    STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE | STOP_GAP,
                    0, zero, zero, 0);
    // Backing into slime, lava or a damaging fall makes the raised start itself the run-up point.
    // A gap needs no such case, as its reported position lies before the drop.
    if (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE))
        Vec3Copy(start, runstart);
    else
        Vec3Copy(move.endpos, runstart);
}
