// The input devices' access on Linux: SDL's mouse capture and joystick, the ALSA sequencer
// for MIDI, all polled on the main thread without blocking.
#include "engine/platform/in_sdl_devices.h"
#include "engine/platform/in_devices.h"
#include "engine/core/print.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cstring>

// Connects SDL's mouse and joystick and the ALSA sequencer to the engine's input translation. Each
// poll reads the joystick into a fresh snapshot and drains the waiting MIDI events, then hands
// both to the IN_Translate functions, which turn them into key changes. The joystick and sequencer
// handles are the shared state: null means closed, and the poll then skips that device. The mouse
// functions keep no state here and look up the game window on each call.
static SDL_Window *IN_GameWindow()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    if (SDL_Window *focus = SDL_GetKeyboardFocus())
        return focus;
    // SDL numbers windows from 1, so this is the first window created, used while no window has
    // the keyboard. The result is null when that window is gone.
    return SDL_GetWindowFromID(1);
}

void IN_SdlCaptureMouse(bool relative)
{
    SDL_Window *window = IN_GameWindow();
    if (!window)
        return;
    // With relative false SDL's current mode stays as it is, so going from relative motion to a
    // plain grabbed cursor needs IN_SdlReleaseMouse in between.
    if (relative)
        SDL_SetRelativeMouseMode(SDL_TRUE);
    SDL_SetWindowGrab(window, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
}

void IN_SdlReleaseMouse()
{
    SDL_Window *window = IN_GameWindow();
    if (!window)
        return;
    // Undoes both kinds of capture, so the caller need not remember which one was in use.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_SetWindowGrab(window, SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
}

void IN_SdlCentreCursor()
{
    SDL_Window *window = IN_GameWindow();
    if (!window)
        return;
    int width, height;
    SDL_GetWindowSize(window, &width, &height);
    // The flush after the warp drops every queued motion event, so the user's own motion must have
    // been read before this call.
    SDL_WarpMouseInWindow(window, width / 2, height / 2);
    SDL_FlushEvent(SDL_MOUSEMOTION); // the warp's own motion is no movement of the user's
}

// ---- Joystick ----

static SDL_Joystick *in_joystickDevice;

void IN_SdlOpenJoystick()
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
    {
        Com_PrintDeveloperMessage("joystick not found -- driver not present\n");
        return;
    }
    int count = SDL_NumJoysticks();
    if (count <= 0)
    {
        Com_PrintDeveloperMessage("joystick not found -- driver not present\n");
        return;
    }
    // Takes the first device that opens. A joystick that is already open ends the loop at once, so
    // a repeated call keeps it.
    for (int i = 0; i < count && !in_joystickDevice; i++)
        in_joystickDevice = SDL_JoystickOpen(i);
    if (!in_joystickDevice)
    {
        Com_PrintDeveloperMessage("joystick not found -- no valid joysticks (%x)\n", 0u);
        return;
    }
    int buttons = SDL_JoystickNumButtons(in_joystickDevice);
    int axes = SDL_JoystickNumAxes(in_joystickDevice);
    Com_PrintDeveloperMessage("Joystick found.\n");
    Com_PrintDeveloperMessage("Pname: %s\n", SDL_JoystickName(in_joystickDevice));
    Com_PrintDeveloperMessage("Numbuttons: %i / %i\n", buttons, 32);
    Com_PrintDeveloperMessage("Axis: %i / %i\n", axes, 6);
    Com_PrintDeveloperMessage(SDL_JoystickNumHats(in_joystickDevice) > 0 ? "HASPOV\n" : "no POV\n");
    // The first poll then compares against an empty state and not against what an earlier device
    // had pressed.
    IN_ResetJoystickState();
}

struct in_hat_angle_t
{
    Uint8 sdl;
    uint32_t angle;
};

// Angles run clockwise from up in hundredths of a degree, so right-up at 45 degrees is 4500. SDL
// reports a diagonal as two direction bits together, which is why diagonals have rows of their
// own.
static const in_hat_angle_t in_hatAngles[] = {
    {SDL_HAT_UP, 0},       {SDL_HAT_RIGHTUP, 4500},   {SDL_HAT_RIGHT, 9000}, {SDL_HAT_RIGHTDOWN, 13500},
    {SDL_HAT_DOWN, 18000}, {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000}, {SDL_HAT_LEFTUP, 31500},
};

static void IN_PollJoystick()
{
    if (!in_joystickDevice)
        return;
    // Refreshes SDL's stored joystick state; the getters below only read that state.
    SDL_JoystickUpdate();
    in_joystick_state_t state = {};
    state.axisCount = SDL_JoystickNumAxes(in_joystickDevice);
    // The snapshot has room for six axes; further ones are ignored.
    if (state.axisCount > 6)
        state.axisCount = 6;
    // SDL's signed range -32768 to 32767 becomes 0 to 65535, so a resting axis at 0 reads 32768.
    for (int i = 0; i < state.axisCount; i++)
        state.axes[i] = (uint32_t)(SDL_JoystickGetAxis(in_joystickDevice, i) + 32768);
    state.hasHat = SDL_JoystickNumHats(in_joystickDevice) > 0;
    // A centred hat matches no row of the table and keeps this value.
    state.hat = 65535;
    if (state.hasHat)
    {
        Uint8 hat = SDL_JoystickGetHat(in_joystickDevice, 0);
        for (const in_hat_angle_t &entry : in_hatAngles)
            if (entry.sdl == hat)
                state.hat = entry.angle;
    }
    state.buttonCount = SDL_JoystickNumButtons(in_joystickDevice);
    // One bit per button in a 32-bit mask; a shift by 32 or more would be undefined.
    if (state.buttonCount > 32)
        state.buttonCount = 32;
    for (int i = 0; i < state.buttonCount; i++)
        if (SDL_JoystickGetButton(in_joystickDevice, i))
            state.buttons |= 1u << i;
    IN_TranslateJoystick(&state);
}

// ---- MIDI through the ALSA sequencer ----

constexpr int MAX_MIDI_DEVICES = 8;

// A client and port number together address one sequencer port; the name is cut to 63 characters.
struct in_midi_device_t
{
    int client, port;
    char name[64];
};

static snd_seq_t *in_sequencer;
static in_midi_device_t in_midiDevices[MAX_MIDI_DEVICES];
static int in_midiDeviceCount;

static void IN_SilentAlsaError(const char *, int, const char *, int, const char *, ...) {}

// Ports other programs can be read from (keyboards, other sequencer clients).
static void IN_ListMidiPorts(snd_seq_t *sequencer)
{
    in_midiDeviceCount = 0;
    snd_seq_client_info_t *client;
    snd_seq_port_info_t *port;
    // The info records live on this function's stack and need no freeing.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The queries move on from the number stored in the record, so -1 starts before the first
    // client; the port query below works the same way.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0)
    {
        int id = snd_seq_client_info_get_client(client);
        if (id == snd_seq_client_id(sequencer))
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer, port) >= 0)
        {
            // Both bits are required: the port must be readable and must also accept
            // subscriptions, which is how IN_SdlOpenMidi connects to it.
            unsigned want = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((snd_seq_port_info_get_capability(port) & want) != want)
                continue;
            if (in_midiDeviceCount == MAX_MIDI_DEVICES)
                return;
            in_midi_device_t *device = &in_midiDevices[in_midiDeviceCount++];
            device->client = id;
            device->port = snd_seq_port_info_get_port(port);
            snprintf(device->name, sizeof(device->name), "%s", snd_seq_port_info_get_name(port));
        }
    }
}

void IN_SdlOpenMidi(int device)
{
    // The library's own complaints about a missing sequencer stay quiet; ours follows.
    snd_lib_error_set_handler(IN_SilentAlsaError);
    snd_seq_t *sequencer = nullptr;
    // Non-blocking mode lets IN_PollMidi stop at an empty queue without holding up the main
    // thread.
    bool opened = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) >= 0;
    if (opened)
    {
        snd_seq_set_client_name(sequencer, "Gravlund");
        IN_ListMidiPorts(sequencer);
        int own = snd_seq_create_simple_port(sequencer, "input",
                                             SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                             SND_SEQ_PORT_TYPE_APPLICATION);
        // The index refers to the list just built, so it is checked against the new count before
        // the entry is used.
        opened = own >= 0 && device >= 0 && device < in_midiDeviceCount &&
                 snd_seq_connect_from(sequencer, own, in_midiDevices[device].client,
                                      in_midiDevices[device].port) >= 0;
    }
    if (!opened)
    {
        const char *name = device >= 0 && device < in_midiDeviceCount ? in_midiDevices[device].name : "";
        Com_PrintDeveloperMessage("WARNING: could not open MIDI device %d: '%s'\n", device, name);
        // Closing the client also removes the input port created on it.
        if (sequencer)
            snd_seq_close(sequencer);
        return;
    }
    // Stored only once the connection stands, so the poll never reads a half-opened sequencer.
    in_sequencer = sequencer;
}

// Prints the list gathered by the last IN_SdlOpenMidi; before that, or after closing, the count is
// 0.
void IN_SdlPrintMidiDevices(int current)
{
    Com_PrintMessage("number of devices:  %d\n", in_midiDeviceCount);
    for (int i = 0; i < in_midiDeviceCount; i++)
    {
        Com_PrintMessage("%s", i == current ? "***" : "...");
        Com_PrintMessage("device %2d:       %s\n", i, in_midiDevices[i].name);
        // The two ID lines carry the ALSA client and port numbers.
        Com_PrintMessage("...manufacturer ID: 0x%hx\n", (unsigned short)in_midiDevices[i].client);
        Com_PrintMessage("...product ID:      0x%hx\n", (unsigned short)in_midiDevices[i].port);
        Com_PrintMessage("\n");
    }
}

void IN_TranslateSequencerEvent(const snd_seq_event *event)
{
    // Rebuilds the MIDI status byte from message kind and channel: note on for channel 2 gives
    // 0x92, note off gives 0x82.
    if (event->type == SND_SEQ_EVENT_NOTEON)
        IN_TranslateMidi((uint8_t)(0x90 | (event->data.note.channel & 0x0f)), event->data.note.note,
                         event->data.note.velocity);
    else if (event->type == SND_SEQ_EVENT_NOTEOFF)
        IN_TranslateMidi((uint8_t)(0x80 | (event->data.note.channel & 0x0f)), event->data.note.note, 0);
}

static void IN_PollMidi()
{
    if (!in_sequencer)
        return;
    snd_seq_event_t *event = nullptr;
    // Reads until the queue is empty, which a non-blocking sequencer reports as a negative result.
    // Events sit in the sequencer's own buffer, so each is translated before the next read.
    while (snd_seq_event_input(in_sequencer, &event) >= 0 && event)
        IN_TranslateSequencerEvent(event);
}

void IN_SdlPollDevices()
{
    IN_PollJoystick();
    IN_PollMidi();
}

void IN_SdlCloseDevices()
{
    if (in_joystickDevice)
        SDL_JoystickClose(in_joystickDevice);
    // Null handles turn later polls into no-ops and let the joystick be opened again.
    in_joystickDevice = nullptr;
    if (in_sequencer)
        snd_seq_close(in_sequencer);
    in_sequencer = nullptr;
    in_midiDeviceCount = 0;
}
