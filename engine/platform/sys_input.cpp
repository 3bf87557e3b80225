// Input devices: the mouse's engage and release rules, button changes, joystick directions
// and MIDI notes turned into events. The SDL device access is in in_sdl_devices.cpp.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/in_devices.h"
#include "engine/platform/in_sdl_devices.h"
#include "engine/platform/vid_keys.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"

// Turns mouse, joystick and MIDI input into key and mouse events on the platform queue. Start-up
// reads the cvars and resets the shared state. A poll then runs the host and SDL devices first and
// afterwards engages or releases the mouse. Motion adds up between polls and leaves as one event,
// while buttons and directions are kept as bit masks of the last report, so that only changes
// become key events.
struct in_state_t
{
    bool mouseInitialised;
    bool mouseActive;
    bool appActive;
    int mouseButtons;
    int mouseDx, mouseDy;
    uint32_t joyButtons;
    uint32_t joyDirections;
};

static in_state_t in_state;

// These are null before start-up and after shutdown; a non-null in_mouse is what marks the devices
// as started.
static cvar_record_t *in_mouse;
static cvar_record_t *in_joystick;
static cvar_record_t *in_debugjoystick;
static cvar_record_t *joy_threshold;
static cvar_record_t *in_joyBallScale;
static cvar_record_t *in_midi;
static cvar_record_t *in_midichannel;

static void IN_QueueKey(int key, int down)
{
    // The one clock: the ring stamps events with time 0 by Sys_MsecClock.
    Sys_QueEvent(0, EV_KEY, key, down, 0, nullptr);
}

void IN_SetAppActive(int active)
{
    // Only the flag changes here; the mouse is released or engaged by the next IN_PollDevices.
    in_state.appActive = active != 0;
}

void IN_QueueMouseButtons(int buttons)
{
    if (!in_state.mouseInitialised)
        return;
    // Compares four button bits with the last report: going from 1 to 2 queues K_MOUSE1 up, then
    // K_MOUSE1 + 1 down.
    for (int i = 0; i < 4; i++)
    {
        int bit = 1 << i;
        if ((buttons & bit) != (in_state.mouseButtons & bit))
            IN_QueueKey(K_MOUSE1 + i, (buttons & bit) != 0);
    }
    in_state.mouseButtons = buttons;
}

void IN_AddMouseMotion(int dx, int dy)
{
    // Motion that arrives while the mouse is released is dropped, so it cannot turn the view
    // later.
    if (!in_state.mouseActive)
        return;
    in_state.mouseDx += dx;
    in_state.mouseDy += dy;
}

void IN_QueueWheelNotches(int notches)
{
    int key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    // A notch has no held state, so a press is followed at once by its release. -2 gives two such
    // pairs of K_MWHEELDOWN, and 0 gives none.
    for (int n = notches > 0 ? notches : -notches; n > 0; n--)
    {
        IN_QueueKey(key, 1);
        IN_QueueKey(key, 0);
    }
}

bool IN_MouseActive()
{
    return in_state.mouseActive;
}

static void IN_SetupMouse()
{
    in_state.mouseInitialised = false;
    if (!in_mouse->integer)
    {
        Com_PrintDeveloperMessage("Mouse control not active.\n");
        return;
    }
    // -1 still counts as an enabled mouse; 0 is the value that leaves it uninitialised.
    if (in_mouse->integer == -1)
        Com_PrintDeveloperMessage("Skipping check for DirectInput\n");
    in_state.mouseInitialised = true;
}

static void IN_EngageMouse()
{
    if (!in_state.mouseInitialised)
        return;
    if (!in_mouse->integer)
    {
        in_state.mouseActive = false;
        return;
    }
    // Runs on every poll with the mouse in use, so an engaged mouse must return here or its
    // gathered motion would be cleared before it is sent.
    if (in_state.mouseActive)
        return;
    in_state.mouseActive = true;
    in_state.mouseDx = in_state.mouseDy = 0;
    // The argument is true for in_mouse 1 alone; with -1 the cursor is instead centred again on
    // each poll by IN_QueueMouseMotion.
    IN_SdlCaptureMouse(in_mouse->integer == 1);
}

void IN_ReleaseMouse()
{
    if (!in_state.mouseInitialised || !in_state.mouseActive)
        return;
    in_state.mouseActive = false;
    in_state.mouseDx = in_state.mouseDy = 0;
    IN_SdlReleaseMouse();
}

static void IN_QueueMouseMotion()
{
    if (in_mouse->integer == -1)
        IN_SdlCentreCursor();
    if (in_state.mouseDx || in_state.mouseDy)
        Sys_QueEvent(0, EV_MOUSE, in_state.mouseDx, in_state.mouseDy, 0, nullptr);
    // Cleared once sent, otherwise the same movement would be repeated on the next poll.
    in_state.mouseDx = in_state.mouseDy = 0;
}

// ---- Joystick ----

// Keys of the 16 direction bits: four axes below and above, four unused, the hat.
static const int in_joyDirectionKeys[16] = {
    K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, 200, 201, 202, 203,
    204,         205,          206,       207,         208, 209, 210, 211,
};

struct in_hat_bit_t
{
    uint32_t angle;
    int bit;
};

// Angles are matched exactly, so a hat value between two entries, such as 4500, sets no direction.
static const in_hat_bit_t in_hatBits[] = {{0, 12}, {18000, 13}, {9000, 14}, {27000, 15}};

static float IN_JoyAxisFraction(uint32_t raw)
{
    // Maps raw values centred on 32768 to -1..1: 0 gives -1, 32768 gives 0 and 49152 gives 0.5.
    float f = ((float)raw - 32768.0f) / 32768.0f;
    return f < -1 ? -1 : f > 1 ? 1 : f;
}

void IN_ResetJoystickState()
{
    // Forgets held buttons without queuing releases, so one still held counts as a new press in
    // the next report.
    in_state.joyButtons = 0;
    in_state.joyDirections = 0;
}

void IN_TranslateJoystick(const in_joystick_state_t *state)
{
    float threshold = joy_threshold ? joy_threshold->value : 0.15f;
    if (in_debugjoystick && in_debugjoystick->integer)
        Com_PrintMessage("%8x %5i %5.2f %5.2f %5.2f %5.2f %6i %6i\n", state->buttons, (int)state->hat - 32768,
                         IN_JoyAxisFraction(state->axes[0]), IN_JoyAxisFraction(state->axes[1]),
                         IN_JoyAxisFraction(state->axes[2]), IN_JoyAxisFraction(state->axes[3]),
                         (int)state->axes[4] - 32768, (int)state->axes[5] - 32768);

    // The limit of 32 matches the width of the mask; a larger shift would be undefined.
    for (int i = 0; i < state->buttonCount && i < 32; i++)
    {
        uint32_t bit = 1u << i;
        if ((state->buttons & bit) != (in_state.joyButtons & bit))
            IN_QueueKey(K_JOY1 + i, (state->buttons & bit) != 0);
    }
    in_state.joyButtons = state->buttons;

    uint32_t directions = 0;
    for (int i = 0; i < 4 && i < state->axisCount; i++)
    {
        // Axis i owns bits 2i and 2i + 1. With threshold 0.15, axis 1 at raw 26214 is about -0.2
        // and sets bit 2, K_UPARROW. A value exactly at the threshold sets neither bit.
        float f = IN_JoyAxisFraction(state->axes[i]);
        if (f < -threshold)
            directions |= 1u << (2 * i);
        if (f > threshold)
            directions |= 1u << (2 * i + 1);
    }
    if (state->hasHat && state->hat != 65535)
        for (const in_hat_bit_t &hat : in_hatBits)
            if (state->hat == hat.angle)
                directions |= 1u << hat.bit;
    // The exclusive or picks the changed bits. Swinging axis 0 from low to high releases
    // K_LEFTARROW before pressing K_RIGHTARROW.
    for (int bit = 0; bit < 16; bit++)
        if ((directions ^ in_state.joyDirections) & (1u << bit))
            IN_QueueKey(in_joyDirectionKeys[bit], (directions >> bit) & 1);
    in_state.joyDirections = directions;

    if (state->axisCount >= 6 && in_joyBallScale)
    {
        // Unlike the directions, this is sent for every report while an axis is off centre. The
        // cast drops fractions: at scale 0.02 an offset of 1000 moves 20, and one of 40 moves
        // nothing.
        int dx = (int)(((float)state->axes[4] - 32768.0f) * in_joyBallScale->value);
        int dy = (int)(((float)state->axes[5] - 32768.0f) * in_joyBallScale->value);
        if (dx || dy)
            Sys_QueEvent(0, EV_MOUSE, dx, dy, 0, nullptr);
    }
}

// ---- MIDI ----

constexpr int MIDI_FIRST_NOTE = 60;
constexpr int MIDI_LAST_NOTE = 98;

void IN_TranslateMidi(uint8_t status, uint8_t note, uint8_t velocity)
{
    // The low four bits count channels from 0 while the cvar counts from 1, so status 0x90 is
    // channel 1.
    int channel = (status & 0x0f) + 1;
    if (!in_midichannel || channel != in_midichannel->integer)
        return;
    if (note < MIDI_FIRST_NOTE || note > MIDI_LAST_NOTE)
        return;
    // Notes map to consecutive keys: 60 is K_AUX1 and 98 is K_AUX1 + 38.
    int key = K_AUX1 + note - MIDI_FIRST_NOTE;
    // In MIDI a note-on with velocity 0 means the note was released, so it queues a key up.
    if ((status & 0xf0) == 0x90)
        IN_QueueKey(key, velocity != 0);
    else if ((status & 0xf0) == 0x80)
        IN_QueueKey(key, 0);
}

static void IN_PrintMidiInfo()
{
    Com_PrintMessage("\nMIDI control:       %s\n", in_midi->integer ? "enabled" : "disabled");
    Com_PrintMessage("port:               %d\n", Cvar_IntValue("in_midiport"));
    Com_PrintMessage("channel:            %d\n", in_midichannel->integer);
    Com_PrintMessage("current device:     %d\n", Cvar_IntValue("in_mididevice"));
    IN_SdlPrintMidiDevices(Cvar_IntValue("in_mididevice"));
}

// ---- Start-up, polling, shutdown ----

void IN_StartupDevices()
{
    in_mouse = Cvar_Get("in_mouse", "-1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Get("in_wheelAlternate", "0", CVAR_ARCHIVE);
    in_joystick = Cvar_Get("in_joystick", "0", CVAR_ARCHIVE | CVAR_LATCH);
    in_joyBallScale = Cvar_Get("in_joyBallScale", "0.02", CVAR_ARCHIVE);
    in_debugjoystick = Cvar_Get("in_debugjoystick", "0", CVAR_CHEAT);
    joy_threshold = Cvar_Get("joy_threshold", "0.15", CVAR_ARCHIVE);
    in_midi = Cvar_Get("in_midi", "0", CVAR_ARCHIVE);
    Cvar_Get("in_midiport", "1", CVAR_ARCHIVE);
    in_midichannel = Cvar_Get("in_midichannel", "1", CVAR_ARCHIVE);
    Cvar_Get("in_mididevice", "0", CVAR_ARCHIVE);
    Cmd_UnregisterCommand("midiinfo"); // a start-up without shutdown keeps one command
    Cmd_AddCommand("midiinfo", IN_PrintMidiInfo);

    Com_PrintDeveloperMessage("\n------- Input Initialization -------\n");
    in_state = in_state_t{};
    in_state.appActive = true;
    IN_SetupMouse();
    IN_ResetJoystickState();
    if (!in_joystick->integer)
        Com_PrintDeveloperMessage("Joystick is not active.\n");
    else
        IN_SdlOpenJoystick();
    if (in_midi->integer)
        IN_SdlOpenMidi(Cvar_IntValue("in_mididevice"));
    Com_PrintDeveloperMessage("------------------------------------\n");
    // The values have just been applied, so from here the flags stand for later changes.
    in_mouse->modified = false;
    in_joystick->modified = false;
    Sys_Host()->inputStartup();
}

void IN_ShutdownDevices()
{
    // Must come before the state is cleared, because IN_ReleaseMouse does nothing once mouseActive
    // is false.
    if (in_mouse)
        IN_ReleaseMouse();
    IN_SdlCloseDevices();
    Cmd_UnregisterCommand("midiinfo");
    in_state = in_state_t{};
    // The records go with the cvar table; nothing may read them before the next start-up.
    in_mouse = in_joystick = in_debugjoystick = joy_threshold = in_joyBallScale = nullptr;
    in_midi = in_midichannel = nullptr;
    Sys_Host()->inputShutdown();
}

void IN_PollDevices()
{
    Sys_Host()->inputPoll();
    if (!in_mouse)
        return; // not started
    // Placed before the mouse test so that the other devices are polled even with in_mouse 0.
    IN_SdlPollDevices();
    if (!in_state.mouseInitialised)
        return;
    // An open console outside fullscreen gives the cursor back to the desktop; in fullscreen the
    // mouse stays engaged. KeyCatcher may be unset, hence the null test.
    bool consoleInWindow = (sys_client.KeyCatcher && (sys_client.KeyCatcher() & KEYCATCH_CONSOLE)) &&
                           !Cvar_IntValue("r_fullscreen");
    if (consoleInWindow || !in_state.appActive)
    {
        IN_ReleaseMouse();
        return;
    }
    // Engaging comes first because it clears old motion, so the poll that captures the mouse sends
    // no stale jump.
    IN_EngageMouse();
    IN_QueueMouseMotion();
}
