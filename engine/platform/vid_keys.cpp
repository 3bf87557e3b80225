// The scan-code table, its extended-key step, and SDL's scan codes as set-1 codes.
#include "engine/platform/vid_keys.h"

#include <SDL.h>

// Set-1 scan code to key number; 0 means no key.
static const unsigned char vid_scanToKey[128] = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7',  '8', '9', '0',  '-', '=', 127, 9,   // 0x00
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o',  'p', '[', ']',  13,  137, 'a', 's', // 0x10
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 138, '\\', 'z', 'x', 'c', 'v', // 0x20
    'b', 'n', 'm', ',', '.', '/', 138, '*', 136,  ' ', 129, 145,  146, 147, 148, 149, // 0x30
    150, 151, 152, 153, 154, 131, 0,   143, 132,  142, 173, 134,  164, 135, 174, 144, // 0x40
    133, 141, 139, 140, 0,   0,   0,   155, 156,                                      // 0x50
};

// One replacement in a swap list: key number from, as read out of vid_scanToKey, becomes key
// number to.
struct vid_key_swap_t
{
    unsigned char from, to;
};

// The extended flag picks the keypad Enter, slash and NumLock.
static const vid_key_swap_t vid_extendedKeys[] = {{13, 169}, {'/', 172}, {131, 175}};
// Without it the cursor keys are the keypad's own.
static const vid_key_swap_t vid_keypadKeys[] = {
    {132, 161}, {133, 167}, {134, 163}, {135, 165}, {139, 170},
    {140, 171}, {141, 168}, {142, 162}, {143, 160}, {144, 166},
};

// Searches the list in order and returns the first match's replacement, or the key unchanged. N
// comes from the array itself, so a list can grow without a count to update. The result is not
// looked up again, so replacements do not chain.
template <int N> static int VID_SwapKey(const vid_key_swap_t (&swaps)[N], int key)
{
    for (const vid_key_swap_t &swap : swaps)
        if (swap.from == key)
            return swap.to;
    return key;
}

// Reads the scan code from bits 16-23, looks up its key, then applies one of the two swap lists
// according to bit 24. For example 0x00480000 finds 132 and, without the flag, becomes the
// keypad's 161, while 0x01480000 stays 132, K_UPARROW.
int VID_ScanToKey(int parameter)
{
    int scan = (parameter >> VID_SCAN_SHIFT) & 0xff;
    // The mask leaves 0 to 255, but the table has only 128 entries. Entries without an initialiser
    // are 0, so they too mean no key.
    if (scan > 127)
        return 0;
    int key = vid_scanToKey[scan];
    // Both lists are needed because set 1 shares codes between keys: 0x45 gives 131, which stays
    // K_PAUSE without the flag and becomes 175 with it.
    if (parameter & VID_EXTENDED_FLAG)
        return VID_SwapKey(vid_extendedKeys, key);
    return VID_SwapKey(vid_keypadKeys, key);
}

// One row of the SDL map. Rows are found by their sdl value when the lookup array is built, so
// their order does not matter as long as no scan code appears twice.
struct vid_sdl_scan_t
{
    SDL_Scancode sdl;
    unsigned short set1; // scan code, 0x100 for the extended flag
};

// Sits just above the 8-bit scan code, so one unsigned short holds both: Up is 0x48 | 0x100 =
// 0x148.
constexpr unsigned short EXT = 0x100;

// The keys a PC keyboard reports in set 1. Print Screen and the system keys stay out: the
// table would turn them into ordinary keys.
static const vid_sdl_scan_t vid_sdlScans[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45 | EXT},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_ENTER, 0x1C | EXT},
    {SDL_SCANCODE_RCTRL, 0x1D | EXT},
    {SDL_SCANCODE_KP_DIVIDE, 0x35 | EXT},
    {SDL_SCANCODE_RALT, 0x38 | EXT},
    {SDL_SCANCODE_HOME, 0x47 | EXT},
    {SDL_SCANCODE_UP, 0x48 | EXT},
    {SDL_SCANCODE_PAGEUP, 0x49 | EXT},
    {SDL_SCANCODE_LEFT, 0x4B | EXT},
    {SDL_SCANCODE_RIGHT, 0x4D | EXT},
    {SDL_SCANCODE_END, 0x4F | EXT},
    {SDL_SCANCODE_DOWN, 0x50 | EXT},
    {SDL_SCANCODE_PAGEDOWN, 0x51 | EXT},
    {SDL_SCANCODE_INSERT, 0x52 | EXT},
    {SDL_SCANCODE_DELETE, 0x53 | EXT},
};

// Turns an SDL scan code into the parameter VID_ScanToKey expects, through an array indexed by SDL
// scan code. Up (0x148) becomes 0x48 << 16 plus bit 24, which is 0x01480000.
int VID_SdlScanParameter(int sdlScancode)
{
    static unsigned short byScancode[SDL_NUM_SCANCODES];
    static bool built;
    // The array is filled from vid_sdlScans on the first call only. Being static it starts as
    // zeros, so a key without a row keeps 0, and VID_ScanToKey turns that into key 0.
    if (!built)
    {
        for (const vid_sdl_scan_t &entry : vid_sdlScans)
            byScancode[entry.sdl] = entry.set1;
        built = true;
    }
    // Guards the array index; 0 is SDL's unknown scan code.
    if (sdlScancode <= 0 || sdlScancode >= SDL_NUM_SCANCODES)
        return 0;
    int set1 = byScancode[sdlScancode];
    // The code and the flag are moved separately, since the low byte goes to bits 16-23 and EXT is
    // translated to VID_EXTENDED_FLAG.
    return ((set1 & 0xff) << VID_SCAN_SHIFT) | (set1 & EXT ? VID_EXTENDED_FLAG : 0);
}
