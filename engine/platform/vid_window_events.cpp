// The game window's message handling on SDL: keys through the scan-code table, characters
// with the control codes a text field never reports, the wheel, activation, moves, close.
#include "engine/platform/vid_window_events.h"
#include "engine/platform/in_devices.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "engine/platform/vid_keys.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"

#include <SDL.h>

// Turns each SDL event into engine key and character events, input-layer calls or console
// commands. VID_HandleSdlEvent is the entry: it makes sure the window's cvars exist, then hands
// the event to the handler for its kind. A key press can yield both a key event and a control
// character, while printable characters come only from SDL's text input. Focus and minimise
// changes all pass through VID_AppActivate, which keeps sys_state and the input layer in step.
// Video restarts and quitting are appended to the command buffer and not carried out inside the
// handler.
constexpr int WHEEL_DELTA = 120; // one notch

// The down value of the next alternating wheel event; it starts at 1 so that the first notch is a
// press.
static int vid_wheelAlternateDown = 1;
static int vid_wheelRemainder; // parts of a notch (fine-grained wheels)

void VID_ResetWindowState()
{
    vid_wheelAlternateDown = 1;
    vid_wheelRemainder = 0;
}

// Called before each event is dispatched, because the handlers read these cvars and the move
// handler uses the records it looks up without a null test.
static void VID_RegisterWindowCvars()
{
    Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
    Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
    Cvar_Get("r_fullscreen", "1", CVAR_ARCHIVE);
    Cvar_Get("win_fastModeChange", "1", CVAR_ARCHIVE);
}

// Every event takes time 0, the one clock, never the window system's stamps.
static void VID_QueueKey(int key, int down)
{
    Sys_QueEvent(0, EV_KEY, key, down, 0, nullptr);
}

static void VID_QueueChar(int character)
{
    Sys_QueEvent(0, EV_CHAR, character, 0, 0, nullptr);
}

// Activation and minimising: releases keys, moves the input layer, restarts video if asked.
static void VID_AppActivate(int minimised, int active)
{
    int wasMinimised = sys_state.minimised;
    sys_state.minimised = minimised;
    Com_PrintDeveloperMessage("VID_AppActivate: %i\n", active);
    // Keys held at the switch are let go here, since their release may go to another window and
    // would leave them stuck down.
    if (sys_client.ReleaseAllKeys)
        sys_client.ReleaseAllKeys();
    // Focus alone is not enough: a window that is still minimised takes the inactive path below,
    // which also releases the mouse.
    if (active && !minimised)
    {
        sys_state.active = 1;
        IN_SetAppActive(1);
        // SDL puts a full-screen window back into its mode itself; a slow mode change
        // asks for the whole video restart.
        if (Cvar_IntValue("r_fullscreen") && wasMinimised && !Cvar_IntValue("win_fastModeChange"))
            Cbuf_ExecuteText(EXEC_APPEND, "vid_restart\n");
        return;
    }
    sys_state.active = 0;
    IN_SetAppActive(0);
    IN_ReleaseMouse();
}

// The control codes a character message carries along with the text.
static int VID_ControlCharacter(const SDL_KeyboardEvent *key)
{
    switch (key->keysym.sym)
    {
    case SDLK_BACKSPACE:
        return 8;
    case SDLK_TAB:
        return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return 13;
    case SDLK_ESCAPE:
        return 27;
    default:
        break;
    }
    // Ctrl with a letter gives codes 1 to 26, so Ctrl+C is 'c' - 'a' + 1 = 3.
    if ((key->keysym.mod & KMOD_CTRL) && key->keysym.sym >= SDLK_a && key->keysym.sym <= SDLK_z)
        return key->keysym.sym - SDLK_a + 1;
    return 0;
}

static void VID_HandleKeyDown(const SDL_KeyboardEvent *key)
{
    // Alt+Enter switches between full screen and window. The early return keeps this press from
    // reaching the game or console as Enter. The test is on the main Return scan code, so keypad
    // Enter with Alt is handled as a normal key.
    if (key->keysym.scancode == SDL_SCANCODE_RETURN && (key->keysym.mod & KMOD_ALT))
    {
        cvar_record_t *fullscreen = Cvar_FindRecord("r_fullscreen");
        if (fullscreen)
        {
            Cvar_ForceSet("r_fullscreen", fullscreen->integer ? "0" : "1");
            Cbuf_ExecuteText(EXEC_APPEND, "vid_restart\n");
        }
        return;
    }
    // The key event goes in before its control character. SDL's repeat flag is not tested, so a
    // held key queues further presses.
    VID_QueueKey(VID_ScanToKey(VID_SdlScanParameter(key->keysym.scancode)), 1);
    if (int control = VID_ControlCharacter(key))
        VID_QueueChar(control);
}

// Characters from text input: UTF-8 decoded, those beyond one byte's range left out.
static void VID_HandleText(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;
    while (*p)
    {
        int code = *p++;
        // The lead byte tells how many continuation bytes follow, and the mask below strips its
        // length marks. For 0xC3 0xA9, extra is 1, the lead leaves 3, and (3 << 6) | 0x29 gives
        // 233.
        int extra = code >= 0xf0 ? 3 : code >= 0xe0 ? 2 : code >= 0xc0 ? 1 : 0;
        if (extra)
            code &= 0x3f >> extra;
        // The terminating zero is no continuation byte, so a sequence cut short stops here with
        // extra still above 0 and is dropped.
        for (; extra && (*p & 0xc0) == 0x80; extra--)
            code = (code << 6) | (*p++ & 0x3f);
        // Control codes and 127 are left out because VID_HandleKeyDown already queues the control
        // characters; the euro sign, 8364, is beyond one byte.
        if (!extra && code < 256 && code >= 32 && code != 127)
            VID_QueueChar(code);
    }
}

static void VID_HandleWheel(const SDL_MouseWheelEvent *wheel)
{
    bool consoleInWindow = !Cvar_IntValue("r_fullscreen") &&
                           (sys_client.KeyCatcher && (sys_client.KeyCatcher() & KEYCATCH_CONSOLE));
    // SDL's y counts notches, so y = 2 gives 240 and two notches; a flipped (natural scrolling)
    // wheel has its sign turned back.
    int delta = wheel->y * WHEEL_DELTA;
    if (wheel->direction == SDL_MOUSEWHEEL_FLIPPED)
        delta = -delta;
    vid_wheelRemainder += delta;
    int notches = vid_wheelRemainder / WHEEL_DELTA;
    vid_wheelRemainder -= notches * WHEEL_DELTA;
    if (Cvar_IntValue("in_mouse") == 1 && !consoleInWindow)
    {
        // The raw mouse reads the wheel as a device: always a press and a release.
        IN_QueueWheelNotches(notches);
        return;
    }
    if (!Cvar_IntValue("in_wheelAlternate"))
    {
        IN_QueueWheelNotches(notches);
        return;
    }
    int key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    // Each notch queues one event, not a pair, and the state carries over to the next call: three
    // notches from the start send 1, 0, 1 and the fourth sends 0.
    for (int n = notches > 0 ? notches : -notches; n > 0; n--)
    {
        VID_QueueKey(key, vid_wheelAlternateDown);
        vid_wheelAlternateDown ^= 1;
    }
}

static int VID_MouseButtonBit(int button)
{
    switch (button)
    {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 4;
    case SDL_BUTTON_X1:
        return 8;
    default:
        return 0;
    }
}

// Buttons held now, one bit each. The input layer gets the whole mask on every change: left and
// right held is 3, and releasing left leaves 2.
static int vid_mouseButtons;

static void VID_HandleWindowEvent(const SDL_WindowEvent *window)
{
    switch (window->event)
    {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        VID_AppActivate(sys_state.minimised, 1);
        SNDDMA_ReassertFocus();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        VID_AppActivate(sys_state.minimised, 0);
        SNDDMA_ReassertFocus();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        VID_AppActivate(1, 0);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        // Restoring clears only the minimised state. Minimising has set active to 0, so activation
        // waits for the focus event.
        VID_AppActivate(0, sys_state.active);
        break;
    case SDL_WINDOWEVENT_MOVED:
        // Full-screen positions are not stored, which keeps the archived window position for the
        // return to windowed mode.
        if (Cvar_IntValue("r_fullscreen"))
            break;
        Cvar_SetNumber("vid_xpos", (float)window->data1);
        Cvar_SetNumber("vid_ypos", (float)window->data2);
        // The values were read from the window itself, so they must not look like a setting
        // someone changed.
        Cvar_FindRecord("vid_xpos")->modified = false;
        Cvar_FindRecord("vid_ypos")->modified = false;
        if (sys_state.active)
            IN_SetAppActive(1);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
        break;
    default:
        break;
    }
}

void VID_HandleSdlEvent(const SDL_Event *event)
{
    VID_RegisterWindowCvars();
    switch (event->type)
    {
    case SDL_KEYDOWN:
        VID_HandleKeyDown(&event->key);
        break;
    case SDL_KEYUP:
        // Uses the same mapping as the press, so both carry the same key number.
        VID_QueueKey(VID_ScanToKey(VID_SdlScanParameter(event->key.keysym.scancode)), 0);
        break;
    case SDL_TEXTINPUT:
        VID_HandleText(event->text.text);
        break;
    case SDL_MOUSEWHEEL:
        VID_HandleWheel(&event->wheel);
        break;
    case SDL_MOUSEMOTION:
        IN_AddMouseMotion(event->motion.xrel, event->motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
        vid_mouseButtons |= VID_MouseButtonBit(event->button.button);
        IN_QueueMouseButtons(vid_mouseButtons);
        break;
    case SDL_MOUSEBUTTONUP:
        vid_mouseButtons &= ~VID_MouseButtonBit(event->button.button);
        IN_QueueMouseButtons(vid_mouseButtons);
        break;
    case SDL_WINDOWEVENT:
        VID_HandleWindowEvent(&event->window);
        break;
    default:
        break;
    }
}
