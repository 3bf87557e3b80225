// Fuzz harness: the pak lists a server sends ("sv_paks", "sv_pakNames", "sv_referencedPaks",
// "sv_referencedPakNames"): the bytes split at line ends into the four texts, applied, then
// read back as the client does when it looks for missing paks and checks what it may load.
#include <cstdint>
#include <string>

#include "engine/core/common.h"
#include "engine/core/error.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpFiles(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string part[4];
    size_t at = 0;
    for (int i = 0; i < 4 && at <= text.size(); i++)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        part[i] = text.substr(at, end - at).c_str();
        at = end + 1;
    }
    try
    {
        FS_ApplyServerPakList(part[0].c_str(), part[1].c_str());
        FS_ApplyServerReferencedList(part[2].c_str(), part[3].c_str());
        char missing[1024];
        FS_ListMissingPaks(missing, sizeof(missing), false);
        FS_ListMissingPaks(missing, sizeof(missing), true);
        int checksum = 0;
        FS_FindInPacks("maps/sample.bsp", &checksum);
        Fuzz_Accepted(true);
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState();
    }
    FS_ApplyServerPakList("", "");
    FS_ApplyServerReferencedList("", "");
    return 0;
}
