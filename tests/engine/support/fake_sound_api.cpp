// The recording sound table: every slot notes its name; sound registration yields no handle.
#include "tests/engine/support/fake_sound_api.h"

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "tests/engine/core/cvar_test_env.h"

// Starts the sound system on a table whose slots append their own name to a global log and play
// nothing. S_SetBackendStart hands the fill function to the sound system, S_Startup then brings
// sound up on it, and later client calls arrive as log lines. Arguments are not recorded, so a
// test can check which slots ran and in what order, but not with what values.
fake_sound_api_t fake_sound_api;

static void FakeSoundApi_Note(const char *slot)
{
    fake_sound_api.log += std::string(slot) + "\n";
}

static int FakeSoundApi_Fill(sound_api_t *table)
{
    // The lambdas capture nothing, which lets them convert to plain function pointers; state they
    // need must therefore be global, as the log is.
    table->ShutdownMixer = [] { FakeSoundApi_Note("ShutdownMixer"); };
    table->StartSound = [](const float *, int, int, int) { FakeSoundApi_Note("StartSound"); };
    table->StartLocalSound = [](int, int) { FakeSoundApi_Note("StartLocalSound"); };
    table->StartBackgroundTrack = [](const char *, const char *)
    { FakeSoundApi_Note("StartBackgroundTrack"); };
    table->StopMusicStream = [] { FakeSoundApi_Note("StopMusicStream"); };
    table->RawSamples = [](int, int, int, int, const unsigned char *, float)
    { FakeSoundApi_Note("RawSamples"); };
    table->SilenceAll = [] { FakeSoundApi_Note("SilenceAll"); };
    table->ResetLoopingSounds = [](int) { FakeSoundApi_Note("ResetLoopingSounds"); };
    table->AddLoopingSound = [](int, const float *, const float *, int)
    { FakeSoundApi_Note("AddLoopingSound"); };
    table->AddRealLoopingSound = [](int, const float *, const float *, int)
    { FakeSoundApi_Note("AddRealLoopingSound"); };
    table->EndEntityLoop = [](int) { FakeSoundApi_Note("EndEntityLoop"); };
    table->SetListener = [](int, const float *, const sound_vec3_t *, int)
    { FakeSoundApi_Note("SetListener"); };
    table->UpdateEntityPosition = [](int, const float *) { FakeSoundApi_Note("UpdateEntityPosition"); };
    table->MixFrame = [] { FakeSoundApi_Note("MixFrame"); };
    table->SuspendSounds = [] { FakeSoundApi_Note("SuspendSounds"); };
    table->StartRegistration = [] { FakeSoundApi_Note("StartRegistration"); };
    // Handle 0 comes back for each file, so sounds cannot be told apart by handle.
    table->RegisterSoundFile = [](const char *, int)
    {
        FakeSoundApi_Note("RegisterSoundFile");
        return 0;
    };
    table->ClearOutputBuffer = [] { FakeSoundApi_Note("ClearOutputBuffer"); };
    table->PrintSoundInfo = [] { FakeSoundApi_Note("PrintSoundInfo"); };
    table->PrintSoundList = [] { FakeSoundApi_Note("PrintSoundList"); };
    return 1;
}

void FakeSoundApi_Start()
{
    // Has to come before S_Startup, which picks the table it starts on.
    S_SetBackendStart(FakeSoundApi_Fill);
    {
        print_capture_t quiet;
        S_Startup();
    }
    // Cleared after start-up, so slots called while sound came up do not show and the test begins
    // with an empty log.
    fake_sound_api = fake_sound_api_t{};
}

void FakeSoundApi_Stop()
{
    // Sound stops before the backend is switched back, so the recording table is still the one
    // being shut down. The log is not cleared here and can be read afterwards.
    S_StopSoundSystem();
    S_SetBackendStart(nullptr);
}
