// The scan-code table with its extended-key step, reached from SDL's scan codes.
#include <gtest/gtest.h>

#include "engine/platform/vid_keys.h"

#include <SDL.h>

// Checks the way from an SDL scan code to an engine key in its two steps: VID_SdlScanParameter
// packs a scan code and an extended flag into one number, and VID_ScanToKey looks that number up.
// The tests cover the whole path for chosen keys, then the range of results for the full span of
// SDL codes, then the lookup alone with hand-packed numbers. A result of 0 means that the engine
// has no key for the input.
TEST(VidKeys, SdlKeysReachTheEngineKeys)
{
    const struct
    {
        SDL_Scancode sdl;
        int key;
    } cases[] = {
        {SDL_SCANCODE_RETURN, 13},        {SDL_SCANCODE_KP_ENTER, 169},    {SDL_SCANCODE_UP, 132},
        {SDL_SCANCODE_KP_8, 161},         {SDL_SCANCODE_KP_DIVIDE, 172},   {SDL_SCANCODE_SLASH, '/'},
        {SDL_SCANCODE_NUMLOCKCLEAR, 175}, {SDL_SCANCODE_PAUSE, 131},       {SDL_SCANCODE_DELETE, 140},
        {SDL_SCANCODE_KP_PERIOD, 171},    {SDL_SCANCODE_HOME, 143},        {SDL_SCANCODE_KP_7, 160},
        {SDL_SCANCODE_KP_5, 164},         {SDL_SCANCODE_KP_MULTIPLY, '*'}, {SDL_SCANCODE_A, 'a'},
        {SDL_SCANCODE_ESCAPE, 27},        {SDL_SCANCODE_BACKSPACE, 127},   {SDL_SCANCODE_F12, 156},
        {SDL_SCANCODE_RSHIFT, 138},       {SDL_SCANCODE_RCTRL, 137},       {SDL_SCANCODE_RALT, 136},
        {SDL_SCANCODE_PRINTSCREEN, 0},    {SDL_SCANCODE_LGUI, 0},          {SDL_SCANCODE_SCROLLLOCK, 0},
        {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VID_ScanToKey(VID_SdlScanParameter(c.sdl)), c.key) << SDL_GetScancodeName(c.sdl);
}

TEST(VidKeys, EverySdlCodeMapsInsideTheTable)
{
    // No SDL code may land on a scan code above the table or on a key the table lacks.
    for (int code = -1; code <= SDL_NUM_SCANCODES; code++)
    {
        int parameter = VID_SdlScanParameter(code);
        int key = VID_ScanToKey(parameter);
        EXPECT_GE(key, 0);
        EXPECT_LT(key, 256);
        // The loop starts one below the first code and ends one past the last, so both range
        // checks are exercised. Code 0 is SDL's unknown key and counts as out of range too.
        if (code <= 0 || code >= SDL_NUM_SCANCODES)
        {
            EXPECT_EQ(parameter, 0);
        }
    }
}

TEST(VidKeys, ScanCodeTableAndExtendedStep)
{
    // The flag tells apart keys that share a scan code: 0x1C is 13 when plain and 169 when
    // extended. The rows from 0x59 up expect 0, with or without the flag.
    const struct
    {
        int scan;
        bool extended;
        int key;
    } cases[] = {
        {0x1C, false, 13}, {0x1C, true, 169},  {0x48, true, 132},  {0x48, false, 161}, {0x35, true, 172},
        {0x45, true, 175}, {0x45, false, 131}, {0x4C, false, 164}, {0x52, false, 170}, {0x54, false, 0},
        {0x59, false, 0},  {0x7F, true, 0},    {0x80, false, 0},   {0xFF, true, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VID_ScanToKey((c.scan << VID_SCAN_SHIFT) | (c.extended ? VID_EXTENDED_FLAG : 0)), c.key)
            << std::hex << c.scan << " " << c.extended;
}
