// Key numbers of the name table that the client's key routing and edit lines test.
#pragma once

enum
{
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_INS = 139,
    K_DEL = 140,
    K_PGDN = 141,
    K_PGUP = 142,
    K_HOME = 143,
    K_END = 144,
    K_KP_UPARROW = 161,
    K_KP_DOWNARROW = 167,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_MOUSE1 = 178,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
};
