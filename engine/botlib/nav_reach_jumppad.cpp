// Jump pads: where a pad launches a bot from and with what velocity, toward its target.
#include <cmath>
#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav_map_entities.h"
#include "engine/botlib/nav_move_settings.h"
#include "engine/botlib/nav_reach.h"
#include "engine/botlib/nav_sample.h"

// The first entity whose "targetname" is the name; 0 when none.
int AAS_FindTargetEntity(const char *name)
{
    char value[128];
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
        if (AAS_BspEntityKeyString(ent, "targetname", value, sizeof value) && !strcmp(value, name))
            return ent;
    return 0;
}

// Takes the launch point from the centre of the pad's bounds and the velocity from the target's
// origin. The bounds and start are written even when it returns 0; velocity is written only on
// success.
int AAS_JumpPadLaunch(int ent, vec3_t start, vec3_t absmins, vec3_t absmaxs, vec3_t velocity)
{
    int model = 0;
    vec3_t origin = {0, 0, 0}, angles = {0, 0, 0};
    AAS_EntityModelIndex(ent, &model);
    AAS_BspEntityKeyVector(ent, "origin", origin);
    AAS_ModelBounds(model, angles, absmins, absmaxs, nullptr);
    Vec3Add(absmins, origin, absmins);
    Vec3Add(absmaxs, origin, absmaxs);
    vec3_t centre;
    for (int i = 0; i < 3; i++)
        centre[i] = (absmins[i] + absmaxs[i]) * 0.5f;
    // The crouch box is swept from 64 units up down to the centre, so the start is the first place
    // it is stopped, or the centre itself when nothing is in the way.
    vec3_t above = {centre[0], centre[1], centre[2] + 64};
    aas_box_trace_t trace = AAS_TraceBoundingBox(above, centre, PRESENCE_CROUCH, -1);
    if (trace.startsolid)
    {
        BotPrint(PRT_MESSAGE, "trigger_push start solid\n");
        Vec3Copy(centre, start);
    }
    else
        Vec3Copy(trace.endpos, start);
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
    // The time to rise to a height equals the time to fall from it. A height of 100 under gravity
    // 800 gives sqrt(100 / 400) = 0.5 seconds.
    float time = height > 0 && g > 0 ? sqrtf(height / (0.5f * g)) : 0;
    if (!(time > 0))
    {
        BotPrint(PRT_MESSAGE, "trigger_push without time\n");
        return 0;
    }
    vec3_t dir;
    Vec3Sub(destorigin, start, dir);
    dir[2] = height;
    float length = Vec3Length(dir);
    Vec3Scale(dir, 1 / length, dir);
    // Scaling the unit direction by length / time gives the horizontal speed, raised by a tenth:
    // 200 units across in 0.5 seconds becomes 440. The vertical part is then replaced by time * g,
    // 400 in the same case, which peaks at the target's height.
    Vec3Scale(dir, length / time * 1.1f, velocity);
    velocity[2] = time * g;
    return 1;
}
