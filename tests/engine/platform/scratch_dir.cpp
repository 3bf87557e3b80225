// Per-process scratch folder of the tests (see scratch_dir.h).
#include "tests/engine/platform/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

static std::string scratchRoot;
static pid_t scratchOwner;

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// Only the process that made the folder removes it (forked children leave it alone).
static void RemoveScratchRoot()
{
    if (!scratchRoot.empty() && getpid() == scratchOwner)
        nftw(scratchRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TestScratch_Path(const std::string &name)
{
    if (scratchRoot.empty())
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/gravlund-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
        {
            perror("mkdtemp");
            abort();
        }
        scratchRoot = pattern;
        scratchOwner = getpid();
        atexit(RemoveScratchRoot);
    }
    return scratchRoot + "/" + name;
}
