// Input devices: mouse motion per frame and its release under the console, SDL's virtual
// joystick through the direction table, MIDI notes and sequencer events.
#include <gtest/gtest.h>

#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/platform/in_devices.h"
#include "engine/platform/in_sdl_devices.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/sdl_test_window.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <string>
#include <unistd.h>
#include <vector>

// SDL's video start-up reaches the system bus library, which keeps a buffer to the end.
extern "C" const char *__lsan_default_suppressions();
// LeakSanitizer finds this hook by its name, hence the C linkage. A "leak:" line silences leak
// reports whose call stack passes through a module or function matching the text after the colon.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

class InDevices : public SdlInputTest
{
  protected:
    // Restarts the devices after the test changed latched settings.
    void RestartInput()
    {
        IN_ShutdownDevices();
        IN_StartupDevices();
    }
};

// Fills in the relative motion and nothing else. SdlTestWindow_Push sets the time stamp.
static SDL_Event Motion(int dx, int dy)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
}

// Motion is summed between polls and becomes an event only in IN_PollDevices. The pump throws away
// the events it takes, so a motion queued straight from the pump would be lost and fail the first
// check.
TEST_F(InDevices, MouseMotionIsOneEventPerFrameAndStopsUnderTheConsole)
{
    Cvar_ForceSet("in_mouse", "1");
    RestartInput();
    // The mouse must be active before the motions arrive, and this poll is checked for exactly
    // that.
    IN_PollDevices();
    ASSERT_TRUE(IN_MouseActive());
    SdlTestWindow_Push(Motion(3, -2));
    SdlTestWindow_Push(Motion(4, 7));
    SdlTestWindow_PumpEvents();
    IN_PollDevices();
    // Both motions add up per axis: 3 + 4 = 7 and -2 + 7 = 5.
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()), (std::vector<seen_event_t>{{EV_MOUSE, 7, 5}}));

    // The catcher takes effect at the next poll, which releases the mouse. Motion pushed after
    // that must leave no event, neither from the pump nor from the following poll.
    Key_SetCatcher(KEYCATCH_CONSOLE);
    IN_PollDevices();
    EXPECT_FALSE(IN_MouseActive());
    SdlTestWindow_Push(Motion(9, 9));
    SdlTestWindow_PumpEvents();
    IN_PollDevices();
    EXPECT_TRUE(SdlTestWindow_TakeEvents().empty());

    Key_SetCatcher(0);
    IN_PollDevices();
    EXPECT_TRUE(IN_MouseActive());
}

// Each call passes the whole button state, and only the bits that differ from the previous call
// become key events. Bits 1, 2 and 4 are keys 178, 179 and 180. Going from 1 | 4 to 2 changes all
// three, and the events come in bit order, whether press or release.
TEST_F(InDevices, MouseButtonsChangeMouseKeys)
{
    const struct
    {
        int bits;
        std::vector<seen_event_t> keys;
    } steps[] = {
        {1, {{EV_KEY, 178, 1}}},
        {1 | 4, {{EV_KEY, 180, 1}}},
        {2, {{EV_KEY, 178, 0}, {EV_KEY, 179, 1}, {EV_KEY, 180, 0}}},
        {0, {{EV_KEY, 179, 0}}},
    };
    for (const auto &step : steps)
    {
        IN_QueueMouseButtons(step.bits);
        EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()), step.keys) << step.bits;
    }
}

TEST_F(InDevices, VirtualJoystickDirectionsHatAndButtons)
{
    // The hidden test window never has the focus SDL wants for joystick changes.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Two axes, four buttons and one hat. The test keeps its own open handle, because the virtual
    // values are set through it.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr);
    Cvar_ForceSet("in_joystick", "1");
    RestartInput();
    // Puts the stick in a known neutral state. The poll takes it as the baseline and its events
    // are dropped, so the first step reports only its own change.
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    SDL_JoystickSetVirtualAxis(stick, 1, 0);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED);
    IN_PollDevices();
    SdlTestWindow_TakeEvents();

    // The steps build on each other: a key stays down until a later step releases it. A diagonal
    // hat such as SDL_HAT_RIGHTUP gives no key at all, and moving on from it to SDL_HAT_UP presses
    // 208 with nothing to release.
    const struct
    {
        int axisX;
        Uint8 hat;
        int button;
        std::vector<seen_event_t> keys;
    } steps[] = {
        {-32768, SDL_HAT_CENTERED, -1, {{EV_KEY, 134, 1}}},
        {0, SDL_HAT_CENTERED, -1, {{EV_KEY, 134, 0}}},
        {0, SDL_HAT_RIGHTUP, -1, {}},
        {0, SDL_HAT_UP, -1, {{EV_KEY, 208, 1}}},
        {0, SDL_HAT_CENTERED, 2, {{EV_KEY, 187, 1}, {EV_KEY, 208, 0}}}, // buttons first
        {4000, SDL_HAT_CENTERED, -1, {{EV_KEY, 187, 0}}},               // inside the dead zone
    };
    for (const auto &step : steps)
    {
        SDL_JoystickSetVirtualAxis(stick, 0, (Sint16)(step.axisX < -32767 ? -32768 : step.axisX));
        SDL_JoystickSetVirtualHat(stick, 0, step.hat);
        // Writes all four buttons in each step, so the button of the step before is let go. With
        // -1 no button matches and all are up.
        for (int b = 0; b < 4; b++)
            SDL_JoystickSetVirtualButton(stick, b, b == step.button);
        IN_PollDevices();
        EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()), step.keys)
            << step.axisX << " " << (int)step.hat;
    }
    // The test's handle and the input devices both let go of the stick before it is detached from
    // SDL.
    SDL_JoystickClose(stick);
    IN_ShutdownDevices();
    SDL_JoystickDetachVirtual(index);
}

// The low four bits of the status byte count channels from 0, so 0x92 is a note-on for channel 3.
// Notes 60 to 98 become keys by adding 157: 60 gives 217 and 98 gives 255, while 59 and 99 fall
// outside and give nothing. A note-on with velocity 0 is a release, and a note-off is reported
// even for a note that was never pressed, as with 61.
TEST_F(InDevices, MidiNotesOnTheChosenChannel)
{
    Cvar_ForceSet("in_midichannel", "3");
    const struct
    {
        uint8_t status, note, velocity;
        std::vector<seen_event_t> keys;
    } cases[] = {
        {0x92, 59, 100, {}}, {0x92, 60, 100, {{EV_KEY, 217, 1}}}, {0x92, 98, 1, {{EV_KEY, 255, 1}}},
        {0x92, 99, 100, {}}, {0x92, 60, 0, {{EV_KEY, 217, 0}}},   {0x82, 61, 64, {{EV_KEY, 218, 0}}},
        {0x91, 60, 100, {}}, // channel 2
        {0xB2, 60, 100, {}}, // a controller change
    };
    for (const auto &c : cases)
    {
        IN_TranslateMidi(c.status, c.note, c.velocity);
        EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()), c.keys)
            << std::hex << (int)c.status << " " << std::dec << (int)c.note;
    }

    // Sequencer events also count channels from 0, so channel 2 here is the chosen channel 3. Note
    // 70 gives key 70 + 157 = 227. The controller event carries the same note data, so its type
    // alone must make it ignored.
    snd_seq_event_t on = {};
    on.type = SND_SEQ_EVENT_NOTEON;
    on.data.note.channel = 2;
    on.data.note.note = 70;
    on.data.note.velocity = 90;
    snd_seq_event_t off = on;
    off.type = SND_SEQ_EVENT_NOTEOFF;
    snd_seq_event_t other = on;
    other.type = SND_SEQ_EVENT_CONTROLLER;
    IN_TranslateSequencerEvent(&on);
    IN_TranslateSequencerEvent(&other);
    IN_TranslateSequencerEvent(&off);
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()),
              (std::vector<seen_event_t>{{EV_KEY, 227, 1}, {EV_KEY, 227, 0}}));
}

TEST_F(InDevices, MidiWithoutASequencerWarnsAndInputGoesOn)
{
    // With a sequencer present the open could succeed, and the warning would not appear.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    Cvar_ForceSet("developer", "1");
    Cvar_ForceSet("in_midi", "1");
    // Must be in place before the restart, since the device is opened, and the warning printed,
    // during start-up.
    print_capture_t capture;
    RestartInput();
    std::string text = capture.Text();
    EXPECT_NE(text.find("WARNING: could not open MIDI device 0: ''"), std::string::npos) << text;
    // Proves that the failed MIDI start did not keep the other devices from queuing events.
    IN_QueueMouseButtons(1);
    EXPECT_EQ(SdlTestWindow_Seen(SdlTestWindow_TakeEvents()), (std::vector<seen_event_t>{{EV_KEY, 178, 1}}));

    // A second capture keeps the start-up text out of the exact comparison below.
    print_capture_t info;
    Cmd_RunLine("midiinfo");
    EXPECT_EQ(info.Text(), "\nMIDI control:       enabled\nport:               1\nchannel:            1\n"
                           "current device:     0\nnumber of devices:  0\n");
    Cvar_ForceSet("developer", "0");
}
