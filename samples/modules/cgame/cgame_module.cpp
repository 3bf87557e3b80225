// The sample cgame module: loads the level's world, reads every snapshot and server command
// the engine holds, and each frame draws the world and every entity of the newest snapshot
// from the followed player's eyes.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/shared/cgame_api.h"
#include "engine/shared/game_api.h"
#include "engine/shared/ref_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/vm_call.h"
#include "samples/modules/sample_module.h"

// CG_Init fills the one shared state from the engine: game state, GL configuration, world and a
// single entity model. After that CG_DrawActiveFrame drives the work: it catches up on snapshots,
// each valid one pulling in the server commands up to its sequence, then builds a scene from the
// result. The engine hands its call pointer to dllEntry and sends its commands through vmMain.
// Entities are drawn where the snapshot puts them, with no blending between snapshots.
constexpr float SAMPLE_FOV = 90.0f;
constexpr float SAMPLE_ENTITY_RADIUS = 16.0f;

struct sample_cgame_t
{
    int clientNum;
    int serverCommandSequence; // the last server command read
    int latestSnapshot;        // the last snapshot number read
    int haveSnapshot;
    int entityModel;
    game_state_t gameState;
    gl_context_info_t glConfig;
    cg_snapshot_t snapshot;
};

static sample_cgame_t cg;

// The result points into cg.gameState, so its text can change when a "cs" or "map_restart" command
// fetches that state again.
static const char *CG_ConfigString(int index)
{
    return cg.gameState.stringData + cg.gameState.stringOffsets[index];
}

// The value of key in an info string, copied into value.
static void CG_InfoValue(const char *info, const char *key, char *value, size_t size)
{
    // A key that isn't found leaves this empty string, so size must be at least 1.
    value[0] = '\0';
    size_t keyLength = strlen(key);
    const char *p = info;
    while (*p == '\\')
    {
        const char *name = p + 1;
        const char *end = strchr(name, '\\');
        if (!end)
            return;
        const char *next = strchr(end + 1, '\\');
        size_t valueLength = next ? (size_t)(next - end - 1) : strlen(end + 1);
        // In \mapname\dm1\x\2 the first name spans 7 characters and its value 3. Comparing lengths
        // as well keeps a key from matching a longer name that begins with it.
        if ((size_t)(end - name) == keyLength && !strncmp(name, key, keyLength))
        {
            snprintf(value, size, "%.*s", (int)valueLength, end + 1);
            return;
        }
        if (!next)
            return;
        p = next;
    }
}

static void CG_Init(int serverCommandSequence, int clientNum)
{
    cg.clientNum = clientNum;
    cg.serverCommandSequence = serverCommandSequence;
    cg.latestSnapshot = 0;
    cg.haveSnapshot = 0;
    // The game state has to arrive before the map name is looked up in its server info string.
    Sys(CG_GET_GAME_STATE, (intptr_t)&cg.gameState);
    Sys(CG_GET_GL_CONFIG, (intptr_t)&cg.glConfig);
    char map[64], path[96];
    CG_InfoValue(CG_ConfigString(CS_SERVERINFO), "mapname", map, sizeof(map));
    // The longest name map can hold, 63 characters, makes a 72-character path, which fits.
    snprintf(path, sizeof(path), "maps/%s.bsp", map);
    Sys(CG_R_LOAD_WORLD, (intptr_t)path);
    cg.entityModel = (int)Sys(CG_R_REGISTER_MODEL, (intptr_t) "models/sample/entity.md3");
    Sample_Printf(CG_PRINT, "sample cgame: %s, client %d\n", path, clientNum);
}

// Every server command up to the snapshot's sequence; config strings keep the copy current.
static void CG_ReadServerCommands(int sequence)
{
    while (cg.serverCommandSequence < sequence)
    {
        // The number advances even when the fetch fails, so a command that can't be had is passed
        // over and the loop still ends.
        if (!Sys(CG_GET_SERVER_COMMAND, ++cg.serverCommandSequence))
            continue;
        char command[64];
        Sys(CG_ARGV, 0, (intptr_t)command, sizeof(command));
        if (!strcmp(command, "cs") || !strcmp(command, "map_restart"))
            Sys(CG_GET_GAME_STATE, (intptr_t)&cg.gameState);
    }
}

// Reads every snapshot not yet read; the newest one valid stays in cg.snapshot.
static void CG_ReadSnapshots()
{
    int32_t number = 0, serverTime = 0;
    Sys(CG_GET_CURRENT_SNAPSHOT, (intptr_t)&number, (intptr_t)&serverTime);
    while (cg.latestSnapshot < number)
    {
        cg.latestSnapshot++;
        if (!Sys(CG_GET_SNAPSHOT, cg.latestSnapshot, (intptr_t)&cg.snapshot))
            continue; // too old, or lost
        // Stays set until the next CG_Init, so a later failed fetch doesn't stop the drawing.
        cg.haveSnapshot = 1;
        CG_ReadServerCommands(cg.snapshot.serverCommandSequence);
    }
}

// Forward, left and up of pitch and yaw in degrees.
static void CG_ViewAxis(const float angles[3], float axis[3][3])
{
    // Roll is ignored and positive pitch looks down. Pitch 0, yaw 90 gives forward (0, 1, 0) and
    // left (-1, 0, 0); pitch 90, yaw 0 gives forward (0, 0, -1) and up (1, 0, 0).
    float pitch = angles[0] * (float)M_PI / 180.0f, yaw = angles[1] * (float)M_PI / 180.0f;
    float sp = sinf(pitch), cp = cosf(pitch), sy = sinf(yaw), cy = cosf(yaw);
    float forward[3] = {cp * cy, cp * sy, -sp};
    float left[3] = {-sy, cy, 0.0f};
    float up[3] = {sp * cy, sp * sy, cp};
    memcpy(axis[0], forward, sizeof(forward));
    memcpy(axis[1], left, sizeof(left));
    memcpy(axis[2], up, sizeof(up));
}

static void CG_AddEntity(const ent_state_t *state)
{
    render_entity_t entity;
    memset(&entity, 0, sizeof(entity));
    entity.reType = RT_MODEL;
    entity.hModel = cg.entityModel;
    memcpy(entity.origin, state->origin, sizeof(entity.origin)); // the sample game places by origin
    memcpy(entity.oldorigin, entity.origin, sizeof(entity.origin));
    memcpy(entity.lightingOrigin, entity.origin, sizeof(entity.origin));
    CG_ViewAxis(state->angles, entity.axis);
    entity.frame = state->frame;
    entity.oldframe = state->frame;
    entity.radius = SAMPLE_ENTITY_RADIUS;
    memset(entity.shaderRGBA, 0xff, sizeof(entity.shaderRGBA));
    Sys(CG_R_ADD_ENTITY, (intptr_t)&entity);
}

static void CG_DrawActiveFrame(int serverTime)
{
    CG_ReadSnapshots();
    if (!cg.haveSnapshot)
        return;
    Sys(CG_R_CLEAR_SCENE);
    for (int i = 0; i < cg.snapshot.numEntities; i++)
        CG_AddEntity(&cg.snapshot.entities[i]);

    scene_view_t view;
    memset(&view, 0, sizeof(view));
    view.width = cg.glConfig.vidWidth;
    view.height = cg.glConfig.vidHeight;
    view.fov_x = SAMPLE_FOV;
    // Half of 90 degrees has tangent 1, so half the vertical angle is atan(height / width): 640 by
    // 480 gives about 73.7 degrees. Another SAMPLE_FOV would need its own tangent as a factor
    // here. The width test avoids dividing by zero.
    view.fov_y = view.width > 0 ? 2.0f * atanf((float)view.height / (float)view.width) * 180.0f / (float)M_PI
                                : SAMPLE_FOV;
    const pl_state_t *ps = &cg.snapshot.ps;
    memcpy(view.vieworg, ps->origin, sizeof(view.vieworg));
    view.vieworg[2] += (float)ps->viewheight;
    CG_ViewAxis(ps->viewangles, view.viewaxis);
    view.time = serverTime;
    memcpy(view.areamask, cg.snapshot.areamask, sizeof(view.areamask));
    Sys(CG_R_RENDER_SCENE, (intptr_t)&view);
}

extern "C" __attribute__((visibility("default"))) void dllEntry(vm_native_syscall_t systemCalls)
{
    sample_syscall = systemCalls;
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(intptr_t command, ...)
{
    intptr_t args[MAX_VMMAIN_ARGS];
    va_list list;
    va_start(list, command);
    VM_ReadMainArgs(list, args);
    va_end(list);

    switch (command)
    {
    case CG_INIT:
        // Arguments count from the first value after command, and CG_INIT leaves args[0] unread.
        CG_Init((int)args[1], (int)args[2]);
        return 0;
    case CG_DRAW_ACTIVE_FRAME:
        CG_DrawActiveFrame((int)args[0]);
        return 0;
    case CG_CHAT_TARGET:
    case CG_ATTACKER_TARGET:
        return -1; // no player to address
    default:
        return 0;
    }
}
