// Test support: a recording table in the base sound system's place, so that what the client
// asks of sound can be read back without a mixer or a device.
#pragma once
#include <string>

struct fake_sound_api_t
{
    std::string log; // one line per call: the slot's name ("SilenceAll")
};

extern fake_sound_api_t fake_sound_api;

// A fresh record and sound started on the recording table (quietly).
void FakeSoundApi_Start();
// Sound stopped, and the base system back as what S_Startup starts.
void FakeSoundApi_Stop();
