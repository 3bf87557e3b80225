// Input devices inside the platform layer: what the game window hands to them, and the
// translation steps tests drive directly.
#pragma once
#include <cstdint>

// The game window became active or inactive (the mouse follows on the next poll).
void IN_SetAppActive(int active);
// Mouse buttons as bits (1 left, 2 right, 4 middle, 8 fourth): changes become MOUSE1-MOUSE4.
void IN_QueueMouseButtons(int buttons);
// Relative motion the window saw since the last poll; summed into one event per frame.
void IN_AddMouseMotion(int dx, int dy);
void IN_ReleaseMouse();
// Whether the mouse is engaged (captured, its motion taken).
bool IN_MouseActive();
// A press and a release of each wheel notch (positive: up).
void IN_QueueWheelNotches(int notches);

// Joystick state of one poll: axes as 0-65535 (centre 32768), the hat in hundredths of a
// degree (65535 centred), the button bits.
struct in_joystick_state_t
{
    int axisCount;
    uint32_t axes[6]; // X, Y, Z, R, U, V
    bool hasHat;
    uint32_t hat;
    int buttonCount;
    uint32_t buttons;
};
// Queues the key changes against the previous poll's state.
void IN_TranslateJoystick(const in_joystick_state_t *state);
// Forgets the previous joystick buttons and directions.
void IN_ResetJoystickState();

// One MIDI channel message: note on (0x9n) and off (0x8n) of notes 60-98 on in_midichannel.
void IN_TranslateMidi(uint8_t status, uint8_t note, uint8_t velocity);
