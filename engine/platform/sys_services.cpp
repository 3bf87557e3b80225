// Clock, memory test, rounding, random bytes, clipboard, user name and streamed files.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

#include <cmath>
#include <cstring>

static bool sys_clockStarted;
static uint32_t sys_clockBase;

int Sys_MsecClock()
{
    uint32_t now = Sys_Host()->msec();
    if (!sys_clockStarted)
    {
        sys_clockStarted = true;
        sys_clockBase = now;
    }
    return (int)(now - sys_clockBase);
}

void Sys_RestartClock()
{
    sys_clockStarted = false;
}

void Sys_Sleep(int msec)
{
    Sys_Host()->sleep(msec);
}

bool Sys_IsMemoryLow()
{
    uint64_t total = Sys_Host()->physicalMemory();
    return total != 0 && total <= 0x6000000u;
}

void Sys_RoundVector(float vector[3])
{
    for (int i = 0; i < 3; i++)
        vector[i] = nearbyintf(vector[i]); // the default rounding mode: ties to even
}

int Sys_SecureRandomBytes(uint8_t *buffer, int length)
{
    return Sys_Host()->secureRandom(buffer, length) ? 1 : 0;
}

char *Sys_ReadClipboardText()
{
    char *text = Sys_Host()->clipboardText();
    if (!text)
        return nullptr;
    int size = (int)strlen(text) + 1;
    char *copy = (char *)Z_AllocCleared(size + 1);
    K_strncpyz(copy, text, size);
    Sys_Host()->freeText(text);
    copy[strcspn(copy, "\n\r\b")] = 0;
    return copy;
}

void *Sys_ReturnNull()
{
    return nullptr;
}

const char *Sys_UserName()
{
    static char name[1024];
    if (!Sys_Host()->userName(name, sizeof(name)) || !name[0])
        K_strncpyz(name, "player", sizeof(name));
    return name;
}

int Sys_ReadStreamedFile(void *buffer, int size, int count, int fileHandle)
{
    return FS_Read(buffer, size * count, fileHandle);
}

int Sys_SeekStreamedFile(int fileHandle, long offset, int origin)
{
    return FS_Seek(fileHandle, offset, origin);
}
