// Key numbers of the game window: the set-1 scan-code table and the map from SDL keys to it.
#pragma once

// Key numbers the platform layer produces (the engine's key-name table gives their names).
enum
{
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_BACKSPACE = 127,
    K_PAUSE = 131,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_MOUSE1 = 178,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
    K_JOY1 = 185,
    K_AUX1 = 217,
};

// A key message's parameter: the scan code in bits 16-23, the extended-key flag in bit 24.
constexpr int VID_SCAN_SHIFT = 16;
constexpr int VID_EXTENDED_FLAG = 1 << 24;

// The key number of a key message's parameter (0: no key).
int VID_ScanToKey(int parameter);
// The key message parameter of an SDL scan code (0 when the key has no set-1 code).
int VID_SdlScanParameter(int sdlScancode);
