// Fuzzes the script lexer, as map entity text and as a script read through a source handle.
#include <cstdint>

#include "fuzz/engine/botlib/fuzz_botlib.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    botlib_interface_t *bl = Bind();
    std::string text((const char *)data, size);
    entitytext = text.c_str(); // the engine hands the text over terminated
    Startup(bl);
    bl->BotLoadMap("none");                           // parses the entity text, then finds no navigation file
    Fuzz_Accepted(bl->aas.AAS_BspEntityNext(0) != 0); // the entity half is what is counted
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
