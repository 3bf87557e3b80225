// Fuzzes the script lexer, as map entity text and as a script read through a source handle.
#include <cstdint>

#include "fuzz/engine/botlib/fuzz_botlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    botlib_interface_t *bl = Bind();
    std::string text((const char *)data, size);
    entitytext = text.c_str(); // the engine hands the text over terminated
    bl->BotLibStartup();
    bl->BotLoadMap("none"); // parses the entity text, then finds no navigation file
    char value[64];
    for (int e = bl->aas.AAS_BspEntityNext(0); e; e = bl->aas.AAS_BspEntityNext(e))
        bl->aas.AAS_BspEntityKeyString(e, "classname", value, sizeof value);
    bl->BotLibShutdown();
    ClearHunk();

    filename = "s.c";
    filedata = text;
    ReadAllTokens(bl, "s.c");
    return 0;
}
