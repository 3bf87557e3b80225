// The per-installation key file and the cl_guid derived from it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/client/client_local.h"
#include "engine/core/checksum.h"
#include "engine/core/fs.h"
#include "engine/core/fs_local.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"

static const char CL_KEY_FILE[] = "kkey";

// Bytes of the key file (0 when it is missing).
static int CL_KeyFileSize()
{
    int handle = 0;
    int length = FS_SV_FOpenFileRead(CL_KEY_FILE, &handle);
    if (handle)
        FS_CloseHandle(handle);
    return handle ? length : 0;
}

// Writes the key readable by its owner alone: it identifies this installation to servers.
static bool CL_WriteKeyFile(const uint8_t *bytes, int length)
{
    const char *path = FS_MakeOutsidePath(fs_homepath->string, CL_KEY_FILE);
    FS_CreateDirectories(path);
    unlink(path); // a fresh file, so an old one's wider mode does not survive
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    bool written = write(fd, bytes, (size_t)length) == length;
    return close(fd) == 0 && written;
}

void CL_CreateKeyFile()
{
    int size = CL_KeyFileSize();
    if (size == CL_KEY_FILE_BYTES)
    {
        Com_PrintMessage("KKEY found.\n");
        return;
    }
    if (size > 0)
        Com_PrintMessage("KKEY file size != %d, regenerating\n", CL_KEY_FILE_BYTES);
    Com_PrintMessage("KKEY building random string\n");
    uint8_t bytes[CL_KEY_FILE_BYTES];
    Com_RandomBytes(bytes, sizeof(bytes));
    if (CL_WriteKeyFile(bytes, sizeof(bytes)))
        Com_PrintMessage("KKEY generated\n");
    else
        Com_PrintMessage("KKEY could not open %s for write\n", CL_KEY_FILE);
}

void CL_RefreshGuid(const char *prefix, int length)
{
    if (CL_KeyFileSize() != CL_KEY_FILE_BYTES)
    {
        Cvar_ForceSet("cl_guid", "");
        return;
    }
    Cvar_ForceSet("cl_guid", Com_FileDigestMD5(CL_KEY_FILE, CL_KEY_FILE_BYTES, prefix, length));
}
