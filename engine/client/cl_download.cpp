// Missing paks after a gamestate: the warning, the map-pak prompt, and the step to loading.
#include <cstdio>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/core/fs.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Decides what happens between receiving a gamestate and loading the map when paks may be missing.
// With autodownload off the player is warned and loading goes ahead; with it on, the missing list
// is cut down to the map's own pak, and if that is present in the list the player is asked. An
// empty list leads straight to loading, which starts the cgame and then sends the pure list. The
// key press comes back through CL_DownloadPromptAnswer, with clc.missingPaks and two flags in clc
// carrying the state across frames.
static void CL_DownloadsDone()
{
    cls.state = CLS_LOADING;
    Com_EventLoop();
    // Handling events can change the state, for example by a disconnect; loading must not go on
    // then.
    if (cls.state != CLS_LOADING)
        return;
    Cvar_ForceSet("r_uiFullScreen", "0");
    CL_ClearHunkAndRestart();
    cls.cgameStarted = 1;
    CL_InitCGame();
    CL_SendPureList();
    CL_BuildAndSendPacket();
    CL_BuildAndSendPacket();
    CL_BuildAndSendPacket();
}

void CL_CheckMissingPaks()
{
    if (cl_autoDownload->integer & 1)
    {
        FS_ListMissingPaks(clc.missingPaks, sizeof(clc.missingPaks), true);
        if (clc.missingPaks[0])
        {
            Com_PrintMessage("Need paks: %s\n", clc.missingPaks);
            // Held at connected while the prompt waits; CL_DownloadsDone moves it on if there
            // turns out to be nothing to ask.
            cls.state = CLS_CONNECTED;
            CL_KeepOnlyMapPak();
            return;
        }
    }
    else
    {
        char missing[CL_MISSING_PAKS_CHARS];
        missing[0] = 0;
        FS_ListMissingPaks(missing, sizeof(missing), false);
        if (missing[0])
            Com_PrintMessage(
                "\nWARNING: You are missing some files referenced by the server:\n%sYou might not be "
                "able to join the game\nGo to the setting menu to turn on autodownload, or get the file "
                "elsewhere\n\n",
                missing);
    }
    CL_DownloadsDone();
}

// Finds the "@remote@local" entry of the list that names the map's pak; null when none.
static const char *CL_MapPakEntry(const char *needle)
{
    // The needle's leading '/' and trailing '@' force a whole file name: "/foo.pk3@" does not
    // match "@main/xfoo.pk3@". The walk back then finds the '@' that opens the entry.
    const char *hit = strstr(clc.missingPaks, needle);
    if (!hit)
        return nullptr;
    const char *start = hit;
    while (start > clc.missingPaks && *start != '@')
        start--;
    return start;
}

static void CL_DownloadPrompt()
{
    if (!clc.missingPaks[0] || !strchr(clc.missingPaks, '@'))
    {
        CL_DownloadsDone();
        return;
    }
    // Reached when the player has answered and the pak is still listed. The flag is cleared first
    // because raising the error leaves this function.
    if (clc.downloadAgreed)
    {
        clc.downloadAgreed = 0;
        Com_RaiseError(ERR_DROP, "Unknown error in auto-download. ");
    }
    Cvar_ForceSet(
        "com_errorMessage",
        Com_FormatTemp("To play on this server, you need the map:\n\n%s.\n\nIf you trust data from this "
                       "server and want to try to automatically download the map, press ANY key.\n\nTo "
                       "cancel and disconnect, press ESC.",
                       cl.mapname));
    CL_UIMainMenu(1);
    clc.downloadPromptWaiting = 1;
}

void CL_KeepOnlyMapPak()
{
    const char *map = cl.mapname;
    bool letter = (map[0] >= 'a' && map[0] <= 'z') || (map[0] >= 'A' && map[0] <= 'Z');
    char needle[96];
    snprintf(needle, sizeof(needle), "/%s.pk3@", map);
    // A map name that does not start with a letter is not looked up; the list is emptied and
    // loading proceeds.
    const char *entry = (cl_autoDownload->integer & 1) && letter ? CL_MapPakEntry(needle) : nullptr;
    if (!entry)
        clc.missingPaks[0] = 0;
    else
    {
        // the entry runs from its leading '@' over remote name, '@', local name to the next '@'
        const char *localAt = strchr(entry + 1, '@');
        const char *end = localAt ? strchr(localAt + 1, '@') : nullptr;
        // In "@a/foo.pk3@a/foo.pk3@b/z.pk3@b/z.pk3" the third '@' is at 20, so 20 characters are
        // kept. The last entry has no following '@' and runs to the end.
        int length = end ? (int)(end - entry) : (int)strlen(entry);
        char kept[CL_MISSING_PAKS_CHARS];
        // Goes through a separate buffer because entry points into clc.missingPaks, the
        // destination of the final copy.
        memcpy(kept, entry, length);
        kept[length] = 0;
        K_strncpyz(clc.missingPaks, kept, sizeof(clc.missingPaks));
    }
    CL_DownloadPrompt();
}

void CL_DownloadPromptAnswer(int key)
{
    clc.downloadPromptWaiting = 0;
    Cvar_ForceSet("com_errorMessage", "");
    // 27 is Escape, the cancel key named in the prompt; other keys count as agreement.
    if (key == 27)
    {
        clc.missingPaks[0] = 0;
        CL_DropConnection(1);
        return;
    }
    clc.downloadAgreed = 1;
    CL_UIMainMenu(0);
    CL_DownloadPrompt();
}

constexpr int CL_DOWNLOAD_BLOCK_BYTES = 2048;

// The client never asks for a file, so whatever arrives is refused and nothing is written;
// the block is read past so the rest of the message stays in step.
void CL_ParseDownload(msg_t *msg)
{
    int block = MSG_Fetch16(msg);
    // The 32-bit field is read for block 0 alone, and a value of -1 there means a refusal text
    // follows instead of data.
    if (block == 0 && MSG_Fetch32(msg) == -1)
        MSG_FetchString(msg); // the server's refusal text
    else
    {
        int size = MSG_Fetch16(msg);
        // Checked before the fetch, as size comes from the server and the buffer holds 2048 bytes.
        if (size < 0 || size > CL_DOWNLOAD_BLOCK_BYTES)
            Com_RaiseError(ERR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
        static uint8_t discarded[CL_DOWNLOAD_BLOCK_BYTES];
        MSG_FetchBlock(msg, discarded, size);
    }
    Com_PrintMessage("Server sending download, but no download was requested\n");
    CL_QueueReliableCommand("stopdl");
}
