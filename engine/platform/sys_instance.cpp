// One running engine per home path: an advisory lock on "<home>/gravlund.lock".
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static int sys_lockFile = -1;
static char sys_lockPath[MAX_OSPATH * 2];

// Creates every missing folder of path.
static void Sys_MakeDirectories(const char *path)
{
    char partial[MAX_OSPATH * 2];
    snprintf(partial, sizeof(partial), "%s", path);
    for (char *p = partial + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        Sys_MakeDirectory(partial);
        *p = '/';
    }
    Sys_MakeDirectory(partial);
}

bool Sys_AcquireInstanceLock(const char *homePath)
{
    char path[MAX_OSPATH * 2];
    snprintf(path, sizeof(path), "%s/gravlund.lock", homePath[0] ? homePath : ".");
    if (sys_lockFile >= 0 && !strcmp(path, sys_lockPath))
        return true;
    if (homePath[0])
        Sys_MakeDirectories(homePath);
    int file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return true;   // an unwritable home path cannot hold a lock; the FS reports it later
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return false;
    }
    if (sys_lockFile >= 0)
        close(sys_lockFile);
    sys_lockFile = file;
    snprintf(sys_lockPath, sizeof(sys_lockPath), "%s", path);
    return true;
}
