// The game window's messages: SDL window, keyboard, text and wheel events become engine
// events and commands.
#pragma once

union SDL_Event;

// Handles one event of the host's pump (SDL has one game window; other kinds are ignored).
void VID_HandleSdlEvent(const SDL_Event *event);
// Activation and minimising: releases keys, moves the input layer, restarts video if asked.
void VID_AppActivate(int minimised, int active);
// Task switching cannot be blocked from an SDL window; the calls keep their place.
void VID_BlockAltTab();
void VID_UnblockAltTab();
// Forgets the alternating wheel state (tests).
void VID_ResetWindowState();
