// Fuzz harness: index a pk3 archive given as bytes and read every member through minizip.
#include <cstdint>
#include <cstring>

#include "common/zip_glue.h"
#include "engine/core/pk3.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpCore(), true);
    (void)ready;

    unzFile archive = Zip_OpenMemory(data, size);
    if (!archive)
        return 0;
    pak_record_t *pak = Pk3_LoadFromArchive(archive, "fuzz.pk3", "fuzz.pk3", 0x5eed);
    if (!Fuzz_Accepted(pak != nullptr))
        return 0;
    static unsigned char chunk[65536];
    int members = pak->memberCount < 256 ? pak->memberCount : 256;
    for (int i = 0; i < members; i++)
    {
        const pak_member_t *member = &pak->members[i];
        if (Pk3_FindMember(pak, member->name) == nullptr)
            __builtin_trap(); // every indexed member must be found by its own name
        if (!Pk3_OpenMember(pak->archive, member))
            continue;
        // Bounded: a member may claim any size; inflating stops after 4 MB.
        for (int total = 0; total < (4 << 20);)
        {
            int got = unzReadCurrentFile(pak->archive, chunk, sizeof(chunk));
            if (got <= 0)
                break;
            total += got;
        }
        unzCloseCurrentFile(pak->archive);
    }
    Pk3_Close(pak);
    return 0;
}
