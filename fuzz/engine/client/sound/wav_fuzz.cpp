// Fuzz harness: the bytes as a sound file, loaded and resampled into sound memory, and
// opened as a stream read to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/client/sound/snd_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static std::string fuzz_soundFile;
static std::string fuzz_folder;

static void Fuzz_RemoveFolder()
{
    std::string command = "rm -rf " + fuzz_folder;
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", fuzz_folder.c_str());
}

// A base folder of its own with the file system on it, and sound memory at the output rate.
static void Fuzz_BringUpSound()
{
    Fuzz_BringUpCore();
    Cbuf_Setup();
    char folder[] = "/tmp/wav-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    std::string base = folder;
    fuzz_folder = base;
    atexit(Fuzz_RemoveFolder);
    std::string command = "mkdir -p " + base + "/kr3gv4/sound";
    if (system(command.c_str()) != 0)
        abort();
    fuzz_soundFile = base + "/kr3gv4/sound/fuzz.wav";
    Cvar_ForceSet("fs_basepath", base.c_str());
    Cvar_ForceSet("fs_homepath", base.c_str());
    Cvar_ForceSet("fs_cdpath", "");
    FS_Startup("kr3gv4");
    Cvar_Get("com_soundMegs", "1", 0);
    snd_output.speed = 22050;
    snd_output.channels = 2;
    S_SoundMemoryStartup();
    S_CodecsStartup();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpSound(), true);
    (void)ready;
    if (size > (1u << 20))
        return 0;
    FILE *file = fopen(fuzz_soundFile.c_str(), "wb");
    if (!file)
        abort();
    fwrite(data, 1, size, file);
    fclose(file);

    sfx_t *sfx = S_FindName("sound/fuzz.wav");
    S_EnsureLoaded(sfx);
    Fuzz_Accepted(!sfx->defaultSound);
    int chunks = 0;
    for (const sound_chunk_t *chunk = sfx->firstChunk; chunk; chunk = chunk->next)
        chunks++;
    // Every stored sample has its chunk.
    if (chunks * SOUND_CHUNK_SAMPLES < sfx->length || (sfx->defaultSound && sfx->firstChunk))
        __builtin_trap();

    sound_stream_t *stream = S_OpenSoundStream("sound/fuzz");
    if (stream)
    {
        static uint8_t piece[4096];
        int total = 0;
        for (int n; (n = S_ReadSoundStream(stream, sizeof(piece), piece)) > 0;)
            total += n;
        if (total > stream->info.size || total > (int)size)
            __builtin_trap(); // never more than the file holds
        S_CloseSoundStream(stream);
    }
    return 0;
}
