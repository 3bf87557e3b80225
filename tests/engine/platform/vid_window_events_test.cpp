// The game window's events through the real SDL pump: keys, characters, the wheel,
// Alt+Enter, activation and close, each stamped by the engine's one clock.
#include <gtest/gtest.h>

#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/platform/in_devices.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/platform/sdl_test_window.h"
#include "tests/engine/platform/test_host.h"

#include <SDL.h>

#include <string>
#include <vector>

// SDL's video start-up reaches the system bus library, which keeps a buffer to the end.
extern "C" const char *__lsan_default_suppressions();
// The leak sanitizer looks this function up by its plain C name, hence the C linkage. The pattern
// hides only leaks with that library in their call stack, and others are still reported.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

using VidWindowEvents = SdlInputTest;

// Builds a key event as SDL would deliver it. With sym 0 the key code is looked up from the scan
// code, so only tests that need a certain symbol have to pass one.
static SDL_Event KeyEvent(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym = 0, Uint16 mod = 0)
{
    SDL_Event event = {};
    event.type = type;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym ? sym : SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = mod;
    // The state follows the event type, so the two fields cannot disagree.
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// The two data fields stay 0; a test that moves the window fills them in itself.
static SDL_Event WindowEvent(Uint8 what)
{
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
}

// Positive notches arrive as key 184 and negative ones as key 183.
static SDL_Event WheelEvent(int notches)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return event;
}

static int commandRuns;

static void CountCommand()
{
    commandRuns++;
}

// Runs the command buffer with the command replaced by a counter; how often it ran.
static int CommandRunsInBuffer(const char *name)
{
    // The real command goes first so that the name is bound to the counter. Running the buffer
    // then neither quits nor restarts video. The real command is not put back afterwards.
    Cmd_UnregisterCommand(name);
    Cmd_AddCommand(name, CountCommand);
    // Cleared just before the run, so runs from an earlier call are not counted.
    commandRuns = 0;
    Cbuf_RunBuffer();
    Cmd_UnregisterCommand(name);
    return commandRuns;
}

TEST_F(VidWindowEvents, KeysTakeTheEngineClockNotTheWindowTime)
{
    test_host.now = 5000;
    // Host time stands still unless a test moves it, so the events pumped later should carry this
    // very value. The built SDL events hold a timestamp of 0, which must not show up.
    int clock = Sys_MsecClock();
    SdlTestWindow_Push(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_UP));
    SdlTestWindow_Push(KeyEvent(SDL_KEYUP, SDL_SCANCODE_UP));
    std::vector<engine_event_t> events = SdlTestWindow_PumpEvents();
    ASSERT_EQ(SdlTestWindow_Seen(events), (std::vector<seen_event_t>{{EV_KEY, 132, 1}, {EV_KEY, 132, 0}}));
    for (const engine_event_t &e : events)
        EXPECT_EQ(e.time, clock);
}

TEST_F(VidWindowEvents, CharactersComeFromTextAndControlKeys)
{
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    // The two bytes c3 a9 decode to 0xe9, which fits a character event. The last three decode to
    // 0x20ac, above 0xff, and no event is expected for them.
    strcpy(text.text.text, "a\xc3\xa9\xe2\x82\xac"); // a, e acute, then a sign beyond one byte
    SdlTestWindow_Push(text);
    // Ctrl+V brings no text event here, so its character has to come from the key press: 'v' is
    // the 22nd letter and gives 22.
    SdlTestWindow_Push(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL));
    SdlTestWindow_Push(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE));
    SdlTestWindow_Push(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER));
    // For each key press the key event comes before its character.
    std::vector<seen_event_t> expected = {
        {EV_CHAR, 'a', 0}, {EV_CHAR, 0xe9, 0}, {EV_KEY, 'v', 1}, {EV_CHAR, 22, 0},
        {EV_KEY, 127, 1},  {EV_CHAR, 8, 0},    {EV_KEY, 169, 1}, {EV_CHAR, 13, 0},
    };
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_PumpEvents()), expected);
}

TEST_F(VidWindowEvents, WheelNotchesPressAndReleaseOrAlternate)
{
    SdlTestWindow_Push(WheelEvent(3));
    std::vector<seen_event_t> pairs;
    // By default each notch is a full press and release, so 3 notches make 6 events.
    for (int i = 0; i < 3; i++)
    {
        pairs.push_back({EV_KEY, 184, 1});
        pairs.push_back({EV_KEY, 184, 0});
    }
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_PumpEvents()), pairs);

    Cvar_ForceSet("in_wheelAlternate", "1");
    SdlTestWindow_Push(WheelEvent(3));
    SdlTestWindow_Push(WheelEvent(-1));
    // In this mode a notch makes one event, and press and release take turns. The turn carries
    // over between wheel events: three notches up give press, release, press, and the notch down
    // then gives a release on the other key.
    std::vector<seen_event_t> alternate = {
        {EV_KEY, 184, 1}, {EV_KEY, 184, 0}, {EV_KEY, 184, 1}, {EV_KEY, 183, 0}};
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_PumpEvents()), alternate);
}

TEST_F(VidWindowEvents, AltEnterTogglesFullscreenAndRestartsVideo)
{
    SdlTestWindow_Push(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT));
    EXPECT_TRUE(SdlTestWindow_PumpEvents().empty()); // no Enter key reaches the engine
    EXPECT_EQ(Cvar_IntValue("r_fullscreen"), 1);
    // The restart is only queued as a command, so it shows up when the buffer runs.
    EXPECT_EQ(CommandRunsInBuffer("vid_restart"), 1);
}

TEST_F(VidWindowEvents, FocusLostReleasesKeysAndMouse)
{
    IN_PollDevices(); // engages the mouse
    ASSERT_TRUE(IN_MouseActive());
    // The count may already be above zero, so only its growth by one is checked.
    int released = Key_ReleaseAllCount();
    SdlTestWindow_Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    SdlTestWindow_PumpEvents();
    EXPECT_EQ(Key_ReleaseAllCount(), released + 1);
    EXPECT_FALSE(IN_MouseActive());
    EXPECT_EQ(sys_state.active, 0);
    IN_PollDevices(); // inactive: stays released
    EXPECT_FALSE(IN_MouseActive());

    SdlTestWindow_Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    SdlTestWindow_PumpEvents();
    // The mouse is engaged again by this poll, once the window is active.
    IN_PollDevices();
    EXPECT_TRUE(IN_MouseActive());
}

TEST_F(VidWindowEvents, CloseAsksForQuitAndSdlDoesNotQuitByItself)
{
    SdlTestWindow_Push(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    SdlTestWindow_PumpEvents();
    // Closing queues the quit command as text and leaves the running of it to the command buffer.
    EXPECT_EQ(CommandRunsInBuffer("quit"), 1);
    EXPECT_FALSE(SDL_HasEvent(SDL_QUIT));
}

TEST_F(VidWindowEvents, MovesSetTheWindowPositionInAWindowOnly)
{
    SDL_Event move = WindowEvent(SDL_WINDOWEVENT_MOVED);
    move.window.data1 = 120;
    move.window.data2 = -40;
    SdlTestWindow_Push(move);
    SdlTestWindow_PumpEvents();
    EXPECT_EQ(Cvar_IntValue("vid_xpos"), 120);
    EXPECT_EQ(Cvar_IntValue("vid_ypos"), -40);
    Cvar_ForceSet("r_fullscreen", "1");
    move.window.data1 = 7;
    SdlTestWindow_Push(move);
    SdlTestWindow_PumpEvents();
    // In fullscreen the move to 7 is ignored, which keeps the position last used in a window.
    EXPECT_EQ(Cvar_IntValue("vid_xpos"), 120);
}
