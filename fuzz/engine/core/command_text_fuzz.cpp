// Fuzz harness: command text from arbitrary bytes is tokenised (with and without quotes kept), its
// arguments read and joined, and queued through the command buffer to run line by line.
#include <cstdint>
#include <string>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

// Reads every argument the way command handlers do.
static void ReadArguments()
{
    char buffer[64];
    for (int i = 0; i <= Cmd_ArgCount(); i++)
        Cmd_CopyArg(i, buffer, sizeof(buffer));
    Cmd_CopyArgsAfterName(buffer, sizeof(buffer));
    Cmd_JoinArgsFrom(Cmd_ArgCount() / 2);
    Cmd_WholeLine();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = []
    {
        Fuzz_BringUpCore();
        Cbuf_Setup();
        Cmd_AddCommand("args", ReadArguments);
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char *>(data), size);

    Cmd_Tokenize(text.c_str());
    Fuzz_Accepted(Cmd_ArgCount() > 0);
    ReadArguments();
    Cmd_TokenizeKeepQuotes(text.c_str());
    ReadArguments();

    try
    {
        Cbuf_AddText(text.c_str());
        Cbuf_InsertText("args \"first\" second;");
        Cbuf_RunBuffer();
        Cbuf_SetWait(0);
        Cbuf_RunBuffer();
    }
    catch (const com_unwind_t &)
    {
        // A line may raise an error (too many cvars, say) as in a frame; the next input starts afresh.
        Com_ResetErrorState();
        Cbuf_Setup(); // drops what the failed line left queued
    }
    return 0;
}
