// Fuzz harness: parse a console history file's text into the history ring.
#include <cstdint>
#include <cstring>

#include "engine/client/keys.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpCore(), true);
    (void)ready;
    if (size > 1024)
        return 0; // the reader refuses larger files
    Con_ParseHistory((const char *)data, (int)size);
    Fuzz_Accepted(con_history[0].text[0] != 0);
    for (const edit_line_t &line : con_history)
    {
        int length = (int)strnlen(line.text, sizeof(line.text));
        if (length > EDIT_LINE_SIZE - 1 || line.cursor < 0 || line.cursor > length || line.scroll < 0 ||
            line.scroll > length)
            __builtin_trap(); // every entry stays inside its edit line
    }
    return 0;
}
