// The input devices' access on Linux: the mouse and joystick through SDL, MIDI through the
// ALSA sequencer. Every call is a no-op where the device or SDL's subsystem is missing.
#pragma once

// Captures the mouse to the game window: raw relative motion, or a hidden, grabbed cursor.
void IN_SdlCaptureMouse(bool relative);
void IN_SdlReleaseMouse();
// Puts the captured cursor back at the window centre, dropping the motion that causes.
void IN_SdlCentreCursor();
void IN_SdlOpenJoystick();
void IN_SdlOpenMidi(int device);
// Lists the MIDI input ports for midiinfo, marking the chosen one.
void IN_SdlPrintMidiDevices(int current);
// Reads the joystick and the waiting MIDI events without blocking.
void IN_SdlPollDevices();
void IN_SdlCloseDevices();

// A sequencer event as a MIDI channel message (note on and off; others are ignored).
struct snd_seq_event;
void IN_TranslateSequencerEvent(const snd_seq_event *event);
