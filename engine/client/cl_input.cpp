// Input buttons, the mouse and joystick, and the user command built from them each frame.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/core/common.h"
#include "engine/core/print.h"

// Turns key, mouse and joystick events into one user command per call of CL_QueueNewCommand. The
// "+name" and "-name" commands record presses and hold times in in_buttons, while mouse and
// joystick events add to or set fields of cl. CL_BuildCommand then turns the view by keys, sets
// the button bits and adds key, mouse and joystick movement, in that order. Reading a button's
// hold time also clears it, so each button's time may be read only once per command.
enum
{
    BUTTON_UP,
    BUTTON_DOWN,
    BUTTON_LEFT,
    BUTTON_RIGHT,
    BUTTON_FORWARD,
    BUTTON_BACK,
    BUTTON_LOOKUP,
    BUTTON_LOOKDOWN,
    BUTTON_STRAFE,
    BUTTON_MOVELEFT,
    BUTTON_MOVERIGHT,
    BUTTON_SPEED,
    BUTTON_ACTION0, // action buttons 0-14 follow
    BUTTON_COUNT = BUTTON_ACTION0 + 15,
};

// Indexed by the BUTTON_ values. Each entry keeps up to two holding keys, with 0 for a free slot,
// and the hold time not yet used by a command.
static input_button_t in_buttons[BUTTON_COUNT];
int cl_mouseLook;

struct button_name_t
{
    const char *name;
    int button;
};

// Every "+name"/"-name" pair and the button it drives.
static const button_name_t in_buttonNames[] = {
    {"moveup", BUTTON_UP},
    {"movedown", BUTTON_DOWN},
    {"left", BUTTON_LEFT},
    {"right", BUTTON_RIGHT},
    {"forward", BUTTON_FORWARD},
    {"back", BUTTON_BACK},
    {"lookup", BUTTON_LOOKUP},
    {"lookdown", BUTTON_LOOKDOWN},
    {"strafe", BUTTON_STRAFE},
    {"moveleft", BUTTON_MOVELEFT},
    {"moveright", BUTTON_MOVERIGHT},
    {"speed", BUTTON_SPEED},
    {"attack", BUTTON_ACTION0},
    {"button0", BUTTON_ACTION0},
    {"button1", BUTTON_ACTION0 + 1},
    {"button2", BUTTON_ACTION0 + 2},
    {"button3", BUTTON_ACTION0 + 3},
    {"button4", BUTTON_ACTION0 + 4},
    {"button5", BUTTON_ACTION0 + 5},
    {"button6", BUTTON_ACTION0 + 6},
    {"button7", BUTTON_ACTION0 + 7},
    {"button8", BUTTON_ACTION0 + 8},
    {"button9", BUTTON_ACTION0 + 9},
    {"button10", BUTTON_ACTION0 + 10},
    {"button11", BUTTON_ACTION0 + 11},
    {"button12", BUTTON_ACTION0 + 12},
    {"button13", BUTTON_ACTION0 + 13},
    {"button14", BUTTON_ACTION0 + 14},
};

// Several names may lead to one button: "attack" and "button0" share the same entry. An unknown
// name gives null.
input_button_t *CL_FindButton(const char *name)
{
    for (const button_name_t &entry : in_buttonNames)
        if (!strcmp(entry.name, name))
            return &in_buttons[entry.button];
    return nullptr;
}

// The button of the running "+name" or "-name" command.
static input_button_t *IN_CommandButton()
{
    // Skips the leading sign, so "+left" and "-left" both look up "left".
    return CL_FindButton(Cmd_ArgAt(0) + 1);
}

// Argument 1 is the key number and argument 2 the time of the press. The button counts as pressed
// from its first key on; a second key only takes the other slot.
static void IN_ButtonDown(input_button_t *b)
{
    const char *text = Cmd_ArgAt(1);
    // A command typed without a key number is recorded as key -1, since 0 stands for a free slot.
    int k = text[0] ? atoi(text) : -1;
    // A key already in a slot is repeating, so its press is ignored.
    if (k == b->down[0] || k == b->down[1])
        return;
    if (!b->down[0])
        b->down[0] = k;
    else if (!b->down[1])
        b->down[1] = k;
    else
    {
        Com_PrintMessage("Three keys down for a button!\n");
        return;
    }
    if (b->active)
        return;
    b->downtime = (uint32_t)atoi(Cmd_ArgAt(2));
    b->active = 1;
    // Stays set after release until CL_SetButtonBits reads it, so a tap shorter than a frame still
    // reaches the server.
    b->wasPressed = 1;
}

static void IN_ButtonUp(input_button_t *b)
{
    const char *text = Cmd_ArgAt(1);
    if (!text[0])
    {
        // typed at the console: release the button whatever holds it
        b->down[0] = b->down[1] = 0;
        b->active = 0;
        return;
    }
    int k = atoi(text);
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;
    // Another key still holds the button, so it stays active and its time keeps running.
    if (b->down[0] || b->down[1])
        return;
    b->active = 0;
    // With a release time, the span since downtime is added: pressed at 1000 and released at 1012
    // adds 12 ms. Without one, half a frame is assumed.
    uint32_t uptime = (uint32_t)atoi(Cmd_ArgAt(2));
    if (uptime)
        b->msec += uptime - b->downtime;
    else
        b->msec += cl.frameMsec / 2;
}

static void IN_ButtonDownCommand()
{
    IN_ButtonDown(IN_CommandButton());
}

static void IN_ButtonUpCommand()
{
    IN_ButtonUp(IN_CommandButton());
}

static void IN_CenterView()
{
    // Sets pitch to the opposite of the snapshot's delta angle, so the two cancel. The delta has
    // 65536 units to a full turn: 8192 gives -45 degrees.
    cl.viewangles[0] = -(cl.snap.ps.delta_angles[0] * (360.0f / 65536));
}

static void IN_MLookDown()
{
    cl_mouseLook = 1;
}

static void IN_MLookUp()
{
    cl_mouseLook = 0;
    // With freelook on, the mouse still controls pitch after release, so the view is not centred.
    if (!cl_freelook->integer)
        IN_CenterView();
}

// The share of this frame the button was held, from 0 to 1. With a 20 ms frame, a key pressed 5 ms
// before the frame clock gives 0.25. The stored time is cleared even when the frame length is 0.
static float CL_ButtonFraction(input_button_t *key)
{
    uint32_t msec = key->msec;
    key->msec = 0;
    uint32_t now = (uint32_t)com_frameClock;
    if (key->active)
    {
        // A press without a time counts from zero, which the limit below turns into a full frame.
        if (!key->downtime)
            msec = now;
        else
            msec += now - key->downtime;
        // Moves the start to now, so the next command counts only the time after this one.
        key->downtime = now;
    }
    if (cl.frameMsec <= 0)
        return 0;
    float val = (float)msec / cl.frameMsec;
    if (val < 0)
        val = 0;
    if (val > 1)
        val = 1;
    return val;
}

static void CL_TurnByKeys()
{
    float speed = 0.001f * cl.frameMsec;
    if (in_buttons[BUTTON_SPEED].active)
        speed *= cl_anglespeedkey->value;
    // While strafing, left and right are left unread here, so CL_MoveByKeys can use their time for
    // sideways movement.
    if (!in_buttons[BUTTON_STRAFE].active)
    {
        cl.viewangles[1] -= speed * cl_yawspeed->value * CL_ButtonFraction(&in_buttons[BUTTON_RIGHT]);
        cl.viewangles[1] += speed * cl_yawspeed->value * CL_ButtonFraction(&in_buttons[BUTTON_LEFT]);
    }
    cl.viewangles[0] -= speed * cl_pitchspeed->value * CL_ButtonFraction(&in_buttons[BUTTON_LOOKUP]);
    cl.viewangles[0] += speed * cl_pitchspeed->value * CL_ButtonFraction(&in_buttons[BUTTON_LOOKDOWN]);
}

// Keeps a move within the signed byte that carries it in the command: 200 becomes 127 rather than
// wrapping to a negative value.
static int CL_ClampMove(float value)
{
    int v = (int)value;
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

static void CL_SetButtonBits(user_command_t *cmd)
{
    for (int i = 0; i < 15; i++)
    {
        input_button_t *b = &in_buttons[BUTTON_ACTION0 + i];
        if (b->active || b->wasPressed)
            cmd->buttons |= 1 << i;
        b->wasPressed = 0;
    }
    if (Key_GetCatcher())
        cmd->buttons |= 0x2; // talking or in a menu
    if (Key_HeldCount() && !Key_GetCatcher())
        cmd->buttons |= 0x800; // any key down
}

// The walking bit and the move speed for this command.
static int CL_MoveSpeed(user_command_t *cmd)
{
    // The speed key reverses cl_run. With cl_run 1, holding it walks at 64 and releasing it runs
    // at 127; with cl_run 0 it is the other way round.
    if (cl_run->integer == in_buttons[BUTTON_SPEED].active)
    {
        cmd->buttons |= 0x10;
        return 64;
    }
    // Bit 0x10 is also the bit of action button 4. This runs after CL_SetButtonBits, so the
    // walking state decides its final value.
    cmd->buttons &= ~0x10;
    return 127;
}

static void CL_MoveByKeys(user_command_t *cmd)
{
    int movespeed = CL_MoveSpeed(cmd);
    float side = 0, up = 0, forward = 0;
    if (in_buttons[BUTTON_STRAFE].active)
    {
        side += movespeed * CL_ButtonFraction(&in_buttons[BUTTON_RIGHT]);
        side -= movespeed * CL_ButtonFraction(&in_buttons[BUTTON_LEFT]);
    }
    side += movespeed * CL_ButtonFraction(&in_buttons[BUTTON_MOVERIGHT]);
    side -= movespeed * CL_ButtonFraction(&in_buttons[BUTTON_MOVELEFT]);
    up += movespeed * CL_ButtonFraction(&in_buttons[BUTTON_UP]);
    up -= movespeed * CL_ButtonFraction(&in_buttons[BUTTON_DOWN]);
    forward += movespeed * CL_ButtonFraction(&in_buttons[BUTTON_FORWARD]);
    forward -= movespeed * CL_ButtonFraction(&in_buttons[BUTTON_BACK]);
    cmd->forwardMove = (int8_t)CL_ClampMove(forward);
    cmd->rightMove = (int8_t)CL_ClampMove(side);
    cmd->upMove = (int8_t)CL_ClampMove(up);
}

// Has to follow CL_MoveByKeys, because it adds to the moves that function assigns.
static void CL_MoveByMouse(user_command_t *cmd)
{
    float mx, my;
    int index = cl.mouseIndex;
    if (m_filter->integer)
    {
        mx = ((float)cl.mouseDx[0] + (float)cl.mouseDx[1]) * 0.5f;
        my = ((float)cl.mouseDy[0] + (float)cl.mouseDy[1]) * 0.5f;
    }
    else
    {
        mx = (float)cl.mouseDx[index];
        my = (float)cl.mouseDy[index];
    }
    // Switches to the other slot and empties it before any return, so new events gather there
    // while the old slot stays available for filtering.
    cl.mouseIndex ^= 1;
    cl.mouseDx[cl.mouseIndex] = 0;
    cl.mouseDy[cl.mouseIndex] = 0;
    // Counts per millisecond: a move of 30 by 40 in 10 ms gives 5. With sensitivity 5,
    // cl_mouseAccel 1 and the other factors at 1, the multiplier is 5 + 1 * 5 = 10.
    float rate = cl.frameMsec > 0 ? sqrtf(mx * mx + my * my) / cl.frameMsec : 0;
    float accel = cl.cgameSensitivity *
                  (cl_platformSensitivity->value * cl_sensitivity->value + cl_mouseAccel->value * rate);
    if (cl_showmouserate->integer && rate)
        Com_PrintMessage("%f : %f\n", rate, accel);
    mx *= accel;
    my *= accel;
    if (!mx && !my)
        return;
    bool strafing = in_buttons[BUTTON_STRAFE].active;
    if (strafing)
        cmd->rightMove = (int8_t)CL_ClampMove(cmd->rightMove + m_side->value * mx);
    else
        cl.viewangles[1] -= m_yaw->value * mx;
    if ((cl_mouseLook || cl_freelook->integer) && !strafing)
        cl.viewangles[0] += m_pitch->value * my;
    else
        cmd->forwardMove = (int8_t)CL_ClampMove(cmd->forwardMove - m_forward->value * my);
}

static void CL_MoveByJoystick(user_command_t *cmd)
{
    // Called for the walking bit; the returned speed is not needed because the axis values are
    // added directly.
    CL_MoveSpeed(cmd);
    float anglespeed = 0.001f * cl.frameMsec;
    if (in_buttons[BUTTON_SPEED].active)
        anglespeed *= cl_anglespeedkey->value;
    if (in_buttons[BUTTON_STRAFE].active)
        cmd->rightMove = (int8_t)CL_ClampMove((float)(cmd->rightMove + cl.joystickAxis[0]));
    else
        cl.viewangles[1] += anglespeed * cl_yawspeed->value * cl.joystickAxis[0];
    // Depends on the mlook button alone; unlike the mouse path, it does not consult cl_freelook.
    if (cl_mouseLook)
        cl.viewangles[0] += anglespeed * cl_pitchspeed->value * cl.joystickAxis[1];
    else
        cmd->forwardMove = (int8_t)CL_ClampMove((float)(cmd->forwardMove + cl.joystickAxis[1]));
    cmd->upMove = (int8_t)CL_ClampMove((float)(cmd->upMove + cl.joystickAxis[2]));
}

static int CL_AngleToShort(float angle)
{
    // Maps a full turn to 65536 steps and wraps: 90 gives 16384, -90 gives 49152 and 360 gives 0.
    return (int)(angle * 65536 / 360) & 0xffff;
}

static void CL_BuildCommand(user_command_t *cmd)
{
    float oldAngles[3] = {cl.viewangles[0], cl.viewangles[1], cl.viewangles[2]};
    CL_TurnByKeys();
    memset(cmd, 0, sizeof(*cmd));
    CL_SetButtonBits(cmd);
    CL_MoveByKeys(cmd);
    CL_MoveByMouse(cmd);
    CL_MoveByJoystick(cmd);
    // Limits the pitch change of one command to 90 degrees either way: from 10, a result of 120 is
    // brought back to 100.
    if (cl.viewangles[0] - oldAngles[0] > 90)
        cl.viewangles[0] = oldAngles[0] + 90;
    else if (oldAngles[0] - cl.viewangles[0] > 90)
        cl.viewangles[0] = oldAngles[0] - 90;
    cmd->weapon = (uint8_t)cl.cgameUserCmdValue;
    cmd->serverTime = cl.serverTime;
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = CL_AngleToShort(cl.viewangles[i]);
    if (cl_debugMove->integer == 1)
        SCR_DebugGraph(fabsf(cl.viewangles[1] - oldAngles[1]), 0);
    else if (cl_debugMove->integer == 2)
        SCR_DebugGraph(fabsf(cl.viewangles[0] - oldAngles[0]), 0);
}

void CL_QueueNewCommand()
{
    // Relies on the order of the state values: every state before CLS_PRIMED builds no command.
    if (cls.state < CLS_PRIMED)
        return;
    cl.frameMsec = com_frameClock - cl.oldFrameTime;
    // A long stall or a clock that went backwards counts as 200 ms, which bounds how far one
    // command can turn the view.
    if (cl.frameMsec > 200 || cl.frameMsec < 0)
        cl.frameMsec = 200;
    cl.oldFrameTime = com_frameClock;
    cl.cmdNumber++;
    // The mask makes cmds a ring, so a new command overwrites the oldest one.
    CL_BuildCommand(&cl.cmds[cl.cmdNumber & CL_CMD_MASK]);
}

static int32_t CL_AddClamped(int32_t a, int32_t b)
{
    // The sum is made in 64 bits so it cannot overflow before it is limited.
    int64_t sum = (int64_t)a + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

void CL_MouseMoveEvent(int dx, int dy)
{
    if (Key_GetCatcher() & KEYCATCH_UI)
        CL_UIMouseEvent(dx, dy);
    else if (Key_GetCatcher() & KEYCATCH_CGAME)
        CL_CGameMouseEvent(dx, dy);
    else
    {
        // Movements from the event queue (or a replayed journal) may be any size: the sum holds.
        cl.mouseDx[cl.mouseIndex] = CL_AddClamped(cl.mouseDx[cl.mouseIndex], dx);
        cl.mouseDy[cl.mouseIndex] = CL_AddClamped(cl.mouseDy[cl.mouseIndex], dy);
    }
}

void CL_JoystickEvent(int axis, int value)
{
    if (axis < 0 || axis >= 6)
        Com_RaiseError(ERR_DROP, "CL_JoystickEvent: bad axis %i", axis);
    // Stores the latest axis value instead of adding it up, so it applies to every command until
    // the next event. The error above has to leave this function, since nothing else stops a bad
    // axis from reaching the array.
    cl.joystickAxis[axis] = value;
}

// Registration and removal share this walk, so both cover the same names. The buffer is rewritten
// for each name, so a visitor cannot rely on the pointer after it returns.
static void CL_InputCommandNames(void (*visit)(const char *name, command_handler_t handler))
{
    char name[32];
    for (const button_name_t &entry : in_buttonNames)
    {
        name[0] = '+';
        strcpy(name + 1, entry.name);
        visit(name, IN_ButtonDownCommand);
        name[0] = '-';
        visit(name, IN_ButtonUpCommand);
    }
    visit("+mlook", IN_MLookDown);
    visit("-mlook", IN_MLookUp);
    visit("centerview", IN_CenterView);
}

static void CL_AddInputCommand(const char *name, command_handler_t handler)
{
    Cmd_AddCommand(name, handler);
}

static void CL_RemoveInputCommand(const char *name, command_handler_t)
{
    Cmd_UnregisterCommand(name);
}

void CL_RegisterInputCommands()
{
    // Starts with no button held, so a press left from an earlier run cannot carry over.
    memset(in_buttons, 0, sizeof(in_buttons));
    cl_mouseLook = 0;
    CL_InputCommandNames(CL_AddInputCommand);
    cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
    cl_debugMove = Cvar_Get("cl_debugMove", "0", 0);
}

void CL_RemoveInputCommands()
{
    CL_InputCommandNames(CL_RemoveInputCommand);
}
