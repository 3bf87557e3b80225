// Fuzz harness: the bytes as a RoQ video, played to its end in one advance and drawn.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/client/cinematic.h"
#include "engine/client/cinematic_local.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

// Each input overwrites one video file in a temporary game folder, which the engine then opens
// through its own file system and plays by handle. Decoded pictures come back through
// Fuzz_DrawRaw, installed as the renderer's draw call, which traps on a picture outside the
// decoder's buffers. The folder, cvars and file system are set up once, on the first input.
static std::string fuzz_videoFile;
static std::string fuzz_folder;
static int fuzz_draws;

static void Fuzz_RemoveFolder()
{
    std::string command = "rm -rf " + fuzz_folder;
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", fuzz_folder.c_str());
}

static void Fuzz_DrawRaw(int, int, int, int, int cols, int rows, const uint8_t *data, int, bool)
{
    // The image handed over lies inside the decoder's own buffers.
    const uint8_t *area = cin_decoder.frameArea;
    const uint8_t *reduced = cin_decoder.reduced;
    // The cast comes first so the product is worked out in size_t; at 4 bytes a pixel, 256 by 256
    // takes 262144 bytes.
    size_t bytes = (size_t)cols * rows * 4;
    bool inArea = data >= area && data + bytes <= area + sizeof(cin_decoder.frameArea);
    bool inReduced = data >= reduced && data + bytes <= reduced + sizeof(cin_decoder.reduced);
    if (!inArea && !inReduced)
        __builtin_trap();
    fuzz_draws++;
}

static void Fuzz_BringUpPlayer()
{
    Fuzz_BringUpCore();
    Cbuf_Setup();
    char folder[] = "/tmp/roq-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    fuzz_folder = folder;
    // Registered once fuzz_folder is filled, since the handler builds its command from it at exit.
    atexit(Fuzz_RemoveFolder);
    std::string command = "mkdir -p " + fuzz_folder + "/kr3gv4/video";
    if (system(command.c_str()) != 0)
        abort();
    fuzz_videoFile = fuzz_folder + "/kr3gv4/video/fuzz.roq";
    Cvar_ForceSet("fs_basepath", fuzz_folder.c_str());
    Cvar_ForceSet("fs_homepath", fuzz_folder.c_str());
    Cvar_ForceSet("fs_cdpath", "");
    FS_Startup("kr3gv4");
    Cvar_Get("r_inGameVideo", "1", 0);
    cls.re.DrawStretchRaw = Fuzz_DrawRaw;
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    cls.glconfig.maxTextureSize = 256; // the reduction path as well
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpPlayer(), true);
    (void)ready;
    if (size > (1u << 20))
        return 0;
    FILE *file = fopen(fuzz_videoFile.c_str(), "wb");
    if (!file)
        abort();
    fwrite(data, 1, size, file);
    // Closing flushes the bytes to disk before the player opens the file.
    fclose(file);

    int handle = SCR_PlayCinematic("fuzz.roq", 0, 0, 640, 480, 0);
    if (!Fuzz_Accepted(handle >= 0))
        return 0;
    // A start far in the past makes every frame due at once.
    for (int i = 0; i < 4 && cin_handles[handle].fileName[0]; i++)
    {
        // The shift is applied again each round; four rounds at most, fewer once the slot's file
        // name is empty.
        cin_handles[handle].startTime -= 1000000;
        CIN_AdvanceCinematic(handle);
        CIN_DrawHandle(handle);
    }
    // The process goes on to the next input, so no video may stay open.
    CIN_StopAll();
    return 0;
}
