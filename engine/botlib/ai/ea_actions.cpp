// Elementary actions: button presses, movement, view and chat for each bot client.
#include "engine/botlib/ai/ea_actions.h"

#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/shared/botlib_records.h"
#include "engine/shared/k_string.h"

// Collects what each bot wants to do in a frame into one record per client, which the game then
// copies out. Press calls OR bits into the record, while the move, view and weapon calls overwrite
// their fields. EA_FetchInput copies the record without resetting it, so EA_ClearInput has to
// follow before the next frame's presses. The array exists between EA_AllocateInputs and
// EA_FreeInputs; outside that span EA_Input yields null and the calls do nothing.
static bot_input_state_t *botinputs;

// The record of a client, or null (ignored) for a number outside 0 .. maxclients - 1: the
// numbers come from game modules.
static bot_input_state_t *EA_Input(int client)
{
    // The array test comes first because maxclients can still hold a count after the inputs are
    // freed.
    if (!botinputs || client < 0 || client >= botlibglobals.maxclients)
        return nullptr;
    return &botinputs[client];
}

static bool EA_ClientValid(int client)
{
    return EA_Input(client) != nullptr;
}

void EA_SendClientCommand(int client, const char *command)
{
    // Commands do not touch the record, but they pass the same gate, so none are sent before the
    // inputs are allocated.
    if (EA_ClientValid(client))
        BotClientCommand(client, command);
}

void EA_ChatSay(int client, const char *text)
{
    if (EA_ClientValid(client))
        BotClientCommand(client, Com_FormatTemp("say %s", text));
}

void EA_ChatSayTeam(int client, const char *text)
{
    if (EA_ClientValid(client))
        BotClientCommand(client, Com_FormatTemp("say_team %s", text));
}

// Bits add up until EA_ClearInput. The result is 0 for a rejected client too, so it tells the
// caller nothing.
int EA_AddActionFlags(int client, int flags)
{
    bot_input_state_t *bi = EA_Input(client);
    if (bi)
        bi->actionflags |= flags;
    return 0;
}

static void EA_Press(int client, int flag)
{
    EA_AddActionFlags(client, flag);
}

void EA_PressBit17(int client)
{
    EA_Press(client, ACTION_BIT17);
}

void EA_PressBit16(int client)
{
    EA_Press(client, ACTION_BIT16);
}

void EA_PressFire(int client)
{
    EA_Press(client, ACTION_ATTACK);
}

void EA_PressBit1(int client)
{
    EA_Press(client, ACTION_BIT1);
}

void EA_PressBit3(int client)
{
    EA_Press(client, ACTION_BIT3);
}

void EA_PressUp(int client)
{
    EA_Press(client, ACTION_MOVEUP);
}

void EA_PressBit8(int client)
{
    EA_Press(client, ACTION_BIT8);
}

void EA_PressForward(int client)
{
    EA_Press(client, ACTION_MOVEFORWARD);
}

void EA_PressBit11(int client)
{
    EA_Press(client, ACTION_BIT11);
}

void EA_PressBit12(int client)
{
    EA_Press(client, ACTION_BIT12);
}

void EA_PressBit13(int client)
{
    EA_Press(client, ACTION_BIT13);
}

void EA_PressCrouch(int client)
{
    EA_Press(client, ACTION_CROUCH);
}

void EA_PressWalk(int client)
{
    EA_Press(client, ACTION_WALK);
}

// The choice survives EA_ClearInput, so it holds until another weapon is set.
void EA_SetWeapon(int client, int weapon)
{
    bot_input_state_t *bi = EA_Input(client);
    if (bi)
        bi->weapon = weapon;
}

// A jump in the previous frame (flag 0x80) forbids one now, so a bot never jumps twice in a row.
static void EA_AlternatingPress(int client, int flag)
{
    bot_input_state_t *bi = EA_Input(client);
    if (!bi)
        return;
    // Clearing also withdraws a press already made: 0x90 with ACTION_JUMP (0x10) becomes 0x80.
    // EA_PressCrouch sets the same bit, so a crouch pressed earlier in the frame blocks the jump
    // as well.
    if (bi->actionflags & ACTION_CROUCH)
        bi->actionflags &= ~flag;
    else
        bi->actionflags |= flag;
}

void EA_PressJump(int client)
{
    EA_AlternatingPress(client, ACTION_JUMP);
}

void EA_PressDelayedJump(int client)
{
    EA_AlternatingPress(client, ACTION_DELAYEDJUMP);
}

void EA_SetMove(int client, vec3_t dir, float speed)
{
    bot_input_state_t *bi = EA_Input(client);
    if (!bi)
        return;
    // The direction is stored as given, without normalising; only the speed is limited, so 600
    // becomes 400 and -600 becomes -400.
    memcpy(bi->dir, dir, sizeof(vec3_t));
    if (speed > MAX_USERMOVE)
        speed = MAX_USERMOVE;
    else if (speed < -MAX_USERMOVE)
        speed = -MAX_USERMOVE;
    bi->speed = speed;
}

void EA_SetView(int client, vec3_t viewangles)
{
    bot_input_state_t *bi = EA_Input(client);
    if (bi)
        memcpy(bi->viewangles, viewangles, sizeof(vec3_t));
}

void Com_NoOperation(int, float) {}

void EA_FetchInput(int client, float thinktime, void *input)
{
    bot_input_state_t *bi = EA_Input(client);
    if (!bi)
        return;
    // Stored before the copy so that the caller's record carries it; input must have room for a
    // whole bot_input_state_t.
    bi->thinktime = thinktime;
    memcpy(input, bi, sizeof(bot_input_state_t));
}

void EA_ClearInput(int client)
{
    bot_input_state_t *bi = EA_Input(client);
    if (!bi)
        return;
    // Read before the flags are overwritten. Forward plus jump (0x210) leaves 0x80 for the next
    // frame; if that frame adds no jump, the following clear leaves 0, so the block lasts one
    // frame.
    int jumped = bi->actionflags & ACTION_JUMP;
    bi->thinktime = 0;
    bi->dir[0] = bi->dir[1] = bi->dir[2] = 0;
    bi->speed = 0;
    bi->actionflags = jumped ? ACTION_CROUCH : 0;
}

// Sized from maxclients, which BotLibStartup must have set by now: 128 clients at 40 bytes take
// 5120 bytes.
int EA_AllocateInputs()
{
    botinputs = (bot_input_state_t *)BotMemHunkAllocCleared(botlibglobals.maxclients *
                                                            (int)sizeof(bot_input_state_t));
    return 0;
}

void EA_FreeInputs()
{
    if (botinputs)
        BotMemFree(botinputs);
    // Makes a second call harmless and turns later actions into no-ops through EA_Input.
    botinputs = nullptr;
}
