// Test support: a sound device the test drives (play position, scripted lock results) and
// the fixture that starts sound on it over a scratch file system.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/wav_writer.h"

struct fake_sound_device_t
{
    bool openResult = true;
    std::vector<uint8_t> buffer;
    int position = 0;                 // byte offset the device plays next
    std::deque<uint32_t> lockResults; // one per lock; SYS_AUDIO_OK once empty
    int opens = 0, locks = 0, unlocks = 0, closes = 0;
    int speed = 0, channels = 0, bits = 0;
};

extern fake_sound_device_t fake_sound;

// Installs the test host (fresh state) with the fake device as its sound output.
void FakeSound_InstallHost();
// One 16-bit value of the stereo ring: frame index (wrapped), channel 0 left, 1 right.
int FakeSound_Value(int frame, int channel);

// A scratch install with sound started on the fake device and registration begun.
class SoundTest : public FsTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes base/kr3gv4/<gamePath>.
    void PutWav(const std::string &gamePath, const wav_spec_t &spec);
    // Registers a mono 16-bit 22050 Hz sound of the given samples; its handle.
    int Sound(const std::string &gamePath, const std::vector<int> &samples);
    // Moves the device by frames (stereo 16-bit) and the host clock by msec, then mixes.
    void Advance(int frames, int msec);
    std::string startLog; // what sound start-up printed
};
