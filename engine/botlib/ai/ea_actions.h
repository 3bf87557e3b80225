// Elementary actions: the per-client input records the game fills and fetches each frame.
#pragma once
#include "common/vec3.h"

enum
{
    ACTION_ATTACK = 0x1,
    ACTION_BIT1 = 0x2,
    ACTION_BIT3 = 0x8,
    ACTION_JUMP = 0x10,
    ACTION_MOVEUP = 0x20,
    ACTION_CROUCH = 0x80, // also marks a jump in the previous frame
    ACTION_BIT8 = 0x100,
    ACTION_MOVEFORWARD = 0x200,
    ACTION_BIT11 = 0x800,
    ACTION_BIT12 = 0x1000,
    ACTION_BIT13 = 0x2000,
    ACTION_DELAYEDJUMP = 0x8000,
    ACTION_BIT16 = 0x10000,
    ACTION_BIT17 = 0x20000,
    ACTION_WALK = 0x80000,
};

constexpr float MAX_USERMOVE = 400;

void EA_SendClientCommand(int client, const char *command);
void EA_ChatSay(int client, const char *text);
void EA_ChatSayTeam(int client, const char *text);
int EA_AddActionFlags(int client, int flags);
void EA_PressBit17(int client);
void EA_PressBit16(int client);
void EA_PressFire(int client);
void EA_PressBit1(int client);
void EA_PressBit3(int client);
void EA_PressUp(int client);
void EA_PressBit8(int client);
void EA_PressForward(int client);
void EA_PressBit11(int client);
void EA_PressBit12(int client);
void EA_PressBit13(int client);
void EA_PressCrouch(int client);
void EA_PressWalk(int client);
void EA_SetWeapon(int client, int weapon);
void EA_PressJump(int client);
void EA_PressDelayedJump(int client);
void EA_SetMove(int client, vec3_t dir, float speed);
void EA_SetView(int client, vec3_t viewangles);
// Action slot 21: accepts a client and does nothing.
void Com_NoOperation(int client, float thinktime);
// Stores the think time, then copies the 40-byte bot_input_state_t out.
void EA_FetchInput(int client, float thinktime, void *input);
void EA_ClearInput(int client);
int EA_AllocateInputs();
void EA_FreeInputs();
