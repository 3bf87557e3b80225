// Operator commands about players: finding one by name or slot, kicks, the userinfo dump
// and console chat.
#include "engine/server/server_local.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Carries out the operator's player commands typed at the console. The handlers first require a
// running server and check the argument count, then resolve argument 1 through one of two lookups:
// by handle, which takes a slot or a name, or strictly by slot. Kicks go through SV_Kick after the
// host test, while chat is joined into one text and sent as a reliable command.
constexpr int CLEAN_NAME_CHARS = 64;
constexpr int CONSOLE_CHAT_CHARS = 1024;

static bool SV_AllDigits(const char *text)
{
    for (const char *p = text; *p; p++)
    {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // above 127 can give.
        if (!isdigit((unsigned char)*p))
            return false;
    }
    // An empty text passes the loop untouched and must not count as a number.
    return text[0] != 0;
}

static bool SV_IsHost(const server_client_t *cl)
{
    return cl->netchan.remoteAddress.type == ADDR_LOOPBACK;
}

// The slot number or the name (as typed, then without colours) in argument 1, or null.
static server_client_t *SV_FindPlayerByHandle()
{
    if (Cmd_ArgCount() < 2)
    {
        Com_PrintMessage("No player specified.\n");
        return nullptr;
    }
    const char *handle = Cmd_ArgAt(1);
    // A number that names no occupied slot falls through to the name search, so a player called
    // "123" can still be found.
    if (SV_AllDigits(handle))
    {
        int slot = atoi(handle);
        if (slot >= 0 && slot < svs.clientCount && svs.clients[slot].state != CS_FREE)
            return &svs.clients[slot];
    }
    // Two full passes let an exact name in a later slot win over an earlier one that matches only
    // after its colours are stripped.
    for (int pass = 0; pass < 2; pass++)
    {
        for (int i = 0; i < svs.clientCount; i++)
        {
            server_client_t *cl = &svs.clients[i];
            if (cl->state == CS_FREE)
                continue;
            char name[CLEAN_NAME_CHARS];
            K_strncpyz(name, cl->name, sizeof(name));
            if (pass)
                K_StripColors(name);
            if (!K_CompareNoCase(name, handle))
                return cl;
        }
    }
    Com_PrintMessage("Player %s is not on the server\n", handle);
    return nullptr;
}

// The slot number in argument 1, or null after saying what is wrong with it.
static server_client_t *SV_FindPlayerBySlot()
{
    if (Cmd_ArgCount() < 2)
    {
        Com_PrintMessage("No player specified.\n");
        return nullptr;
    }
    const char *text = Cmd_ArgAt(1);
    if (!SV_AllDigits(text))
    {
        Com_PrintMessage("Bad slot number: %s\n", text);
        return nullptr;
    }
    // The range is checked on the long, before anything narrows it to int. For the message, an
    // oversized value such as 99999999999 is shown as 2147483647.
    long slot = strtol(text, nullptr, 10);
    if (slot < 0 || slot >= svs.clientCount)
    {
        Com_PrintMessage("Bad client slot: %i\n", (int)(slot > 0x7fffffff ? 0x7fffffff : slot));
        return nullptr;
    }
    server_client_t *cl = &svs.clients[slot];
    if (cl->state == CS_FREE)
    {
        Com_PrintMessage("Client %i is not active\n", (int)slot);
        return nullptr;
    }
    return cl;
}

// Common end of the kick commands. The packet time is set after the removal, so the slot's wait is
// counted from the kick and not from the client's last packet.
static void SV_Kick(server_client_t *cl)
{
    SV_RemoveClient(cl, "was kicked");
    cl->lastPacketTime = svs.time; // the zombie time starts now
}

// The listen server's own player stays; everyone is told so.
static bool SV_KickRefusedForHost(const server_client_t *cl)
{
    // True means the kick must not go ahead; the callers then do nothing more, as the notice has
    // been sent.
    if (!SV_IsHost(cl))
        return false;
    SV_ReliableToClients(nullptr, "print \"%s\"", "Cannot kick host player\n");
    return true;
}

void SV_KickCommand()
{
    if (!SV_RequireRunning())
        return;
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage(
            "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
        return;
    }
    const char *word = Cmd_ArgAt(1);
    // K_CompareNoCase gives 0 for a match. These words are tested before any lookup, so a player
    // named "all" has to be kicked by slot.
    bool all = !K_CompareNoCase(word, "all");
    bool allBots = !K_CompareNoCase(word, "allbots");
    if (!all && !allBots)
    {
        server_client_t *cl = SV_FindPlayerByHandle();
        if (cl && !SV_KickRefusedForHost(cl))
            SV_Kick(cl);
        return;
    }
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // "all" passes over the host without a notice, while "allbots" takes just the clients with
        // a bot address.
        bool chosen = all ? !SV_IsHost(cl) : cl->netchan.remoteAddress.type == ADDR_BOT;
        if (chosen)
            SV_Kick(cl);
    }
}

void SV_KickSlotCommand()
{
    if (!SV_RequireRunning())
        return;
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("Usage: kicknum <client number>\n");
        return;
    }
    // Goes strictly by slot, which settles the choice when several players share a name.
    server_client_t *cl = SV_FindPlayerBySlot();
    if (cl && !SV_KickRefusedForHost(cl))
        SV_Kick(cl);
}

void SV_DumpUserCommand()
{
    if (!SV_RequireRunning())
        return;
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("Usage: info <userid>\n");
        return;
    }
    server_client_t *cl = SV_FindPlayerByHandle();
    if (!cl)
        return;
    Com_PrintMessage("userinfo\n");
    Com_PrintMessage("--------\n");
    Info_PrintPairs(cl->userinfo);
}

// prefix then the arguments from first on joined by spaces, a quoted text losing its quotes.
static void SV_ConsoleChatText(char *text, int size, const char *prefix, int first)
{
    char joined[CONSOLE_CHAT_CHARS];
    joined[0] = 0;
    for (int i = first; i < Cmd_ArgCount(); i++)
    {
        // Arguments were split at spaces, so one space is put back between neighbours but none
        // before the first.
        if (i > first)
            K_strcat(joined, sizeof(joined), " ");
        K_strcat(joined, sizeof(joined), Cmd_ArgAt(i));
    }
    const char *body = joined;
    size_t length = strlen(joined);
    // The length test keeps a lone quote as it is, since it cannot be both the opening and the
    // closing one.
    if (joined[0] == '"' && length >= 2)
    {
        joined[length - 1] = 0;
        body = joined + 1;
    }
    // The prefix goes in first, so a text too long for the buffer loses its end and not the
    // speaker's label.
    K_strncpyz(text, prefix, size);
    K_strcat(text, size, body);
}

void SV_ConsoleSayCommand()
{
    if (!SV_RequireRunning())
        return;
    if (Cmd_ArgCount() < 2)
        return;
    char text[CONSOLE_CHAT_CHARS];
    SV_ConsoleChatText(text, sizeof(text), "console: ", 1);
    SV_ReliableToClients(nullptr, "chat \"%s\n\"", text);
}

void SV_ConsoleTellCommand()
{
    if (!SV_RequireRunning())
        return;
    // Three arguments are the command itself, the slot and at least one word of text.
    if (Cmd_ArgCount() < 3)
    {
        Com_PrintMessage("Usage: tell <client number> <text>\n");
        return;
    }
    server_client_t *cl = SV_FindPlayerBySlot();
    if (!cl)
        return;
    char text[CONSOLE_CHAT_CHARS];
    // The text starts at argument 2, after the slot number.
    SV_ConsoleChatText(text, sizeof(text), "console_tell: ", 2);
    SV_ReliableToClients(cl, "chat \"%s\n\"", text);
}
