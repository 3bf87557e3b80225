// The game window's messages: SDL window, keyboard, text and wheel events become engine
// events and commands.
#pragma once

union SDL_Event;

// Handles one event of the host's pump (SDL has one game window; other kinds are ignored).
void VID_HandleSdlEvent(const SDL_Event *event);
// Forgets the alternating wheel state (tests).
void VID_ResetWindowState();
