// Config strings (stored, broadcast, split into "bcs" pieces) and the userinfo accessors.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/zone.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Keeps the server's indexed config strings and passes changes on to clients. A change is stored
// first, then sent at once to active clients, while primed clients only get a mark in csUpdated
// that SV_FlushConfigstringUpdates later turns into a send. Both routes end in
// SV_SendConfigstringTo, which splits long text, and both hold the server info back from clients
// whose entity is flagged for it. The userinfo accessors work on the copy kept in the client slot.
static bool SV_HidesServerinfo(const server_client_t *cl)
{
    return cl->gentity && (cl->gentity->r.svFlags & SVF_NOSERVERINFOCS);
}

// The index must already hold a string, as its length is taken without a null check. Text of up to
// CONFIGSTRING_PIECE characters goes as one "cs"; were the piece 1000, then 2500 characters would
// go as bcs0 with 1000, bcs1 with 1000 and bcs2 with 500.
static void SV_SendConfigstringTo(server_client_t *cl, int index)
{
    const char *text = sv.configstrings[index];
    int length = (int)strlen(text);
    if (length < CONFIGSTRING_PIECE + 1)
    {
        SV_QueueReliableCommand(cl, "cs %i \"%s\"\n", index, text);
        return;
    }
    char piece[CONFIGSTRING_PIECE + 1];
    for (int sent = 0; sent < length; sent += CONFIGSTRING_PIECE)
    {
        int remaining = length - sent;
        const char *word = sent == 0 ? "bcs0" : remaining > CONFIGSTRING_PIECE ? "bcs1" : "bcs2";
        K_strncpyz(piece, text + sent, sizeof(piece));
        SV_QueueReliableCommand(cl, "%s %i \"%s\"\n", word, index, piece);
    }
}

void SV_SetConfigstring(int index, const char *text)
{
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERR_DROP, "SV_SetConfigstring: bad index %i\n", index);
    if (!text)
        text = "";
    if (sv.configstrings[index] && !strcmp(text, sv.configstrings[index]))
        return;
    // copied before the old string goes: a full zone is fatal inside Z_DupString, and the
    // shutdown that follows frees every config string again
    char *copy = Z_DupString(text);
    if (sv.configstrings[index])
        Z_Free(sv.configstrings[index]);
    sv.configstrings[index] = copy;

    // Outside a running or restarting server the string is only stored, and no client is told or
    // marked.
    if (sv.state != SERVER_RUNNING && !sv.restarting)
        return;
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state < CS_ACTIVE)
        {
            if (cl->state == CS_PRIMED)
                cl->csUpdated[index] = 1;
            continue;
        }
        if (index == CS_SERVERINFO && SV_HidesServerinfo(cl))
            continue;
        SV_SendConfigstringTo(cl, index);
    }
}

// Sends the text as it stands now, so several changes to one index while the client was primed
// cost a single send. A held-back server info keeps its mark.
void SV_FlushConfigstringUpdates(server_client_t *cl)
{
    for (int index = 0; index < MAX_CONFIGSTRINGS; index++)
    {
        if (!cl->csUpdated[index])
            continue;
        if (index == CS_SERVERINFO && SV_HidesServerinfo(cl))
            continue;
        SV_SendConfigstringTo(cl, index);
        cl->csUpdated[index] = 0;
    }
}

void SV_GetConfigstring(int index, char *buffer, int size)
{
    if (size <= 0)
        Com_RaiseError(ERR_DROP, "SV_GetConfigstring: bufferSize == %i", size);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERR_DROP, "SV_GetConfigstring: bad index %i\n", index);
    K_strncpyz(buffer, sv.configstrings[index] ? sv.configstrings[index] : "", size);
}

void SV_SetUserinfo(int index, const char *text)
{
    if (index < 0 || index >= svs.clientCount)
        Com_RaiseError(ERR_DROP, "SV_SetUserinfo: bad index %i\n", index);
    if (!text)
        text = "";
    server_client_t *cl = &svs.clients[index];
    // The name is read from the stored copy, so it agrees with the userinfo even when that was cut
    // to fit.
    K_strncpyz(cl->userinfo, text, sizeof(cl->userinfo));
    K_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
}

void SV_GetUserinfo(int index, char *buffer, int size)
{
    if (size <= 0)
        Com_RaiseError(ERR_DROP, "SV_GetUserinfo: bufferSize == %i", size);
    if (index < 0 || index >= svs.clientCount)
        Com_RaiseError(ERR_DROP, "SV_GetUserinfo: bad index %i\n", index);
    K_strncpyz(buffer, svs.clients[index].userinfo, size);
}
