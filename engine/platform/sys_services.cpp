// Sleep, memory test, rounding, clipboard and user name.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

#include <cmath>
#include <cstring>

// Each function but Sys_RoundVector asks the table from Sys_Host() and adds what callers rely on,
// such as a default name or a zone copy.
void Sys_Sleep(int msec)
{
    Sys_Host()->sleep(msec);
}

bool Sys_IsMemoryLow()
{
    uint64_t total = Sys_Host()->physicalMemory();
    // A host total of 0 counts as not low; 0x6000000 is 96 MB.
    return total != 0 && total <= 0x6000000u;
}

void Sys_RoundVector(float vector[3])
{
    for (int i = 0; i < 3; i++)
        vector[i] = nearbyintf(vector[i]); // the default rounding mode: ties to even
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
    // The first line break or backspace ends the text: "map a\r\nquit" is returned as "map a".
    copy[strcspn(copy, "\n\r\b")] = 0;
    return copy;
}

const char *Sys_UserName()
{
    static char name[1024];
    if (!Sys_Host()->userName(name, sizeof(name)) || !name[0])
        K_strncpyz(name, "player", sizeof(name));
    return name;
}
