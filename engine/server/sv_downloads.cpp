// Pak downloads: a client asks for a referenced pk3 and receives it in 2048-byte blocks
// inside its messages, acknowledging each; 8 blocks in flight, resent after a second of
// silence.
#include "engine/server/server_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Sends referenced pk3 files to clients through a sliding window of blocks. SV_DownloadCommand
// only notes the name; the file is opened by the next SV_WriteDownloadBlocks, which refills the
// window from disk and writes as many blocks as the client's rate allows. Acknowledgements move
// downloadClientBlock forward, reads move downloadCurrentBlock and sends move downloadXmitBlock,
// with client <= xmit <= current. A block of length zero marks the end, and its acknowledgement
// releases everything.
constexpr int DOWNLOAD_RESEND_MSEC = 1000;
constexpr int DOWNLOAD_ALLOWED = 1;
constexpr int DOWNLOAD_FORBIDDEN = 4;
constexpr int REFUSAL_CHARS = 1024;
constexpr int MAX_PAK_PATH = 256;

// Can be called at any time, also with no download running, because handle 0 and null blocks are
// skipped and then stored again. The block counters are left alone; SV_BeginDownload resets them.
void SV_ReleaseDownload(server_client_t *cl)
{
    if (cl->download)
        FS_CloseHandle(cl->download);
    cl->download = 0;
    cl->downloadName[0] = 0;
    for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++)
    {
        if (cl->downloadBlocks[i])
            Z_Free(cl->downloadBlocks[i]);
        cl->downloadBlocks[i] = nullptr;
    }
}

// The referenced pak entry ("game/base") the client's name matches, copied into out; false
// when the name is no referenced pk3.
static bool SV_FindReferencedPak(const char *name, char *out, int size)
{
    // The last dot decides, so "base/a.b.pk3" is compared as "base/a.b". A name without a dot or
    // with another ending is refused before the list is read.
    const char *dot = strrchr(name, '.');
    if (!dot || K_CompareNoCase(dot + 1, "pk3"))
        return false;
    char base[MAX_PAK_PATH];
    K_strncpyz(base, name, sizeof(base));
    if (dot - name < (long)sizeof(base))
        base[dot - name] = 0;
    const char *cursor = FS_ListReferencedPakNames();
    while (*cursor)
    {
        // Entries are separated by spaces. Trailing spaces lead to an entry of length 0, which the
        // length test below keeps from matching.
        while (*cursor == ' ')
            cursor++;
        const char *end = cursor;
        while (*end && *end != ' ')
            end++;
        char entry[MAX_PAK_PATH];
        int length =
            (int)(end - cursor) < (int)sizeof(entry) - 1 ? (int)(end - cursor) : (int)sizeof(entry) - 1;
        memcpy(entry, cursor, length);
        entry[length] = 0;
        // The result is taken from the server's list and not from the request, so the caller never
        // builds a path from client text.
        if (length && !FS_ComparePaths(entry, base))
        {
            K_strncpyz(out, entry, size);
            return true;
        }
        cursor = end;
    }
    return false;
}

// The format must take exactly one string, the requested name. The message has the layout of block
// 0, but a size of -1 tells the client that a reason follows in place of data. Clearing the name
// ends the request, so the refusal is written once.
static void SV_RefuseDownload(server_client_t *cl, msg_t *msg, const char *format)
{
    char text[REFUSAL_CHARS];
    snprintf(text, sizeof(text), format, cl->downloadName);
    MSG_Write8(msg, svc_download);
    MSG_Write16(msg, 0);
    MSG_Write32(msg, -1);
    MSG_WriteString(msg, text);
    cl->downloadName[0] = 0;
}

// Opens the requested pak or writes the refusal; true when the download can begin.
static bool SV_BeginDownload(server_client_t *cl, msg_t *msg)
{
    int number = SV_ClientNumber(cl);
    const char *name = cl->downloadName;
    char pak[MAX_PAK_PATH];
    if (!SV_FindReferencedPak(name, pak, sizeof(pak)))
    {
        Com_PrintDeveloperMessage("clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n",
                                  number, name);
        SV_RefuseDownload(cl, msg, "File \"%s\" is not referenced and cannot be downloaded.");
        return false;
    }
    bool rampart = FS_IsStockPak(pak, "rampart");
    if (rampart || FS_IsStockPak(pak, "kr3gv4"))
    {
        Com_PrintDeveloperMessage("clientDownload: %d : \"%s\" cannot download orv pk3 files\n", number,
                                  name);
        SV_RefuseDownload(
            cl, msg,
            rampart ? "Cannot autodownload Rampart file \"%s\"\nThe Rampart mission pack can be found "
                      "in your local game store."
                    : "Cannot autodownload orv pk3 file \"%s\"");
        return false;
    }
    int allow = Cvar_IntValue("sv_allowDownload");
    // The forbidding bit wins over the allowing one: 1 permits downloads, while 5 has both bits
    // and refuses, as does 0.
    if (!(allow & DOWNLOAD_ALLOWED) || (allow & DOWNLOAD_FORBIDDEN))
    {
        Com_PrintDeveloperMessage("clientDownload: %d : \"%s\" download disabled", number, name);
        SV_RefuseDownload(
            cl, msg,
            sv_pure->integer
                ? "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou "
                  "will need to get this file elsewhere before you can connect to this pure server.\n"
                : "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe "
                  "server you are connecting to is not a pure server, set autodownload to No in your "
                  "settings and you might be able to join the game anyway.\n");
        return false;
    }
    // the pak is opened under the name the file system gave it, never the client's text
    char path[MAX_PAK_PATH + 8];
    snprintf(path, sizeof(path), "%s.pk3", pak);
    cl->downloadSize = FS_SV_FOpenFileRead(path, &cl->download);
    // An empty file is refused as well, and it may have been opened, so the handle is closed
    // before it is cleared. A leftover handle would make the next call believe a download is in
    // progress.
    if (cl->downloadSize <= 0)
    {
        if (cl->download)
            FS_CloseHandle(cl->download);
        cl->download = 0;
        Com_PrintDeveloperMessage("clientDownload: %d : \"%s\" file not found on server\n", number, name);
        SV_RefuseDownload(cl, msg, "File \"%s\" not found on server for autodownloading.\n");
        return false;
    }
    Com_PrintDeveloperMessage("clientDownload: %d : beginning \"%s\"\n", number, name);
    cl->downloadCount = 0;
    cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = 0;
    cl->downloadEOF = 0;
    return true;
}

static void SV_FillDownloadWindow(server_client_t *cl)
{
    // At most MAX_DOWNLOAD_WINDOW blocks may be unacknowledged. With 8, client block 3 and current
    // block 11 fill the window, and reading resumes once block 3 is acknowledged and its buffer
    // may be overwritten.
    while (cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW &&
           cl->downloadCount != cl->downloadSize)
    {
        // The mask works as a remainder only while the window is a power of two: with 8, block 11
        // lands in slot 3. Buffers are allocated on first use and reused afterwards.
        int slot = cl->downloadCurrentBlock & (MAX_DOWNLOAD_WINDOW - 1);
        if (!cl->downloadBlocks[slot])
            cl->downloadBlocks[slot] = (uint8_t *)Z_AllocCleared(MAX_DOWNLOAD_BLOCK);
        int length = FS_Read(cl->downloadBlocks[slot], MAX_DOWNLOAD_BLOCK, cl->download);
        if (length <= 0)
        {
            cl->downloadCount = cl->downloadSize; // a read error ends the file here
            break;
        }
        cl->downloadBlockSize[slot] = length;
        cl->downloadCount += length;
        cl->downloadCurrentBlock++;
    }
    // The end mark takes a block number of its own and needs room in the window, otherwise it
    // waits for a later call. A file of 5000 bytes gives blocks of 2048, 2048 and 904, then block
    // 3 with length 0.
    if (cl->downloadCount == cl->downloadSize && !cl->downloadEOF &&
        cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW)
    {
        cl->downloadBlockSize[cl->downloadCurrentBlock & (MAX_DOWNLOAD_WINDOW - 1)] = 0;
        cl->downloadCurrentBlock++;
        cl->downloadEOF = 1;
    }
}

void SV_WriteDownloadBlocks(server_client_t *cl, msg_t *msg)
{
    if (!cl->downloadName[0])
        return;
    if (!cl->download && !SV_BeginDownload(cl, msg))
        return;
    SV_FillDownloadWindow(cl);

    int rate = SV_ClientRate(cl);
    // Bytes per snapshot turned into blocks, always at least one. A rate of 25000 at 100 ms is
    // 2500 bytes, and (2500 + 2048) / 2048 gives 2. A rate of 0 also means one block.
    int blocks = rate ? (rate * cl->snapshotMsec / 1000 + MAX_DOWNLOAD_BLOCK) / MAX_DOWNLOAD_BLOCK : 1;
    for (int i = 0; i < blocks; i++)
    {
        if (cl->downloadClientBlock == cl->downloadCurrentBlock)
            return; // nothing outstanding
        if (cl->downloadXmitBlock == cl->downloadCurrentBlock)
        {
            // All blocks read so far have been sent. The wait runs from the latest send or
            // acknowledgement, so a client that keeps answering does not trigger a resend.
            if (svs.time - cl->downloadSendTime <= DOWNLOAD_RESEND_MSEC)
                return;
            cl->downloadXmitBlock = cl->downloadClientBlock; // silence: send the window again
        }
        int slot = cl->downloadXmitBlock & (MAX_DOWNLOAD_WINDOW - 1);
        MSG_Write8(msg, svc_download);
        MSG_Write16(msg, cl->downloadXmitBlock);
        // Only block 0 carries the file size, including when it is sent again.
        if (!cl->downloadXmitBlock)
            MSG_Write32(msg, cl->downloadSize);
        MSG_Write16(msg, cl->downloadBlockSize[slot]);
        if (cl->downloadBlockSize[slot])
            MSG_WriteBlock(msg, cl->downloadBlocks[slot], cl->downloadBlockSize[slot]);
        Com_PrintDeveloperMessage("clientDownload: %d : writing block %d\n", SV_ClientNumber(cl),
                                  cl->downloadXmitBlock);
        cl->downloadXmitBlock++;
        cl->downloadSendTime = svs.time;
    }
}

void SV_DownloadCommand(server_client_t *cl)
{
    // Must run before the name is stored, since releasing clears it. A new request thus replaces a
    // download still in progress.
    SV_ReleaseDownload(cl);
    K_strncpyz(cl->downloadName, Cmd_ArgAt(1), sizeof(cl->downloadName));
}

void SV_NextDownloadCommand(server_client_t *cl)
{
    if (!cl->download)
        return; // a late acknowledge after the end or an abort
    int block = atoi(Cmd_ArgAt(1));
    // Acknowledgements must arrive in order, one for each block; a skipped or repeated number
    // drops the client.
    if (block != cl->downloadClientBlock)
    {
        SV_RemoveClient(cl, "broken download");
        return;
    }
    int number = SV_ClientNumber(cl);
    Com_PrintDeveloperMessage("clientDownload: %d : client acknowledge of block %d\n", number, block);
    // The acknowledged block was the end mark. This has to be tested before downloadClientBlock
    // advances, as the slot may be refilled after that.
    if (!cl->downloadBlockSize[block & (MAX_DOWNLOAD_WINDOW - 1)])
    {
        Com_PrintMessage("clientDownload: %d : file \"%s\" completed\n", number, cl->downloadName);
        SV_ReleaseDownload(cl);
        return;
    }
    cl->downloadSendTime = svs.time;
    cl->downloadClientBlock++;
}

void SV_StopDownloadCommand(server_client_t *cl)
{
    if (cl->downloadName[0])
        Com_PrintDeveloperMessage("clientDownload: %d : file \"%s\" aborted\n", SV_ClientNumber(cl),
                                  cl->downloadName);
    SV_ReleaseDownload(cl);
}

// The client may now have the files it lacked, so it is sent the game state again.
void SV_DoneDownloadCommand(server_client_t *cl)
{
    Com_PrintDeveloperMessage("clientDownload: %s Done\n", cl->name);
    SV_SendClientGameState(cl);
}
