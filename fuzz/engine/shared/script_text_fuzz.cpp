// Fuzz harness: script text from arbitrary bytes through the token reader (with and without line breaks),
// block skipping and comment squeezing, never read past its end.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/shared/script_text.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (Fuzz_QuietPrint(), true);
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size); // the readers stop at the terminator

    const char *cursor = text.c_str();
    for (int i = 0; cursor && i < 100000; i++)
    {
        if (i % 5 == 4)
        {
            Com_SkipBlock(&cursor); // reads its own opening brace, or stops at another token
            continue;
        }
        if (!strcmp(Com_ReadToken(&cursor, (i & 3) != 0), "#") && cursor)
            Com_SkipToLineEnd(&cursor);
    }

    Fuzz_Accepted(cursor != text.c_str());
    std::string squeezed = text;
    int length = Com_SqueezeText(squeezed.data());
    if (length < 0 || static_cast<size_t>(length) > strlen(text.c_str()))
        __builtin_trap();
    return 0;
}
