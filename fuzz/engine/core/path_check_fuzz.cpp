// Fuzz harness: game paths from arbitrary bytes through the checks that keep reads and writes inside the
// game directory; a path allowed for writing is never one that climbs or one refused for reading.
#include <cstdint>
#include <string>

#include "engine/core/fs.h"
#include "engine/core/fs_local.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (Fuzz_QuietPrint(), true);
    (void)quiet;
    std::string path(reinterpret_cast<const char *>(data), size);
    const char *p = path.c_str();

    bool escapes = FS_PathEscapes(p);
    Fuzz_Accepted(!escapes);
    if (!escapes && (FS_PathClimbsUp(p) || !FS_LookupPath(p)))
        __builtin_trap();
    if (FS_PathsDiffer(p, p) != 0 || FS_ComparePaths(p, p) != 0)
        __builtin_trap();
    int hash = FS_PathHash(p, 1024);
    if (hash < 0 || hash >= 1024)
        __builtin_trap();
    return 0;
}
