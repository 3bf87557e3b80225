// Stand-in for the server messages until their issue replaces this file: reliable commands
// are queued in the client's ring, and every message goes out without snapshot or gamestate
// content.
#include "engine/server/server_local.h"

#include <cstdarg>
#include <cstdio>

#include "engine/core/net/netchan.h"
#include "engine/shared/k_string.h"

static void SV_StoreReliable(server_client_t *cl, const char *text)
{
    cl->reliableSequence++;
    K_strncpyz(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text,
               MAX_STRING_CHARS);
}

// Stores the text for one client, or for every primed or active one when cl is null.
static void SV_StoreReliableFor(server_client_t *cl, const char *format, va_list ap)
{
    char text[MAX_STRING_CHARS];
    vsnprintf(text, sizeof(text), format, ap);
    if (cl)
    {
        SV_StoreReliable(cl, text);
        return;
    }
    for (int i = 0; svs.clients && i < sv_maxclients->integer; i++)
    {
        if (svs.clients[i].state >= CS_PRIMED)
            SV_StoreReliable(&svs.clients[i], text);
    }
}

void SV_QueueReliableCommand(server_client_t *cl, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    SV_StoreReliableFor(cl, format, ap);
    va_end(ap);
}

void SV_ReliableToClients(server_client_t *only, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    SV_StoreReliableFor(only, format, ap);
    va_end(ap);
}

// An empty message keeps the channel's sequence moving, so the handshake can be followed.
static void SV_SendEmptyMessage(server_client_t *cl)
{
    if (cl->netchan.remoteAddress.type == ADDR_BOT)
        return;
    uint8_t nothing[1] = {0};
    Netchan_Transmit(&cl->netchan, 0, nothing);
}

void SV_BuildAndSendMessage(server_client_t *cl)
{
    SV_SendEmptyMessage(cl);
}

void SV_SendGamestateMessage(server_client_t *cl)
{
    SV_SendEmptyMessage(cl);
}

void SV_SendAllClients() {}
