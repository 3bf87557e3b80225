// Test support: the fake sound device and the sound fixture (see fake_sound_device.h).
#include "tests/engine/support/fake_sound_device.h"

#include "engine/app/app.h"
#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_host.h"
#include "tests/engine/platform/test_host.h"

// Plays the part of an audio device with a byte buffer in memory, and runs the sound system on it
// over a scratch file system. The device callbacks count their calls and serve state from one
// global struct, which the test changes to move the play position or make opens and locks fail.
// The fixture brings up files, host and sound in that order. A test then registers sounds, moves
// time forward, which also mixes, and reads the mixed values out of the buffer.
fake_sound_device_t fake_sound;

static bool FakeSound_Open(int speed, int channels, int bits, int bufferBytes)
{
    // Counts attempts, so a refused open raises it too, while the buffer and format stay as they
    // were.
    fake_sound.opens++;
    if (!fake_sound.openResult)
        return false;
    fake_sound.speed = speed;
    fake_sound.channels = channels;
    fake_sound.bits = bits;
    fake_sound.buffer.assign((size_t)bufferBytes, 0xee); // silence must be written, not assumed
    fake_sound.position = 0;
    return true;
}

static uint32_t FakeSound_Lock(void **data, int *bytes)
{
    fake_sound.locks++;
    uint32_t result = 0;
    // Each lock uses up one scripted result from the front. With one failure queued, the first
    // lock fails and the second succeeds.
    if (!fake_sound.lockResults.empty())
    {
        result = fake_sound.lockResults.front();
        fake_sound.lockResults.pop_front();
    }
    // On a failed lock data and bytes are left unset, so the caller must check the result first.
    if (result == SYS_AUDIO_OK)
    {
        *data = fake_sound.buffer.data();
        *bytes = (int)fake_sound.buffer.size();
    }
    return result;
}

static void FakeSound_Unlock()
{
    fake_sound.unlocks++;
}

static int FakeSound_Position()
{
    return fake_sound.position;
}

static void FakeSound_Close()
{
    fake_sound.closes++;
}

static const sys_audio_device_t fake_soundDevice = {
    FakeSound_Open, FakeSound_Lock, FakeSound_Unlock, FakeSound_Position, FakeSound_Close,
};

void FakeSound_InstallHost()
{
    // Static because Sys_SetHost receives its address and the host is used after this function
    // returns. It is a copy of the test host with just the audio device replaced.
    static sys_host_t host;
    host = *TestHost_Install();
    host.audio = &fake_soundDevice;
    Sys_SetHost(&host);
    fake_sound = fake_sound_device_t{};
}

int FakeSound_Value(int frame, int channel)
{
    // Four bytes make one stereo 16-bit frame. The mask below wraps correctly only for a
    // power-of-two frame count: in a 16384-byte buffer (4096 frames), frame 4097 channel 1 wraps
    // to frame 1 and reads bytes 6 and 7.
    int frames = (int)fake_sound.buffer.size() / 4;
    int index = ((frame & (frames - 1)) * 2 + channel) * 2;
    // Joins the low byte first and restores the sign: a place never written since opening holds
    // 0xee 0xee and reads as -4370.
    return (int16_t)(fake_sound.buffer[index] | (fake_sound.buffer[index + 1] << 8));
}

void SoundTest::SetUp()
{
    FsTest::SetUp();
    App_BindCore(); // the device and the mixer reach the client through the program's tables
    FakeSound_InstallHost();
    Start();
    PutWav("sound/feedback/hit.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(100, 1)});
    print_capture_t capture;
    S_Startup();
    S_BeginRegistration();
    // Read after registration has begun, so it holds the prints of that step as well.
    startLog = capture.Text();
}

void SoundTest::TearDown()
{
    {
        // Sound stops while the fake host is still installed, so the close reaches the fake
        // device.
        print_capture_t quiet;
        S_StopSoundSystem();
    }
    TestHost_Remove();
    FsTest::TearDown();
}

void SoundTest::PutWav(const std::string &gamePath, const wav_spec_t &spec)
{
    Put("base/kr3gv4/" + gamePath, Wav_Build(spec));
}

int SoundTest::Sound(const std::string &gamePath, const std::vector<int> &samples)
{
    PutWav(gamePath, wav_spec_t{22050, 1, 16, samples});
    print_capture_t quiet;
    return S_RegisterSound(gamePath.c_str(), 0);
}

void SoundTest::Advance(int frames, int msec)
{
    // Four bytes per frame, wrapped at the buffer's end: from 16380 in a 16384-byte buffer, two
    // frames lead to 4. The device must have been opened, as an empty buffer would divide by zero.
    // Position and clock both move before S_Update, so the mix sees the new time.
    fake_sound.position = (fake_sound.position + frames * 4) % (int)fake_sound.buffer.size();
    test_host.now += msec;
    S_Update();
}
