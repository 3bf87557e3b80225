// Fuzzes the precompiler: the input's first line is registered as a global define, the
// whole input is then read as a source.
#include <cstdint>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "fuzz/engine/botlib/fuzz_botlib.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    botlib_interface_t *bl = Bind();
    std::string text((const char *)data, size);
    bl->PC_RegisterGlobalDefine(text.substr(0, text.find('\n')).c_str());
    filename = "s.c";
    filedata = text;
    Fuzz_Accepted(ReadAllTokens(bl, "s.c") > 0);
    PC_DiscardGlobalDefines();
    LibVarFreeAll();
    return 0;
}
