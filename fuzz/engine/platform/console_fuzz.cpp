// Fuzz harness: any bytes through the console's output transformation and its typed-line
// buffer (console text comes from servers and files).
#include <cstdint>
#include <cstring>

#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static void Fuzz_ConsoleDiscard(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sys_host_t host;
    static bool ready = (Fuzz_BringUpCore(), host = *Sys_HeadlessHost(),
                         host.consoleWrite = Fuzz_ConsoleDiscard, Sys_SetHost(&host), true);
    (void)ready;

    // The first byte picks a small output buffer; the rest is the text.
    if (size < 1)
        return 0;
    int small = 1 + data[0] % 64;
    static char text[1 << 16];
    size_t length = size - 1 < sizeof(text) - 1 ? size - 1 : sizeof(text) - 1;
    memcpy(text, data + 1, length);
    text[length] = 0;

    static char out[SYS_CON_VIEW_CHARS + 2];
    out[small] = 0x55;
    int written = Sys_ConTransformText(text, out, small);
    if (written < 0 || written > small - 1 || out[written] != 0 || (unsigned char)out[small] != 0x55)
        __builtin_trap(); // nothing beyond the buffer, always terminated
    Sys_ConsoleOutput(text);
    if (strlen(Sys_ConsoleViewText()) > (size_t)SYS_CON_VIEW_CHARS)
        __builtin_trap();

    // Every line of the text typed in; the buffer never passes its limit.
    for (char *line = text; *line;)
    {
        char *end = line + strcspn(line, "\n");
        char keep = *end;
        *end = 0;
        Sys_AppendConsoleInput(line);
        if (!keep)
            break;
        line = end + 1;
    }
    const char *typed = Sys_TakeConsoleInput();
    Fuzz_Accepted(written > 0);
    if (typed && strlen(typed) >= (size_t)MAX_CONSOLE_INPUT)
        __builtin_trap();
    return 0;
}
